/*
 * Opens libcrypto.so.3 on the first call to Crypto and binds three functions into a static table;
 * the function-local static makes the load happen once, and a failure is printed to stderr and
 * kept as nullptr.
 */
#include "text/crypto_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace ombrix {

namespace {

template <class F>
bool Bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(::dlsym(library, name));
  return *function != nullptr;
}

const CryptoLibrary* Load() {
  // The table lives for the whole process, so the returned pointer stays valid.
  static CryptoLibrary crypto;
  void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "ombrix: cannot load libcrypto.so.3: %s\n", why ? why : "");
    return nullptr;
  }
  // Kept loaded for the rest of the run.
  if (!Bind(library, "EVP_Digest", &crypto.EVP_Digest) ||
      !Bind(library, "EVP_md5", &crypto.EVP_md5) ||
      !Bind(library, "EVP_EncodeBlock", &crypto.EVP_EncodeBlock)) {
    std::fprintf(stderr, "ombrix: libcrypto.so.3 lacks a function it should have\n");
    return nullptr;
  }
  return &crypto;
}

}  // namespace

const CryptoLibrary* Crypto() {
  static const CryptoLibrary* const crypto = Load();
  return crypto;
}

}  // namespace ombrix
