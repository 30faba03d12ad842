/*
 * Writes the embedded engine images into the process's engine folder and resolves functions from
 * them. DeployLibrary writes each file at most once per folder, through a temporary name that is
 * then linked. LookUp opens each library once under a mutex, keeps the handle for the rest of the
 * process, and sends every failure to FatalEngineError, which calls the installed handler, prints,
 * and exits.
 */
#include "base/engine_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/engine_folder.h"

namespace ombrix {

namespace {

// Atomic so a handler set on one thread is seen by a worker thread that reports a failure.
std::atomic<FatalHandler> fatalHandler{nullptr};

std::mutex& LoadMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, void*>& LoadedLibraries() {
  static std::map<std::string, void*> libs;
  return libs;
}

// write may take only part of the buffer, so this loops until everything is written, retrying on
// EINTR and failing on any other error.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void DeployLibrary(const std::string& fileName, std::string_view image) {
  const EngineFolder& folder = ProcessEngineFolder();
  if (!folder.ok() || image.empty()) return;
  const int dir = folder.fd();
  struct stat st {};
  // A file there is this build's own, written by an earlier start.
  if (::fstatat(dir, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return;
  // Write beside it and link, so that a second process never loads half a file.
  std::string temp;
  int fd = -1;
  // O_EXCL makes the temporary name this process's alone; the pid and attempt number vary it, and
  // any error other than an existing name gives up.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fileName + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  const bool written = WriteAll(fd, image);
  ::close(fd);
  if (!written || ::linkat(dir, temp.c_str(), dir, fileName.c_str(), 0) != 0) {
    // linkat() keeps an existing file (another process may have won the race).
  }
  ::unlinkat(dir, temp.c_str(), 0);
}

namespace {

void* LookUp(const char* library, const char* function, bool required) {
  // The lock covers the map and dlopen together, so two threads never open the same library twice.
  std::lock_guard<std::mutex> lock(LoadMutex());
  auto& libs = LoadedLibraries();
  auto it = libs.find(library);
  if (it == libs.end()) {
    const EngineFolder& folder = ProcessEngineFolder();
    const std::string cannotLoad =
        std::string("无法加载动态库 ") + library + "（需要其中的函数 " + function + "）：";
    if (!folder.ok()) FatalEngineError(cannotLoad + "\n" + folder.problem());
    // Through the folder's descriptor: the folder that was checked, whatever
    // its name leads to by now.
    const std::string path = folder.LoadPath(library);
    // RTLD_NOW resolves all of the library's imports at load time, so a missing one fails here
    // rather than at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      FatalEngineError(cannotLoad + (why ? why : folder.path() + library));
    }
    it = libs.emplace(library, handle).first;
  }
  ::dlerror();
  void* symbol = ::dlsym(it->second, function);
  if (!symbol && required) {
    FatalEngineError(std::string("动态库 ") + library + " 中找不到函数 " + function);
  }
  return symbol;
}

}  // namespace

void* EngineSymbol(const char* library, const char* function) {
  return LookUp(library, function, true);
}

void* OptionalEngineSymbol(const char* library, const char* function) {
  return LookUp(library, function, false);
}

void SetFatalEngineHandler(FatalHandler handler) { fatalHandler.store(handler); }

void FatalEngineError(const std::string& message) {
  // The handler runs first; if it returns anyway, the message is still printed and the process
  // ends.
  if (FatalHandler handler = fatalHandler.load()) handler(message);
  std::fprintf(stderr, "ombrix: %s\n", message.c_str());
  // _Exit ends the process without running atexit handlers or static destructors.
  std::_Exit(3);
}

}  // namespace ombrix
