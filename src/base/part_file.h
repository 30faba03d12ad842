// A new version of a file is written into a part file of ours beside it,
// which takes the file's name only once it is complete: a failure, a stop or
// a kill leaves the older file whole. The part file is locked (flock) for as
// long as its writer holds it open, so a part file nobody holds was left by a
// run that ended before its rename, and the next run writing the same file
// removes it.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Creates ".<name>.ombrix-<8 hex digits>.part" beside `target` (UTF-8 path),
// made by us alone (never through a link), locked, and with the permissions
// of the file it is to replace from the start (0666 less the umask when there
// is none): a private file is never readable by others while its new version
// grows. Returns the descriptor (read and write) and the part file's path, or
// -1 with errno set.
int CreatePartFile(const std::string& target, std::string* partPath);

// Whether `fileName` is the name of a part file of the file named `targetName`.
bool IsPartFileOf(std::string_view fileName, std::string_view targetName);

// Removes the part files of `target` that no writer holds: regular files of
// this user, not locked. Returns how many it removed.
int RemoveLeftoverParts(const std::string& target);

}  // namespace ombrix
