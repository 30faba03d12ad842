#include "base/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace ombrix {

namespace {

constexpr std::string_view kMark = ".ombrix-";
constexpr std::string_view kEnd = ".part";
constexpr std::size_t kHexDigits = 8;
// Room for the marks around the name within a file name's 255 bytes.
constexpr std::size_t kLongestName = 200;

struct Place {
  std::string folder;  // "" for the current folder, else ending in "/"
  std::string name;
};

Place Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string Prefix(std::string_view targetName) {
  std::string prefix = ".";
  prefix += targetName.substr(0, kLongestName);
  prefix += kMark;
  return prefix;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsPartFileOf(std::string_view fileName, std::string_view targetName) {
  if (targetName.empty()) return false;
  const std::string prefix = Prefix(targetName);
  if (fileName.size() != prefix.size() + kHexDigits + kEnd.size()) return false;
  if (!fileName.starts_with(prefix) || !fileName.ends_with(kEnd)) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + kHexDigits; ++i)
    if (!IsHex(fileName[i])) return false;
  return true;
}

int CreatePartFile(const std::string& target, std::string* partPath) {
  const Place place = Split(target);
  if (place.name.empty()) {
    errno = EISDIR;
    return -1;
  }
  // The permissions of the file replaced, from the first byte on.
  struct stat existing {};
  const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const mode_t mode = replacing ? (existing.st_mode & 0777) : 0666;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[kHexDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    *partPath = place.folder + Prefix(place.name) + digits + std::string(kEnd);
    // Private until its mode is set: the umask would not take bits away
    // from a replaced file's mode, fchmod below gives them exactly.
    const int fd = ::open(partPath->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          replacing ? 0600 : mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (replacing) ::fchmod(fd, mode);
    // Held until the descriptor closes; a leftover is a part file nobody holds.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Another run's clean-up may have taken the name between the creation
    // and the lock: the name must still lead to this file.
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) == 0 && ::lstat(partPath->c_str(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

int RemoveLeftoverParts(const std::string& target) {
  const Place place = Split(target);
  if (place.name.empty()) return 0;
  const std::string folder = place.folder.empty() ? std::string(".") : place.folder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsPartFileOf(entry->d_name, place.name)) continue;
    struct stat seen {};
    if (::fstatat(::dirfd(dir), entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode))
      continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat info {};
    // Locked while the lock is held here, so no writer can take it meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace ombrix
