/*
 * Deploys library images into the deployment folder and resolves functions from them with dlopen
 * and dlsym, keeping each opened handle in a process-wide map under a mutex. A library that will
 * not load, or a function it lacks, is fatal: FatalVendorError calls the installed handler if
 * there is one, prints to stderr and exits with status 3. VendorSymbol only opens what is already
 * in the folder, so DeployLibrary must have run for that file first.
 */
#include "vendor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "folders.h"

namespace ombrix {

namespace {

std::atomic<FatalHandler> fatalHandler{nullptr};

std::mutex& LoadMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, void*>& LoadedLibraries() {
  static std::map<std::string, void*> libs;
  return libs;
}

// Retries short writes and EINTR; false on any other write error.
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
  const std::string path = DeploymentFolder() + fileName;
  struct stat st {};
  // lstat succeeds on a dangling symlink too, so even a broken link counts as present and is left
  // alone.
  if (::lstat(path.c_str(), &st) == 0) return;  // whatever is there is used as it is
  if (image.empty()) return;
  // Write beside it and rename, so that a second process never loads half a file.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return;
  const bool written = WriteAll(fd, image);
  ::close(fd);
  if (!written || ::link(temp.c_str(), path.c_str()) != 0) {
    // link() keeps an existing file (another process may have won the race).
  }
  ::unlink(temp.c_str());
}

void* VendorSymbol(const char* library, const char* function) {
  std::lock_guard<std::mutex> lock(LoadMutex());
  auto& libs = LoadedLibraries();
  auto it = libs.find(library);
  if (it == libs.end()) {
    const std::string path = DeploymentFolder() + library;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      FatalVendorError(std::string("无法加载动态库 ") + library + "（需要其中的函数 " + function +
                       "）：" + (why ? why : path));
    }
    it = libs.emplace(library, handle).first;
  }
  ::dlerror();
  void* symbol = ::dlsym(it->second, function);
  if (!symbol) FatalVendorError(std::string("动态库 ") + library + " 中找不到函数 " + function);
  return symbol;
}

void SetFatalVendorHandler(FatalHandler handler) { fatalHandler.store(handler); }

void FatalVendorError(const std::string& message) {
  if (FatalHandler handler = fatalHandler.load()) handler(message);
  std::fprintf(stderr, "ombrix: %s\n", message.c_str());
  // _Exit runs no atexit handlers or static destructors, so nothing else is torn down after a
  // fatal error.
  std::_Exit(3);
}

}  // namespace ombrix
