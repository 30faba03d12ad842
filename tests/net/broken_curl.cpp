// Loaded in place of libcurl by test_http_binding_broken_curl: a library of
// that name that loads but has only a couple of its functions, as a damaged or
// foreign install would. Using any of them would mean the binding accepted an
// incomplete library; both fail loudly if called.
#include <cstdlib>

extern "C" int curl_global_init(long) { std::abort(); }
extern "C" void* curl_easy_init() { std::abort(); }
