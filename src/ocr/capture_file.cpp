#include "ocr/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/folders.h"
#include "base/part_file.h"
#include "ocr/image_codec.h"
#include "ocr/picture_reader.h"

namespace ombrix {

namespace {

// A file in the folder `folderFd` named through the descriptor, so that
// what is renamed above the folder cannot move the file elsewhere.
std::string InFolder(int folderFd, const char* name) {
  return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

std::string Reason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "磁盘已满";
    case EROFS:
      return "文件夹只读";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    default:
      return std::strerror(error);
  }
}

}  // namespace

bool WriteCaptureFile(int folderFd, std::string_view bmp, std::string& problem,
                      const std::function<void(CaptureStep)>& at) {
  const std::string target = InFolder(folderFd, kCaptureName);
  // Part files of writes killed before their rename.
  RemoveLeftoverParts(target);
  std::string part;
  const int fd = CreatePartFile(target, &part);
  if (fd < 0) {
    problem = "无法建立文件：" + Reason(errno);
    return false;
  }
  // A capture may show anything that was on the screen.
  ::fchmod(fd, 0600);
  if (at) at(CaptureStep::kPartMade);
  size_t written = 0;
  bool halfSaid = false;
  int error = 0;
  while (written < bmp.size()) {
    // In pieces, so that a test can stop the write half-way.
    const size_t piece =
        std::min<size_t>(bmp.size() - written, std::max<size_t>(bmp.size() / 2, 1));
    const ssize_t n = ::write(fd, bmp.data() + written, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
    if (!halfSaid && written * 2 >= bmp.size() && written < bmp.size()) {
      halfSaid = true;
      if (at) at(CaptureStep::kHalfWritten);
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && at) at(CaptureStep::kWritten);
  if (error == 0 && std::rename(part.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(part.c_str());
    problem = "写入失败：" + Reason(error);
    return false;
  }
  if (at) at(CaptureStep::kRenamed);
  return true;
}

bool SaveCaptureFile(const QImage& picture, std::string& problem) {
  problem.clear();
  // 24 bits a pixel, as a screen capture is kept.
  const std::string bmp = EncodeImage(picture, kBmp);
  if (bmp.empty()) {
    problem = "无法编码截图";
    return false;
  }
  const int folder = OpenCacheFolder(kCaptureFolder, &problem);
  if (folder < 0) return false;
  const bool saved = WriteCaptureFile(folder, bmp, problem);
  ::close(folder);
  return saved;
}

std::string ReadCaptureFile(std::string& problem) {
  problem.clear();
  const int folder = OpenCacheFolder(kCaptureFolder);
  if (folder < 0) {
    problem = kUnreadableFile;
    return {};
  }
  const int fd =
      ::openat(folder, kCaptureName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int error = errno;
  ::close(folder);
  if (fd < 0) {
    problem = error == ENOENT ? kNoSuchFile : kUnreadableFile;
    return {};
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    problem = kUnreadableFile;
  } else {
    bytes = ReadPictureFrom(fd, problem);
  }
  ::close(fd);
  return problem.empty() ? bytes : std::string();
}

}  // namespace ombrix
