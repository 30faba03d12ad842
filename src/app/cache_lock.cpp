#include "app/cache_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace ombrix {

namespace {

int& HeldFd() {
  static int fd = -1;
  return fd;
}

bool SameFolder(int fd, const std::string& folder) {
  struct stat held {
  }, now{};
  return ::fstat(fd, &held) == 0 && ::stat(folder.c_str(), &now) == 0 &&
         held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

int OpenFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void HoldCacheFolder(const std::string& folder) {
  int& held = HeldFd();
  if (held >= 0 && SameFolder(held, folder)) {
    ::flock(held, LOCK_SH);  // after a deletion we gave up: shared again
    return;
  }
  ReleaseCacheFolder();
  // A folder deleted between our open and our lock is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int fd = OpenFolder(folder);
    if (fd < 0) return;
    // Waits while another process deletes the folder.
    if (::flock(fd, LOCK_SH) == 0 && SameFolder(fd, folder)) {
      held = fd;
      return;
    }
    ::close(fd);
  }
}

bool TakeCacheFolderForDeletion(const std::string& folder) {
  // Our own shared lock is let go first: a lock of ours on another open of the
  // folder would stand in our way.
  ReleaseCacheFolder();
  const int fd = OpenFolder(folder);
  if (fd < 0) return true;  // nothing there, or nothing we could lock: as before
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  HeldFd() = fd;
  return true;
}

void ReleaseCacheFolder() {
  int& held = HeldFd();
  if (held >= 0) ::close(held);
  held = -1;
}

}  // namespace ombrix
