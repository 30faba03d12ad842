// The text rules and encodings held to slow, obvious forms of the same rules:
// searches that try every character start, conversions that ask iconv about
// one character at a time, MD5 as the RFC writes it, Base64 by hand.
#include <iconv.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "ocr/image_codec.h"
#include "reference_md5.h"
#include "text/text.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

// Bytes 0x80 and above are taken as the lead of a two-byte character by the helpers below.
bool High(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// Folds only ASCII capitals; high bytes stay as they are.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Where the characters start: a byte below 0x80 is one, any other byte
// starts one of two bytes (cut short at the end of the text).
std::vector<size_t> Starts(std::string_view t) {
  std::vector<size_t> starts;
  // A high last byte still starts a character, and the step of 2 then passes the end: for "a\x81"
  // the starts are 0 and 1.
  for (size_t i = 0; i < t.size(); i += High(t[i]) ? 2 : 1) starts.push_back(i);
  return starts;
}

// Whether `part` stands at character start `i`: the text's one-byte
// characters compared without case when asked, its two-byte ones exactly.
bool MatchesAt(std::string_view text, std::string_view part, size_t i, bool ci) {
  // A part longer than the rest of the text cannot match.
  if (i + part.size() > text.size()) return false;
  for (size_t k = 0; k < part.size();) {
    const size_t at = i + k;
    // The text's bytes decide character widths, not the part's. A two-byte character compares both
    // bytes exactly even when ci is set, so a trail byte that happens to be a letter is never
    // folded.
    if (High(text[at])) {
      if (text[at] != part[k]) return false;
      // When the part ends after a lead byte, only that byte is compared; otherwise the length
      // check above keeps at + 1 inside the text.
      if (k + 1 < part.size() && text[at + 1] != part[k + 1]) return false;
      k += 2;
    } else {
      if (ci ? Fold(text[at]) != Fold(part[k]) : text[at] != part[k]) return false;
      ++k;
    }
  }
  return true;
}

// Returns the 1-based position of the first character start, at or after `from`, where the part
// matches, or -1 when there is none. An empty part matches at the first start reached. For text
// "abcab", part "ab" and from 2, the result is 4.
int RefFind(std::string_view text, std::string_view part, int from, bool ci) {
  if (text.empty()) return -1;
  const size_t start = from < 1 ? 0 : static_cast<size_t>(from) - 1;
  // A start at or past the end finds nothing, an empty part included.
  if (start >= text.size()) return -1;
  for (const size_t i : Starts(text)) {
    if (i < start) continue;
    if (part.empty() || MatchesAt(text, part, i, ci)) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Cuts the text at each delimiter found at a character start, without overlaps. An empty text
// gives no pieces and an empty delimiter gives one piece. A leading delimiter yields an empty
// first piece, but a trailing one leaves no empty last piece: "a,b," gives "a" and "b".
std::vector<std::string> RefSplit(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) return {std::string(text)};
  size_t pos = 0;
  while (pos < text.size()) {
    // pos + 1 is 1-based, so only character starts of the whole text at or after pos count.
    const int hit = RefFind(text, delimiter, static_cast<int>(pos) + 1, false);
    if (hit < 0) {
      pieces.emplace_back(text.substr(pos));
      break;
    }
    pieces.emplace_back(text.substr(pos, static_cast<size_t>(hit - 1) - pos));
    pos = static_cast<size_t>(hit - 1) + delimiter.size();
  }
  return pieces;
}

// The characters of a text, each as its bytes.
std::vector<std::string_view> Characters(std::string_view t) {
  std::vector<std::string_view> chars;
  // A high last byte yields a one-byte character, since substr stops at the end.
  for (const size_t i : Starts(t)) chars.push_back(t.substr(i, High(t[i]) ? 2 : 1));
  return chars;
}

// Only the space and one two-byte character are blanks; tabs and line ends are not.
bool Blank(std::string_view c) { return c == " " || c == "\xA1\xA1"; }

// Drops whole blank characters from both ends, judged by character starts, so blank-looking bytes
// that span two characters stay.
std::string RefTrim(std::string_view text) {
  const auto chars = Characters(text);
  size_t first = 0, last = chars.size();
  while (first < last && Blank(chars[first])) ++first;
  while (last > first && Blank(chars[last - 1])) --last;
  std::string out;
  for (size_t k = first; k < last; ++k) out += chars[k];
  return out;
}

std::string RefRemoveBlanks(std::string_view text) {
  std::string out;
  for (const auto c : Characters(text))
    if (!Blank(c)) out += c;
  return out;
}

const std::string kQuoteMarker = "#\xD2\xFD\xBA\xC5";  // "#引号"

// Turns each marker found at a character start into a double quote and copies everything else;
// marker bytes that begin inside a two-byte character stay as they are.
std::string RefReplaceQuoteMarkers(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const int hit = RefFind(text, kQuoteMarker, static_cast<int>(pos) + 1, false);
    if (hit < 0) break;
    out += text.substr(pos, static_cast<size_t>(hit - 1) - pos);
    out += '"';
    pos = static_cast<size_t>(hit - 1) + kQuoteMarker.size();
  }
  // When the text ends with a marker, pos equals the size and nothing more is added.
  if (pos < text.size()) out += text.substr(pos);
  return out;
}

// Returns what lies between the first start marker found from `from` and the next end marker,
// after quote markers in both have been replaced. A missing start, or a missing non-empty end,
// gives the empty string.
std::string RefTextBetween(std::string_view text, std::string_view startMarker,
                           std::string_view endMarker, int from, bool ci) {
  const std::string start = RefReplaceQuoteMarkers(startMarker);
  const std::string end = RefReplaceQuoteMarkers(endMarker);
  const int at = RefFind(text, start, from, ci);
  if (at < 0) return {};
  // 0-based byte index just past the start marker.
  const size_t content = static_cast<size_t>(at) - 1 + start.size();
  if (content > text.size()) return {};
  // The end marker is searched from the first character start at or after
  // the content; an empty one stands there, or at the end of the text.
  size_t hit = text.size();
  if (end.empty()) {
    for (const size_t i : Starts(text)) {
      if (i >= content) {
        hit = i;
        break;
      }
    }
  } else {
    // content + 1 begins the search at the content: text "[a]" with "[" and "]" gives content 1
    // and the end found at 3, hence "a".
    const int found = RefFind(text, end, static_cast<int>(content) + 1, ci);
    if (found < 0) return {};
    hit = static_cast<size_t>(found) - 1;
  }
  return std::string(text.substr(content, hit - content));
}

// ---------------------------------------------------------------------------
// Conversions, one character at a time through iconv.

class Iconv {
 public:
  // A failed open is kept as (iconv_t)-1 and makes every call give nullopt.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  // The whole of `in` converted, or nothing.
  std::optional<std::string> operator()(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Resets the shift state so that each call starts fresh, whatever the last call left.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Callers pass one character; output longer than 16 bytes makes iconv fail, which gives
    // nullopt.
    char buffer[16];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buffer;
    size_t ol = sizeof buffer;
    // Any error, including an input cut short, gives nullopt, and il must be zero so that no byte
    // is left unconverted.
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    return std::string(buffer, sizeof buffer - ol);
  }

 private:
  iconv_t cd_;
};

// Static, so each direction is opened once and reused for every input.
Iconv& GbkToUtf8One() {
  static Iconv cd("UTF-8", "GBK");
  return cd;
}
Iconv& Utf8ToGbkOne() {
  static Iconv cd("GBK", "UTF-8");
  return cd;
}

// Encodes by size class: 0x41 gives one byte, 0x20AC gives E2 82 AC.
std::string PutUtf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// GBK: a lead byte 81..FE with a trail byte 40..FE other than 7F is one
// character; any other high byte stands alone. What iconv cannot convert is "?".
std::string RefGbkToUtf8(std::string_view gbk) {
  std::string out;
  for (size_t i = 0; i < gbk.size();) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      out += gbk[i++];
      continue;
    }
    size_t width = 1;
    // 0x80 and 0xFF never lead, and a high byte at the end stands alone.
    if (i + 1 < gbk.size() && lead != 0x80 && lead != 0xFF) {
      const auto trail = static_cast<unsigned char>(gbk[i + 1]);
      // A trail byte outside the range leaves the lead to convert alone; that byte is then read as
      // the next character.
      if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) width = 2;
    }
    // A piece of one or two bytes that iconv rejects becomes a single "?".
    out += GbkToUtf8One()(gbk.substr(i, width)).value_or("?");
    i += width;
  }
  return out;
}

// Well-formed UTF-8 as the Unicode standard tabulates it (table 3-7).
struct Utf8Row {
  unsigned char leadLo, leadHi, secondLo, secondHi;
  int length;
};
constexpr Utf8Row kUtf8Rows[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// The code points of `bytes`; an ill-formed sequence is one nullopt, covering
// its longest start that could still have become well-formed.
std::vector<std::optional<std::uint32_t>> RefDecodeUtf8(std::string_view bytes) {
  std::vector<std::optional<std::uint32_t>> out;
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.emplace_back(lead);
      ++i;
      continue;
    }
    // The row whose lead range holds the byte gives the length and the second byte's range; a lead
    // in no row is one ill-formed byte.
    const Utf8Row* row = nullptr;
    for (const Utf8Row& r : kUtf8Rows)
      if (lead >= r.leadLo && lead <= r.leadHi) row = &r;
    if (row == nullptr) {
      out.emplace_back(std::nullopt);
      ++i;
      continue;
    }
    int good = 1;
    // Keeps the lead's payload bits: five for a two-byte lead, four for three bytes, three for
    // four.
    std::uint32_t cp = lead & (0xFF >> (row->length + 1));
    // Stops at the first byte out of range, or at the end of the text, without taking that byte.
    while (good < row->length && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const bool fits =
          good == 1 ? b >= row->secondLo && b <= row->secondHi : b >= 0x80 && b <= 0xBF;
      if (!fits) break;
      cp = cp << 6 | (b & 0x3F);
      ++good;
    }
    // A sequence cut short is one nullopt for all the bytes it took, and the scan resumes at the
    // byte that stopped it: E0 A0 41 gives nullopt, then 0x41.
    out.push_back(good == row->length ? std::optional<std::uint32_t>(cp) : std::nullopt);
    i += static_cast<size_t>(good);
  }
  return out;
}

// Writes one "?" for each ill-formed run and for each code point that does not convert to a high
// single byte or two bytes.
std::string RefUtf8ToGbk(std::string_view utf8) {
  std::string out;
  for (const auto& cp : RefDecodeUtf8(utf8)) {
    if (!cp) {
      out += '?';
    } else if (*cp < 0x80) {
      out += static_cast<char>(*cp);
    } else {
      const auto gbk = Utf8ToGbkOne()(PutUtf8(*cp));
      // A one-byte result below 0x80 also counts as unusable and becomes "?".
      const bool usable = gbk && (gbk->size() == 2 || (gbk->size() == 1 && High((*gbk)[0])));
      out += usable ? *gbk : "?";
    }
  }
  return out;
}

bool ValidUtf8(std::string_view bytes) {
  for (const auto& cp : RefDecodeUtf8(bytes))
    if (!cp) return false;
  return true;
}

// Two bytes per code point, low byte first; an ill-formed run becomes "?".
std::string Utf16Of(std::string_view utf8) {
  std::string out;
  for (const auto& cp : RefDecodeUtf8(utf8)) {
    const std::uint32_t c = cp.value_or('?');
    FUZZ_CHECK(c < 0x10000);  // GBK holds nothing beyond the first plane
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// The marks whose presence lets Utf8BytesToGbk differ from the per-character reference in
// CheckConversions.
bool IsCombiningMark(std::uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || cp == 0x3099 || cp == 0x309A;
}

// ---------------------------------------------------------------------------

std::string RefUrlEncode(std::string_view text, bool keepUnreserved, bool utf8First) {
  // With utf8First set, the text is converted from GBK to UTF-8 first, and those bytes are what
  // get escaped.
  const std::string source = utf8First ? GbkToUtf8(text) : std::string(text);
  std::string out;
  for (const char c : source) {
    // Only letters, digits, '-' and '.' count here; '_' and '~' are escaped too.
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (keepUnreserved && unreserved) {
      out += c;
    } else {
      char escape[4];
      // Two upper-case hex digits per byte, so a space becomes %20.
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      out += escape;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what UrlEncode writes
}

// Undoes %XX escapes; nullopt for a "%" not followed by two upper-case digits.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text, so a trailing "%4" cannot be decoded.
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0)
      return std::nullopt;
    out += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
    i += 2;
  }
  return out;
}

// Packs up to three bytes into 24 bits, zero-filled, and writes n + 1 characters, then '=' for the
// rest: the single byte 'M' gives "TQ==".
std::string RefBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

// High nibble first, in the case asked for.
std::string HexOf(const std::array<std::uint8_t, 16>& digest, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : digest) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Each text routine must equal its reference on the same arguments, and the slicing routines must
// equal plain byte substr.
void CheckSearches(std::string_view text, std::string_view part, std::string_view other, int from,
                   bool ci) {
  FUZZ_CHECK_EQ(FindText(text, part, from, ci), RefFind(text, part, from, ci));
  FUZZ_CHECK_EQ(SplitText(text, part), RefSplit(text, part));
  FUZZ_CHECK_EQ(TrimBlanks(text), RefTrim(text));
  FUZZ_CHECK_EQ(RemoveBlanks(text), RefRemoveBlanks(text));
  FUZZ_CHECK_EQ(ReplaceQuoteMarkers(text), RefReplaceQuoteMarkers(text));
  FUZZ_CHECK_EQ(TextBetween(text, part, other, from, ci),
                RefTextBetween(text, part, other, from, ci));

  const std::string s(text);
  // A count of 0 or less gives nothing; a larger count is clipped to the whole text.
  FUZZ_CHECK_EQ(LeftText(text, from),
                from <= 0 ? std::string() : s.substr(0, static_cast<size_t>(from)));
  // The last `from` bytes, or the whole text when from is larger.
  FUZZ_CHECK_EQ(RightText(text, from),
                from <= 0
                    ? std::string()
                    : s.substr(s.size() - std::min<size_t>(s.size(), static_cast<size_t>(from))));
  // A start of its own (from the second text's length), below 1 at times too.
  const int start = static_cast<int>(part.size()) - 2;
  const size_t begin = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  // Takes `from` bytes from the 1-based start: "abcdef" with start 3 and from 2 gives "cd".
  FUZZ_CHECK_EQ(MiddleText(text, start, from), from <= 0 || begin >= s.size()
                                                   ? std::string()
                                                   : s.substr(begin, static_cast<size_t>(from)));
}

// Reads the same bytes both ways: as GBK through UTF-8 and UTF-16, and as UTF-8 through GBK, each
// held to its reference.
void CheckConversions(std::string_view bytes, bool dropTerminator) {
  // GBK in.
  const std::string utf8 = GbkToUtf8(bytes);
  FUZZ_CHECK_EQ(utf8, RefGbkToUtf8(bytes));
  // The UTF-8 produced must be well formed, whatever the input.
  FUZZ_CHECK(ValidUtf8(utf8));
  // Empty input gives empty UTF-16 with no terminator; otherwise two zero bytes end it unless
  // dropTerminator is set.
  std::string utf16 = bytes.empty() ? std::string() : Utf16Of(utf8);
  if (!bytes.empty() && !dropTerminator) utf16.append(2, '\0');
  FUZZ_CHECK_EQ(GbkToUtf16Bytes(bytes, dropTerminator), utf16);
  // What GBK decodes to, GBK encodes back.
  FUZZ_CHECK_EQ(GbkToUtf8(Utf8ToGbk(utf8)), utf8);

  // UTF-8 in.
  const std::string gbk = Utf8ToGbk(bytes);
  FUZZ_CHECK_EQ(gbk, RefUtf8ToGbk(bytes));
  // No character grows: UTF-8 takes at least as many bytes as its GBK form, and each "?" replaces
  // at least one byte.
  FUZZ_CHECK(gbk.size() <= bytes.size());
  // The composing conversion is held to the bytes before the first zero; with no zero, npos keeps
  // the whole text.
  const std::string_view beforeZero = bytes.substr(0, bytes.find('\0'));
  const std::string composed = Utf8BytesToGbk(bytes);
  bool marks = false;
  for (const auto& cp : RefDecodeUtf8(beforeZero)) marks = marks || (cp && IsCombiningMark(*cp));
  if (!marks) {
    // Without marks, composing must match the plain per-character conversion.
    FUZZ_CHECK_EQ(composed, RefUtf8ToGbk(beforeZero));
  } else {
    // Composing only ever joins a character with the marks after it.
    FUZZ_CHECK(composed.find('\0') == std::string::npos);
    FUZZ_CHECK(composed.size() <= RefUtf8ToGbk(beforeZero).size());
  }
}

// Bit 0 keeps unreserved characters, bit 1 converts to UTF-8 first, bit 2 asks for upper-case hex,
// and bit 3 asks for the short digest.
void CheckEncodings(std::string_view text, std::string_view bytes, std::uint8_t flags) {
  const bool keep = flags & 1, utf8First = flags & 2, upper = flags & 4, short16 = flags & 8;
  const std::string encoded = UrlEncode(text, keep, utf8First);
  FUZZ_CHECK_EQ(encoded, RefUrlEncode(text, keep, utf8First));
  const std::string source = utf8First ? GbkToUtf8(text) : std::string(text);
  // Undoing the escapes must give back the encoded bytes.
  FUZZ_CHECK_EQ(PercentDecoded(encoded).value_or("(not decodable)"), source);
  // Each byte takes one character when kept and three when escaped; with nothing kept, exactly
  // three.
  FUZZ_CHECK(encoded.size() >= source.size() && encoded.size() <= 3 * source.size());
  if (!keep) FUZZ_CHECK(encoded.size() == 3 * source.size());

  const std::string hex = HexOf(fuzz::ReferenceMd5(source), upper);
  // The short form is hex digits 8 to 23, that is, digest bytes 4 to 11.
  FUZZ_CHECK_EQ(Md5Hex(text, utf8First, upper, short16), short16 ? hex.substr(8, 16) : hex);

  const std::string base64 = Base64Encode(bytes);
  FUZZ_CHECK_EQ(base64, RefBase64(bytes));
  // Four characters per started group of three bytes: 4 bytes give 8.
  FUZZ_CHECK(base64.size() == (bytes.size() + 2) / 3 * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const int from = in.IntIn(-2, 300);
  // Taken before the texts are read: every byte after the flags byte and the start, zeros
  // included.
  const std::string_view rest =
      std::string_view(reinterpret_cast<const char*>(data), size).substr(size - in.left());
  // Texts never hold a zero byte: three of them, cut at zeros.
  const std::string_view text = in.Text();
  const std::string_view part = in.Text();
  const std::string_view other = in.Text();

  // Bit 4 asks for case-insensitive searching, and bit 5 drops the UTF-16 terminator.
  CheckSearches(text, part, other, from, flags & 16);
  // The conversions also see zero bytes and anything else a service sends.
  CheckConversions(rest, flags & 32);
  CheckEncodings(text, rest, flags);
  return 0;
}
