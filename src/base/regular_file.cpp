#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix {

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Unknown;
}

}  // namespace

FileKind KindOfPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return FileKind::Missing;
  return KindOfMode(info.st_mode);
}

std::string FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Regular:
      return {};
    case FileKind::Missing:
      return "不存在的文件";
    case FileKind::Folder:
      return "文件夹";
    case FileKind::Fifo:
      return "命名管道（FIFO）";
    case FileKind::Device:
      return "设备文件";
    case FileKind::Socket:
      return "套接字";
    case FileKind::Unknown:
      break;
  }
  return "特殊文件";
}

int OpenRegularFile(const std::string& path, FileKind* kind) {
  if (kind) *kind = FileKind::Missing;
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  // Looked at before it is opened: opening some devices already does
  // something (a tape rewinds, a watchdog starts).
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return -1;
  if (const FileKind seen = KindOfMode(before.st_mode); seen != FileKind::Regular) {
    if (kind) *kind = seen;
    errno = seen == FileKind::Folder ? EISDIR : EINVAL;
    return -1;
  }
  if (kind) *kind = FileKind::Regular;
  // O_NONBLOCK: should a FIFO have taken the name meanwhile, opening it would
  // wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  const FileKind found = KindOfMode(info.st_mode);
  if (kind) *kind = found;
  if (found != FileKind::Regular) {
    ::close(fd);
    errno = found == FileKind::Folder ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never wait anyway; callers expect plain reads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace ombrix
