/*
 * Picks where the program keeps its files: one run folder, chosen once from $OMBRIX_RUN_DIR, else
 * the executable's folder when the user owns it and can write to it, else the user's data folder.
 * The cache and audio paths are built from that folder. MakePrivateFolder and OpenCacheFolder
 * leave folders at mode 0700. OpenCacheFolder opens each level through the descriptor of the level
 * above it, so renames higher up cannot redirect it. Failures come back as false or -1, with a
 * UTF-8 message where one is asked for.
 */
#include "base/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ombrix {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the working folder is used instead; it is empty if that
  // fails too.
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

std::string UserDataFolder() {
  std::string base = Env("XDG_DATA_HOME");
  if (base.empty()) base = Env("HOME") + "/.local/share";
  const std::string folder = base + "/ombrix";
  std::error_code ec;
  // Errors are ignored: the path is returned even when the folder could not be made.
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace

const std::string& RunDirectory() {
  // Worked out on the first call only, so later changes to the environment are not seen.
  static const std::string dir = [] {
    if (std::string forced = Env("OMBRIX_RUN_DIR"); !forced.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(forced, ec);
      return forced;
    }
    const std::string exeDir = ExecutableFolder();
    if (IsOwnWritableFolder(exeDir)) return exeDir;
    return UserDataFolder();
  }();
  return dir;
}

bool IsOwnWritableFolder(const std::string& pathUtf8) {
  struct stat st {};
  if (::stat(pathUtf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::getuid() && ::access(pathUtf8.c_str(), W_OK) == 0;
}

std::string CacheFolder() { return RunDirectory() + "/缓存"; }

std::string CachePath(const std::string& relativeUtf8) {
  return CacheFolder() + "/" + relativeUtf8;
}

std::string AudioOutputFolder() { return RunDirectory() + "/音频"; }

bool MakePrivateFolder(const std::string& pathUtf8) {
  std::filesystem::path partial;
  // Adds one component at a time: for "/a/b", mkdir is tried on "/", "/a" and "/a/b", and folders
  // that already exist are left alone.
  for (const std::filesystem::path& part : std::filesystem::path(pathUtf8)) {
    partial /= part;
    // 0700 whatever the umask asks for.
    if (::mkdir(partial.c_str(), 0700) == 0) ::chmod(partial.c_str(), 0700);
  }
  struct stat st {};
  // lstat, so a link at the final name is refused rather than followed.
  if (::lstat(pathUtf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  return (st.st_mode & 07777) == 0700 || ::chmod(pathUtf8.c_str(), 0700) == 0;
}

int OpenCacheFolder(const std::string& relativeUtf8, std::string* problem) {
  std::string said;
  const int run = ::open(RunDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run < 0) {
    if (problem != nullptr) *problem = RunDirectory() + " 无法打开";
    return -1;
  }
  // The cache folder itself is the first level and is checked like the rest; "a/./b" gives
  // {"缓存","a","b"}.
  std::vector<std::string> names = {"缓存"};
  for (const std::filesystem::path& part : std::filesystem::path(relativeUtf8)) {
    if (!part.empty() && part != "." && part != "/") names.push_back(part.string());
  }
  int fd = run;
  std::string shown = "缓存";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (i > 0) shown += "/" + name;
    // ".." would climb out of the cache, so the walk stops there.
    if (name == "..") {
      said = shown + " 不在缓存文件夹里";
      break;
    }
    if (::mkdirat(fd, name.c_str(), 0700) == 0) ::fchmodat(fd, name.c_str(), 0700, 0);
    // O_NOFOLLOW makes a link at any level fail with ELOOP or ENOTDIR.
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (sub < 0) {
      said = shown + (errno == ELOOP || errno == ENOTDIR ? " 不是文件夹（可能是指向别处的链接）"
                                                         : " 无法打开或建立");
    } else if (::fstat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) {
      said = shown + " 不是文件夹";
    } else if (st.st_uid != ::getuid()) {
      said = shown + " 属于其他用户";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      // Anyone could have put files in it: not ours to trust.
      said = shown + " 其他用户也可以写入";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(sub, 0700) != 0) {
      said = shown + " 无法设为只有你能进入";
    }
    ::close(fd);
    fd = sub;
    if (!said.empty()) break;
  }
  if (said.empty()) return fd;
  if (fd >= 0) ::close(fd);
  if (problem != nullptr) *problem = said;
  return -1;
}

}  // namespace ombrix
