// MD5 in a file of its own: only what signs requests loads libcrypto, not
// every user of the text helpers (the capture module, the engines' tests).
#include "text/crypto_library.h"
#include "text/text.h"

namespace ombrix {

std::string Md5Hex(std::string_view text, bool utf8First, bool upperCase, bool short16) {
  std::string converted;
  if (utf8First) {
    converted = GbkToUtf8(text);
    text = converted;
  }
  const CryptoLibrary* crypto = Crypto();
  if (crypto == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (crypto->EVP_Digest(text.data(), text.size(), digest, &len, crypto->EVP_md5(), nullptr) != 1 ||
      len != 16) {
    return {};
  }
  const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (unsigned int k = 0; k < len; ++k) {
    hex.push_back(alphabet[digest[k] >> 4]);
    hex.push_back(alphabet[digest[k] & 0x0F]);
  }
  return short16 ? hex.substr(8, 16) : hex;
}

}  // namespace ombrix
