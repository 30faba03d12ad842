#include "net/curl_library.h"

#include "base/shared_library.h"

namespace ombrix::http {
namespace {

const CurlFunctions* Load() {
  // The soname of the ABI the header describes; the unversioned name belongs
  // to the development package and is absent on users' machines.
  const CurlFunctions* functions = BindLibraries<CurlFunctions>(
      {"libcurl.so.4"},
      [](LibrarySet& set, CurlFunctions& table) { OMBRIX_CURL_FUNCTIONS(OMBRIX_BIND_FUNCTION) });
  // Handles may live on any thread until the process ends, so curl's global
  // state is never torn down.
  if (functions == nullptr || functions->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return nullptr;
  return functions;
}

}  // namespace

const CurlFunctions* Curl() {
  // A function-local static: the first callers may arrive together from
  // several threads, and all of them must wait for one complete load.
  static const CurlFunctions* const functions = Load();
  return functions;
}

}  // namespace ombrix::http
