#include "base/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace ombrix {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

std::string UserDataFolder() {
  std::string base = Env("XDG_DATA_HOME");
  if (base.empty()) base = Env("HOME") + "/.local/share";
  const std::string folder = base + "/ombrix";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace

const std::string& RunDirectory() {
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
  for (const std::filesystem::path& part : std::filesystem::path(pathUtf8)) {
    partial /= part;
    // 0700 whatever the umask asks for.
    if (::mkdir(partial.c_str(), 0700) == 0) ::chmod(partial.c_str(), 0700);
  }
  struct stat st {};
  if (::lstat(pathUtf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  return (st.st_mode & 07777) == 0700 || ::chmod(pathUtf8.c_str(), 0700) == 0;
}

}  // namespace ombrix
