#include "net/curl_library.h"

#include <dlfcn.h>

namespace ombrix::http {
namespace {

// The soname of the ABI the header describes; the unversioned name belongs to
// the development package and is absent on users' machines.
constexpr const char* kCurlLibrary = "libcurl.so.4";

const CurlFunctions* Load() {
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlFunctions functions;
  bool complete = true;
#define OMBRIX_CURL_BIND(name)                                                          \
  functions.name = reinterpret_cast<decltype(functions.name)>(::dlsym(library, #name)); \
  complete = complete && functions.name != nullptr;
  OMBRIX_CURL_FUNCTIONS(OMBRIX_CURL_BIND)
#undef OMBRIX_CURL_BIND
  if (!complete) {
    // Nothing of it has run yet, so it can go.
    ::dlclose(library);
    return nullptr;
  }
  // Handles may live on any thread until the process ends, so the library
  // stays loaded and curl's global state is never torn down.
  if (functions.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &functions;
}

}  // namespace

const CurlFunctions* Curl() {
  // A function-local static: the first callers may arrive together from
  // several threads, and all of them must wait for one complete load.
  static const CurlFunctions* const functions = Load();
  return functions;
}

}  // namespace ombrix::http
