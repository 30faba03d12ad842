#include "recorder/saved_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/part_file.h"

namespace ombrix {

namespace {

SavedFile Failed(SavedFile::Step step, int error) {
  SavedFile result;
  result.failed = step;
  result.error = error != 0 ? error : EIO;
  return result;
}

}  // namespace

SavedFile SaveFileReplacing(const std::string& pathUtf8, std::string_view bytes,
                            WriteFunction write) {
  if (!write) write = &::write;
  // What a save killed before its end left for this file.
  RemoveLeftoverParts(pathUtf8);
  std::string temporary;
  const int fd = CreatePartFile(pathUtf8, &temporary);
  if (fd < 0) return Failed(SavedFile::Step::Create, errno);
  // Removed while still locked, so that no clean-up takes it for a leftover first.
  const auto fail = [&](SavedFile::Step step, int error) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return Failed(step, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(SavedFile::Step::Write, written < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(written);
  }
  // A file replaced keeps what others were allowed to do with it.
  struct stat existing {};
  if (::stat(pathUtf8.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);
  // The disk may refuse only now, when the bytes leave the cache.
  if (::fsync(fd) != 0) return fail(SavedFile::Step::Write, errno);
  // The lock lives as long as any descriptor of the file is open.
  const int lock = ::dup(fd);
  const auto failLocked = [&](SavedFile::Step step, int error) {
    ::unlink(temporary.c_str());
    if (lock >= 0) ::close(lock);
    return Failed(step, error);
  };
  if (::close(fd) != 0) return failLocked(SavedFile::Step::Write, errno);
  if (::rename(temporary.c_str(), pathUtf8.c_str()) != 0)
    return failLocked(SavedFile::Step::Replace, errno);
  if (lock >= 0) ::close(lock);
  return {};
}

}  // namespace ombrix
