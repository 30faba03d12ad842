#include "recorder/saved_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace ombrix {

namespace {

SavedFile Failed(SavedFile::Step step, int error) {
  SavedFile result;
  result.failed = step;
  result.error = error != 0 ? error : EIO;
  return result;
}

// A new file beside `path`, hidden while it grows, made by us alone (the
// name must not exist yet): its descriptor, or -1 with errno set.
int CreateBeside(const std::string& path, std::string* made) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // the marks must fit in a name's 255 bytes
  for (int attempt = 0; attempt < 100; ++attempt) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "%08x", static_cast<unsigned>(std::random_device{}()));
    *made = folder + "." + base + "." + mark + ".part";
    const int fd =
        ::open(made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

SavedFile SaveFileReplacing(const std::string& pathUtf8, std::string_view bytes,
                            WriteFunction write) {
  if (!write) write = &::write;
  std::string temporary;
  const int fd = CreateBeside(pathUtf8, &temporary);
  if (fd < 0) return Failed(SavedFile::Step::Create, errno);
  const auto fail = [&](SavedFile::Step step, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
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
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failed(SavedFile::Step::Write, error);
  }
  if (::rename(temporary.c_str(), pathUtf8.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failed(SavedFile::Step::Replace, error);
  }
  return {};
}

}  // namespace ombrix
