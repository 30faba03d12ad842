// What every harness shares: a check that stops the run with the input kept,
// and a reader that cuts the fuzzer's bytes into the arguments of a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace ombrix::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

// Bytes shown as C escapes, for the message of a failed check.
inline std::string Shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "\"";
}

// The fuzzer's bytes read front to back. Past the end every read gives
// zeros and empty texts, so that a short input is still a whole call.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return bytes_.empty(); }
  std::size_t left() const { return bytes_.size(); }

  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value from lo to hi inclusive (hi - lo below 65536).
  int IntIn(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1;
    const unsigned raw = static_cast<unsigned>(Byte()) << 8 | Byte();
    return lo + static_cast<int>(raw % span);
  }
  // The bytes up to the next zero byte (which is used up), or all that is
  // left: texts never hold a zero byte, so it separates them.
  std::string_view Text() {
    const std::size_t zero = bytes_.find('\0');
    const std::string_view text = bytes_.substr(0, zero);
    bytes_.remove_prefix(zero == std::string_view::npos ? bytes_.size() : zero + 1);
    return text;
  }
  // `count` bytes (fewer at the end).
  std::string_view Bytes(std::size_t count) {
    const std::string_view out = bytes_.substr(0, count);
    bytes_.remove_prefix(out.size());
    return out;
  }
  std::string_view Rest() { return Bytes(bytes_.size()); }

 private:
  std::string_view bytes_;
};

}  // namespace ombrix::fuzz

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) ::ombrix::fuzz::Fail(__FILE__, __LINE__, #condition); \
  } while (0)

// The same with the values that disagreed, shown as bytes.
#define FUZZ_CHECK_EQ(actual, expected)                                                   \
  do {                                                                                    \
    const auto& fuzzActual = (actual);                                                    \
    const auto& fuzzExpected = (expected);                                                \
    if (!(fuzzActual == fuzzExpected)) {                                                  \
      std::fprintf(stderr, "  got:      %s\n  expected: %s\n",                            \
                   ::ombrix::fuzz::Shown(::ombrix::fuzz::AsBytes(fuzzActual)).c_str(),    \
                   ::ombrix::fuzz::Shown(::ombrix::fuzz::AsBytes(fuzzExpected)).c_str()); \
      ::ombrix::fuzz::Fail(__FILE__, __LINE__, #actual " == " #expected);                 \
    }                                                                                     \
  } while (0)

namespace ombrix::fuzz {
inline std::string AsBytes(std::string_view s) { return std::string(s); }
inline std::string AsBytes(const std::string& s) { return s; }
inline std::string AsBytes(const char* s) { return s; }
template <typename T>
std::string AsBytes(const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    std::string joined;
    for (const auto& item : value) joined += "[" + AsBytes(item) + "]";
    return joined;
  }
}
}  // namespace ombrix::fuzz
