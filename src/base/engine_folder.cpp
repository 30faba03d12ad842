#include "base/engine_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "base/engine_binding.h"

namespace ombrix {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::vector<std::string> Entries(int dirFd) {
  std::vector<std::string> names;
  const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder we may load code from: a real directory (not a link), ours, and
// closed to everyone else. A folder that was ever open to others may hold
// files we did not write, so it is not trusted even after a chmod.
int OpenOwnFolderAt(int parentFd, const std::string& name) {
  Fd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return -1;
  return fd.release();
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

// The folder `name` in `baseFd`, made private to us; when someone else holds
// that name, a "name-XXXXXX" of ours from an earlier start, or a new one.
// Reusing it keeps a squatted name from costing a new set of engines on
// every start.
int PrivateFolderAt(int baseFd, const std::string& name, std::string* chosen) {
  if (::mkdirat(baseFd, name.c_str(), 0700) == 0 || errno == EEXIST) {
    if (const int fd = OpenOwnFolderAt(baseFd, name); fd >= 0) {
      *chosen = name;
      return fd;
    }
  }
  const std::string prefix = name + "-";
  std::vector<std::string> earlier;
  for (std::string& entry : Entries(baseFd)) {
    if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix))
      earlier.push_back(std::move(entry));
  }
  std::sort(earlier.begin(), earlier.end());
  for (const std::string& entry : earlier) {
    if (const int fd = OpenOwnFolderAt(baseFd, entry); fd >= 0) {
      *chosen = entry;
      return fd;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh = prefix + RandomSuffix();
    if (::mkdirat(baseFd, fresh.c_str(), 0700) == 0) {
      const int fd = OpenOwnFolderAt(baseFd, fresh);
      if (fd < 0) return -1;
      *chosen = fresh;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Opens the build folder with its "in use" lock taken. A start-up that removes
// a folder holds the exclusive lock while it does: when we got our lock on a
// folder that was removed meanwhile, the name no longer leads to it, and we
// make it again.
int OpenBuildFolder(int privateFd, const std::string& buildName) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::mkdirat(privateFd, buildName.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    Fd fd(OpenOwnFolderAt(privateFd, buildName));
    if (fd.get() < 0) return -1;
    // Where locks are not supported the folder goes unlocked, and no start-up
    // can take the lock it needs to remove it either.
    while (::flock(fd.get(), LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) == 0 &&
        ::fstatat(privateFd, buildName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(opened, named))
      return fd.release();
  }
  return -1;
}

bool IsBuildFolderName(std::string_view name) {
  constexpr std::string_view kPrefix = "build-";
  if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void EmptyFolder(int dirFd, int depth) {
  for (const std::string& name : Entries(dirFd)) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || depth > 8) continue;
    Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) continue;
    EmptyFolder(sub.get(), depth + 1);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

// Other builds' folders whose lock we can take have no running program: a
// program holds its lock from before it writes its engines until it ends.
void RemoveOtherBuilds(int privateFd, const std::string& keep) {
  for (const std::string& name : Entries(privateFd)) {
    if (name == keep || !IsBuildFolderName(name)) continue;
    Fd fd(::openat(privateFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) != 0 ||
        ::fstatat(privateFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(opened, named))
      continue;
    EmptyFolder(fd.get(), 0);
    ::unlinkat(privateFd, name.c_str(), AT_REMOVEDIR);
  }
}

enum class Unfit { kUnset, kMissing, kNotOwned, kOpenToOthers, kNoExec, kNoPrivateFolder };

const char* Reason(Unfit why) {
  switch (why) {
    case Unfit::kUnset:
      return "未设置";
    case Unfit::kMissing:
      return "不存在或无法打开";
    case Unfit::kNotOwned:
      return "属于其他用户";
    case Unfit::kOpenToOthers:
      return "其他用户可以在其中改名和删除（可写而没有粘滞位）";
    case Unfit::kNoExec:
      return "所在分区不允许执行程序（以 noexec 挂载）";
    case Unfit::kNoPrivateFolder:
      return "无法在其中建立只属于你的文件夹";
  }
  return "";
}

// A folder to make ours in: it must not let anyone but its owner (us or the
// system) rename what is in it, unless it has the sticky bit.
int OpenBase(const std::string& path, Unfit* why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    *why = Unfit::kMissing;
    return -1;
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    *why = Unfit::kNotOwned;
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    *why = Unfit::kOpenToOthers;
    return -1;
  }
  return fd.release();
}

// Makes the missing folders of `path` (mode 0700 for those we make).
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

struct Place {
  std::string path;
  std::string privateName;
  const char* name;  // what the user knows the place as
  const char* env;   // the setting that names it
  bool create;
};

}  // namespace

EngineFolder::EngineFolder(EngineFolder&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      problem_(std::move(other.problem_)) {}

EngineFolder& EngineFolder::operator=(EngineFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    problem_ = std::move(other.problem_);
  }
  return *this;
}

EngineFolder::~EngineFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string EngineFolder::LoadPath(const std::string& fileName) const {
  // Without /proc the checked name is all there is.
  static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
  if (!ok() || !procFds) return path_ + fileName;
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + fileName;
}

bool CanMapCode(int dirFd) {
  struct statvfs vfs {};
  if (::fstatvfs(dirFd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0) return false;
  // Other refusals (a security module, say) show when a file there is mapped
  // the way the loader maps a library.
  Fd file(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.get() < 0) return true;  // no unnamed files here: the mount flag has to do
  const long page = ::sysconf(_SC_PAGESIZE);
  if (::ftruncate(file.get(), page) != 0) return true;
  void* mapped =
      ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_EXEC, MAP_PRIVATE, file.get(), 0);
  if (mapped == MAP_FAILED) return errno != EPERM && errno != EACCES;
  ::munmap(mapped, static_cast<size_t>(page));
  return true;
}

std::string EngineBuildName(std::string_view bassImage, std::string_view mscImage) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 0x100000001b3ull;
    h ^= h >> 29;
  };
  for (std::string_view image : {bassImage, mscImage}) {
    mix(std::hash<std::string_view>{}(image));
    mix(image.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "build-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xf];
  return name;
}

EnginePlaces EnginePlaces::FromEnvironment() {
  EnginePlaces places;
  places.tmp = Env("TMPDIR");
  places.runtime = Env("XDG_RUNTIME_DIR");
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty() && !Env("HOME").empty()) data = Env("HOME") + "/.local/share";
  if (!data.empty()) places.data = data + "/ombrix";
  return places;
}

EngineFolder OpenEngineFolder(const EnginePlaces& places, const std::string& buildName,
                              const CodeMappingCheck& canMapCode) {
  const std::string uid = std::to_string(::getuid());
  const Place tried[] = {
      {places.tmp.empty() ? "/tmp" : places.tmp, "ombrix-" + uid, "临时文件夹", "TMPDIR", false},
      {places.runtime, "ombrix-engines", "运行时文件夹", "XDG_RUNTIME_DIR", false},
      {places.data, "engines", "数据文件夹", nullptr, true},
  };
  std::string report;
  for (const Place& place : tried) {
    const std::string base = WithoutTrailingSlashes(place.path);
    Unfit why = Unfit::kUnset;
    if (!base.empty()) {
      if (place.create) MakeFolders(base);
      Fd baseFd(OpenBase(base, &why));
      std::string privateName;
      if (baseFd.get() < 0) {
        // `why` says it
      } else if (!canMapCode(baseFd.get())) {
        why = Unfit::kNoExec;
      } else if (Fd privateFd(PrivateFolderAt(baseFd.get(), place.privateName, &privateName));
                 privateFd.get() < 0) {
        why = Unfit::kNoPrivateFolder;
      } else if (Fd buildFd(OpenBuildFolder(privateFd.get(), buildName)); buildFd.get() < 0) {
        why = Unfit::kNoPrivateFolder;
      } else if (!canMapCode(buildFd.get())) {
        why = Unfit::kNoExec;
      } else {
        RemoveOtherBuilds(privateFd.get(), buildName);
        const std::string prefix = base == "/" ? "" : base;
        return EngineFolder(prefix + "/" + privateName + "/" + buildName + "/", buildFd.release());
      }
    }
    report += std::string(place.name) + (base.empty() ? "" : " " + base) +
              (place.env ? std::string("（") + place.env + "）" : "") + "：" + Reason(why) + "\n";
  }
  return EngineFolder(
      "找不到可以存放并载入引擎库的文件夹：\n" + report +
      "请把环境变量 TMPDIR 设为一个只属于你、所在分区允许执行程序的文件夹再启动，例如先运行 "
      "mkdir -m 700 ~/.cache/ombrix-tmp，再用 TMPDIR=~/.cache/ombrix-tmp ombrix 启动；"
      "也可以请管理员去掉临时文件夹所在分区的 noexec 挂载选项。");
}

std::string PrivateFolderUnder(const std::string& tmpDir) {
  std::string tmp = WithoutTrailingSlashes(tmpDir.empty() ? "/tmp" : tmpDir);
  const std::string usual = "ombrix-" + std::to_string(::getuid());
  Fd baseFd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string chosen = usual;
  if (baseFd.get() >= 0) {
    const Fd opened(PrivateFolderAt(baseFd.get(), usual, &chosen));
  }
  return tmp + "/" + chosen +
         "/";  // when nothing fit, loading from it fails later with a clear message
}

const EngineFolder& ProcessEngineFolder() {
  // Never destroyed: a worker may still load an engine while the program ends.
  static const EngineFolder* const folder = new EngineFolder(OpenEngineFolder(
      EnginePlaces::FromEnvironment(), EngineBuildName(BassImageDigest(), MscImageDigest())));
  return *folder;
}

const std::string& DeploymentFolder() { return ProcessEngineFolder().path(); }

}  // namespace ombrix
