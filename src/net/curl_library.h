// libcurl, loaded when the first request is made rather than with the
// program: it pulls in some two dozen libraries (TLS, Kerberos, LDAP, SSH,
// HTTP/2, ...) whose mapping and relocation dominated start-up, while many
// runs never make a request. <curl/curl.h> still supplies the types and
// constants; only the functions come from the loaded library.
#pragma once

#include <curl/curl.h>

#include "base/shared_library.h"

namespace ombrix::http {

// clang-format off
#define OMBRIX_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_easy_init) \
  X(curl_easy_setopt) \
  X(curl_easy_perform) \
  X(curl_easy_getinfo) \
  X(curl_easy_reset) \
  X(curl_easy_cleanup) \
  X(curl_share_init) \
  X(curl_share_setopt) \
  X(curl_share_cleanup) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_url) \
  X(curl_url_set) \
  X(curl_url_cleanup)
// clang-format on

// Each member has exactly the type of the function the header declares, so
// the option setters and getinfo stay variadic: an option's argument travels
// as it would in a direct call.
struct CurlFunctions {
  OMBRIX_CURL_FUNCTIONS(OMBRIX_FUNCTION_SLOT)
};

// The bound functions, with curl's process state already set up. The first
// call, from whichever thread, loads and binds; every later call gets the
// same answer. Null when the library, any of these functions or curl's
// set-up is missing: callers then fail their request as an unreachable
// server would, and nothing is retried.
const CurlFunctions* Curl();

}  // namespace ombrix::http
