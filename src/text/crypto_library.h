// libcrypto, opened at its first use: only signing a request and encoding an
// upload need it, and linking it cost every start of the program about 1.4 MB
// of resident memory and its loading time.
#pragma once

#include <openssl/evp.h>

namespace ombrix {

struct CryptoLibrary {
  decltype(&::EVP_Digest) EVP_Digest;
  decltype(&::EVP_md5) EVP_md5;
  decltype(&::EVP_EncodeBlock) EVP_EncodeBlock;
};

// The bound functions; nullptr when the library or one of them cannot be
// loaded (said once on stderr).
const CryptoLibrary* Crypto();

}  // namespace ombrix
