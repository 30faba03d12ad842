// Writing a whole file in place of another: the bytes go into a new file
// beside the target, which takes the target's name only once every byte is
// on the disk. A failure leaves no partial file and the older file as it was,
// and says which step failed and the system's reason (errno).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ombrix {

// How bytes reach an open file: ::write, or a stand-in that fails as a full
// disk would.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

struct SavedFile {
  enum class Step { Done, Create, Write, Replace };
  Step failed = Step::Done;
  int error = 0;  // errno of the failed step
  bool ok() const { return failed == Step::Done; }
};

// Writes `bytes` to `pathUtf8`, replacing a file of that name (whose
// permissions the new one takes). A new file gets the usual permissions
// (0666 less the umask).
SavedFile SaveFileReplacing(const std::string& pathUtf8, std::string_view bytes,
                            WriteFunction write = nullptr);

}  // namespace ombrix
