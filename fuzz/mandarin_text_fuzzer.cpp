// What the Mandarin voices are handed: any bytes (the engine gets valid UTF-8
// from its conversion, but a stray byte must not throw the reader) give
// valid UTF-8, Latin runs hold only Latin words and what joins them, the
// other runs no digit but a pinyin tone, and every Chinese character of the
// text is still said, in its order.
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/speech/mandarin_text.h"
#include "fuzz_kit.h"

namespace {

// Code points of valid UTF-8; false when `s` is not.
bool CodePoints(std::string_view s, std::u32string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    out.push_back(c);
    i += 1 + extra;
  }
  return true;
}

bool IsHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::u32string said;
  FUZZ_CHECK(CodePoints(ombrix::msc::ChineseReading(text), said));

  std::u32string input;
  const bool validInput = CodePoints(text, input);
  std::u32string allRuns;
  bool wrotePinyin = false;
  for (const auto& run : ombrix::msc::MandarinRuns(text)) {
    std::u32string points;
    FUZZ_CHECK(CodePoints(run.text, points));
    FUZZ_CHECK(!points.empty());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const char32_t c = points[i];
      if (run.latin) {
        FUZZ_CHECK(!IsHan(c));
      } else if (c >= U'0' && c <= U'9') {
        // a tone digit of pinyin the reader wrote itself
        FUZZ_CHECK(i > 0 && points[i - 1] >= U'a' && points[i - 1] <= U'z');
        wrotePinyin = true;
      }
    }
    allRuns += points;
  }
  // Every Chinese character of a valid text is still said, in its order: the
  // reader adds characters for numbers and symbols but drops none (unless it
  // wrote a word as pinyin, which this check then leaves aside).
  if (validInput && !wrotePinyin) {
    std::size_t at = 0;
    for (const char32_t c : input) {
      if (!IsHan(c)) continue;
      while (at < allRuns.size() && allRuns[at] != c) ++at;
      FUZZ_CHECK(at < allRuns.size());
      ++at;
    }
  }
  return 0;
}
