#include "text/text.h"

#include <iconv.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ombrix {

namespace {

// ---------------------------------------------------------------------------
// Character stepping
//
// A byte below 0x80 is a character of its own; any other byte starts a
// two-byte character whose second byte may be anything. Trail bytes can be
// 0x40..0x7E, so the encoding is not self-synchronising: a byte value alone
// does not tell a character start from a trail byte. What does hold is that a
// byte below 0x80 always *ends* a character (it is either a one-byte character
// or a trail byte), so the position right after it is always a boundary.

inline bool IsHigh(unsigned char c) { return c >= 0x80; }

// Index just after the last byte below 0x80 in [lo, hi), or lo when there is
// none. Chinese text can run for megabytes without such a byte, so the walk
// looks at 64 bytes per step where it can.
size_t AfterLastLow(const unsigned char* s, size_t lo, size_t hi) {
  size_t q = hi;
#ifdef __SSE2__
  while (q - lo >= 64) {
    const unsigned char* b = s + q - 64;
    const __m128i all =
        _mm_and_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16))),
                      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 48))));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    q -= 64;
  }
  while (q - lo >= 16) {
    const int high =
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q - 16)));
    if (high != 0xFFFF) {
      const unsigned low = ~static_cast<unsigned>(high) & 0xFFFFu;  // bit k: byte k is below 0x80
      return q - 16 + static_cast<size_t>(31 - __builtin_clz(low)) + 1;
    }
    q -= 16;
  }
#else
  while (q - lo >= 8) {
    uint64_t w;
    std::memcpy(&w, s + q - 8, 8);
    if ((w & 0x8080808080808080ULL) != 0x8080808080808080ULL) break;
    q -= 8;
  }
#endif
  while (q > lo && IsHigh(s[q - 1])) --q;
  return q;
}

// Whether byte index `pos` starts a character, given that `known` (<= pos) is
// a boundary. The byte below 0x80 nearest before `pos` ends a character, and
// the high bytes after it pair up.
bool IsBoundary(const unsigned char* s, size_t known, size_t pos) {
  return ((pos - AfterLastLow(s, known, pos)) & 1) == 0;
}

// First character boundary at or after `pos`.
size_t BoundaryAtOrAfter(const unsigned char* s, size_t size, size_t pos) {
  if (pos == 0) return 0;
  if (pos >= size) return pos;
  return IsBoundary(s, 0, pos) ? pos : pos + 1;
}

inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Compares `part` with the text at `t`, which starts on a character boundary
// and has at least part.size() bytes. Letters fold only where they are
// one-byte characters; the two bytes of a double-byte character must match
// exactly, or "丄" (81 41) would equal the different character 81 61.
bool EqualsFolded(const unsigned char* t, std::string_view part) {
  const auto* p = reinterpret_cast<const unsigned char*>(part.data());
  const size_t n = part.size();
  for (size_t i = 0; i < n;) {
    if (IsHigh(p[i])) {
      if (t[i] != p[i]) return false;
      if (i + 1 < n && t[i + 1] != p[i + 1]) return false;
      i += 2;
    } else {
      if (FoldAscii(t[i]) != FoldAscii(p[i])) return false;
      ++i;
    }
  }
  return true;
}

// Zero-based search from `start`, which the caller guarantees is a character
// boundary. Returns npos when not found.
size_t FindFromBoundary(std::string_view text, std::string_view part, size_t start,
                        bool caseInsensitive) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const size_t n = part.size();
  if (start > size || n > size - start) return std::string_view::npos;
  if (n == 0) return start;

  if (!caseInsensitive) {
    // memmem finds candidates at full speed; each one is then checked for
    // alignment. `known` only moves forward, so the backward walks in
    // IsBoundary cover every byte at most once over the whole search.
    size_t known = start;
    size_t pos = start;
    while (pos + n <= size) {
      const void* hit = memmem(s + pos, size - pos, part.data(), n);
      if (hit == nullptr) return std::string_view::npos;
      const size_t c = static_cast<size_t>(static_cast<const unsigned char*>(hit) - s);
      if (IsBoundary(s, known, c)) return c;
      // `c` is the second byte of a character, so the next one starts at c+1.
      known = c + 1;
      pos = c + 1;
    }
    return std::string_view::npos;
  }

  const size_t last = size - n;
  for (size_t i = start; i <= last; i += IsHigh(s[i]) ? 2 : 1) {
    if (EqualsFolded(s + i, part)) return i;
  }
  return std::string_view::npos;
}

// Search from `pos`, where `known` <= pos is a boundary (the start of a match
// just made): a marker that ends in a lone lead byte leaves `pos` inside a
// character, and the search then starts at the next one.
size_t FindAfter(std::string_view text, std::string_view part, size_t known, size_t pos,
                 bool caseInsensitive) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (pos < text.size() && !IsBoundary(s, known, pos)) ++pos;
  return FindFromBoundary(text, part, pos, caseInsensitive);
}

// ---------------------------------------------------------------------------
// GBK tables
//
// The mapping is glibc's GBK module (CP936 is an alias of it). It is read
// once from iconv into flat tables, so that conversions are table lookups
// rather than iconv sessions stopped and restarted at every invalid byte.
// Should iconv lack the module, every non-ASCII character comes out as '?'.

char* PutUtf8(char* o, uint32_t cp);

struct GbkTables {
  // Two-byte characters: index (lead - 0x80) * 256 + trail; 0 = unmapped.
  std::array<uint16_t, 128 * 256> toUnicode{};
  // The same characters as UTF-8 (unmapped pairs hold "?"), with the length
  // in the fourth byte.
  struct Utf8Bytes {
    char bytes[3];
    uint8_t length;
  };
  std::array<Utf8Bytes, 128 * 256> toUtf8{};
  // Single high bytes that glibc maps on their own (0x80 is the euro sign).
  std::array<uint16_t, 128> singleHigh{};
  // BMP code point -> GBK bytes (lead << 8 | trail, or a single byte below
  // 0x100); 0 = unmappable.
  std::array<uint16_t, 65536> fromUnicode{};
};

// One conversion of a short input; returns the bytes produced or -1 on error.
// Both directions are stateless (no shift sequences), so one call per input
// is the whole conversion: no reset before it and nothing to flush after,
// which makes building the tables three times quicker (it runs at start-up).
int ConvertOnce(iconv_t cd, const char* in, size_t inLen, unsigned char* out, size_t outCap) {
  char* ip = const_cast<char*>(in);
  char* op = reinterpret_cast<char*>(out);
  size_t il = inLen;
  size_t ol = outCap;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
  return static_cast<int>(outCap - ol);
}

uint32_t ReadUcs4(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::unique_ptr<GbkTables> BuildGbkTables() {
  auto t = std::make_unique<GbkTables>();
  iconv_t dec = iconv_open("UCS-4LE", "GBK");
  iconv_t enc = iconv_open("GBK", "UCS-4LE");
  if (dec != reinterpret_cast<iconv_t>(-1)) {
    unsigned char out[16];
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      char one = static_cast<char>(lead);
      if (ConvertOnce(dec, &one, 1, out, sizeof out) == 4) {
        const uint32_t cp = ReadUcs4(out);
        if (cp > 0 && cp < 0x10000) t->singleHigh[lead - 0x80] = static_cast<uint16_t>(cp);
      }
      for (int trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        if (ConvertOnce(dec, pair, 2, out, sizeof out) != 4) continue;
        const uint32_t cp = ReadUcs4(out);
        if (cp > 0 && cp < 0x10000)
          t->toUnicode[(lead - 0x80) * 256 + trail] = static_cast<uint16_t>(cp);
      }
    }
    iconv_close(dec);
  }
  for (size_t k = 0; k < t->toUnicode.size(); ++k) {
    const uint32_t cp = t->toUnicode[k] ? t->toUnicode[k] : '?';
    auto& entry = t->toUtf8[k];
    entry.length = static_cast<uint8_t>(PutUtf8(entry.bytes, cp) - entry.bytes);
  }
  if (enc != reinterpret_cast<iconv_t>(-1)) {
    unsigned char out[16];
    for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp < 0xE000) continue;
      const unsigned char in[4] = {static_cast<unsigned char>(cp),
                                   static_cast<unsigned char>(cp >> 8), 0, 0};
      const int got = ConvertOnce(enc, reinterpret_cast<const char*>(in), 4, out, sizeof out);
      if (got == 2) {
        t->fromUnicode[cp] = static_cast<uint16_t>(out[0] << 8 | out[1]);
      } else if (got == 1 && out[0] >= 0x80) {
        t->fromUnicode[cp] = out[0];
      }
    }
    iconv_close(enc);
  }
  return t;
}

const GbkTables& Tables() {
  static const std::unique_ptr<GbkTables> tables = BuildGbkTables();
  return *tables;
}

// ---------------------------------------------------------------------------
// Composition
//
// The canonical compositions whose result GBK holds: derived from the Unicode
// character database (a character's two-element canonical decomposition,
// applied recursively, e.g. U+01D6 = U+00FC + U+0304 = u + U+0308 + U+0304),
// restricted to the GBK repertoire. gen_gbk_compose.py next to this file
// rebuilds it. A base followed directly by its marks in canonical order (the
// way text is written, and the only way for the class-230 accents used here
// to stack) composes as normalisation would; a mark of another class standing
// between base and accent stops composing, which full normalisation would
// look past. No GBK character needs that.
struct Composition {
  uint16_t base;
  uint16_t mark;
  uint16_t composed;
};

#include "text/gbk_compose.inc"

inline bool IsComposingMark(uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || cp == 0x3099 || cp == 0x309A;
}

uint32_t Compose(uint32_t base, uint32_t mark) {
  if (base > 0xFFFF) return 0;
  const auto* end = kCompositions + std::size(kCompositions);
  const Composition key{static_cast<uint16_t>(base), static_cast<uint16_t>(mark), 0};
  const auto* it =
      std::lower_bound(kCompositions, end, key, [](const Composition& a, const Composition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
      });
  if (it != end && it->base == key.base && it->mark == key.mark) return it->composed;
  return 0;
}

// ---------------------------------------------------------------------------
// UTF-8

constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at s[i]; advances i past it. An ill-formed sequence
// yields kInvalid and advances over its maximal well-formed prefix (at least
// one byte), so one bad sequence gives one replacement.
inline uint32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kInvalid;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= n) {
      i = j;
      return kInvalid;
    }
    const unsigned char b = s[j];
    if (b < lo || b > hi) {
      i = j;
      return kInvalid;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = cp << 6 | (b & 0x3F);
  }
  i = j;
  return cp;
}

char* PutUtf8(char* o, uint32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | cp >> 6);
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xE0 | cp >> 12);
    *o++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

inline char* PutGbk(char* o, const GbkTables& t, uint32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
    return o;
  }
  const uint16_t g = cp < 0x10000 ? t.fromUnicode[cp] : 0;
  if (g == 0) {
    *o++ = '?';
  } else if (g < 0x100) {
    *o++ = static_cast<char>(g);
  } else {
    *o++ = static_cast<char>(g >> 8);
    *o++ = static_cast<char>(g & 0xFF);
  }
  return o;
}

// Length of the run of ASCII bytes at s, up to n.
inline size_t AsciiRun(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// The tables for converting `n` bytes at `s`. Plain ASCII never looks into
// them, and does not pay for building them (some 5 ms, at the first
// conversion of a process, which is often at start-up): it gets empty ones.
const GbkTables& TablesFor(const unsigned char* s, size_t n) {
  static constinit const GbkTables kEmpty{};  // zero pages, never touched
  return AsciiRun(s, n) == n ? kEmpty : Tables();
}

// GBK -> code points, handing each to `emit`. Invalid input becomes '?'.
// A lead byte followed by a byte that cannot be a trail byte stands alone, so
// the following byte (often a line break or a quote) is kept.
template <typename Emit>
void DecodeGbk(std::string_view gbk, const Emit& emit, char*& o) {
  const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  const GbkTables& t = TablesFor(s, n);
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      const size_t run = AsciiRun(s + i, n - i);
      o = emit.Ascii(o, s + i, run);
      i += run;
      continue;
    }
    if (i + 1 < n) {
      const unsigned char trail = s[i + 1];
      const bool trailRange = trail >= 0x40 && trail != 0x7F && trail != 0xFF;
      if (trailRange && lead != 0x80 && lead != 0xFF) {
        o = emit.Pair(o, t, (lead - 0x80) * 256 + trail);
        i += 2;
        continue;
      }
    }
    const uint16_t single = t.singleHigh[lead - 0x80];
    o = emit.Code(o, single ? single : '?');
    ++i;
  }
}

// Writes through a table of ready UTF-8 bytes: all four bytes of an entry are
// stored and the pointer moves by the real length, so the output needs one
// spare byte at the end.
struct Utf8Emitter {
  char* Ascii(char* o, const unsigned char* s, size_t n) const {
    std::memcpy(o, s, n);
    return o + n;
  }
  char* Pair(char* o, const GbkTables& t, size_t index) const {
    const auto& entry = t.toUtf8[index];
    std::memcpy(o, &entry, 4);
    return o + entry.length;
  }
  char* Code(char* o, uint32_t cp) const { return PutUtf8(o, cp); }
};

struct Utf16Emitter {
  char* Ascii(char* o, const unsigned char* s, size_t n) const {
    for (size_t k = 0; k < n; ++k) {
      *o++ = static_cast<char>(s[k]);
      *o++ = 0;
    }
    return o;
  }
  char* Pair(char* o, const GbkTables& t, size_t index) const {
    const uint16_t cp = t.toUnicode[index];
    return Code(o, cp ? cp : '?');
  }
  char* Code(char* o, uint32_t cp) const {
    *o++ = static_cast<char>(cp & 0xFF);
    *o++ = static_cast<char>(cp >> 8);
    return o;
  }
};

}  // namespace

std::string ReplaceQuoteMarkers(std::string_view text) {
  static constexpr std::string_view marker = "#\xD2\xFD\xBA\xC5";  // "#引号" in GBK
  if (FindFromBoundary(text, marker, 0, false) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    // Each search starts right after a whole marker, so on a boundary.
    const size_t hit = FindFromBoundary(text, marker, pos, false);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.push_back('"');
    pos = hit + marker.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

// UTF-8 -> GBK; with `compose`, a base followed by combining marks becomes
// the precomposed character when GBK holds one; `stopAtZero` ends the result
// at the first zero character.
std::string Utf8ToGbkImpl(std::string_view utf8, bool compose, bool stopAtZero) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  const GbkTables& t = TablesFor(s, n);
  // Every output character comes from at least as many input bytes, except
  // the one-byte '?' for a one-byte error, so n bytes always suffice.
  std::string out(n, '\0');
  char* const begin = out.data();
  char* o = begin;
  size_t i = 0;
  while (i < n) {
    size_t run = AsciiRun(s + i, n - i);
    // The last letter of a run may be the base of a mark that follows it.
    if (compose && run && i + run < n && (s[i + run] == 0xCC || s[i + run] == 0xCD)) --run;
    if (run) {
      if (stopAtZero) {
        const void* z = std::memchr(s + i, 0, run);
        if (z != nullptr) {
          const size_t keep = static_cast<size_t>(static_cast<const unsigned char*>(z) - (s + i));
          std::memcpy(o, s + i, keep);
          o += keep;
          break;
        }
      }
      std::memcpy(o, s + i, run);
      o += run;
      i += run;
      if (i >= n) break;
    }
    uint32_t cp = DecodeUtf8(s, n, i);
    if (cp == kInvalid) {
      *o++ = '?';
      continue;
    }
    if (cp == 0 && stopAtZero) break;  // a zero held back as a possible base
    if (compose && !IsComposingMark(cp)) {
      // Marks are taken in order while each one composes. The first that does
      // not is left to the main loop, which writes it as '?' (GBK has no
      // combining marks), and so are the marks after it.
      while (i < n && (s[i] == 0xCC || s[i] == 0xCD || s[i] == 0xE3)) {
        size_t j = i;
        const uint32_t mark = DecodeUtf8(s, n, j);
        if (mark == kInvalid || !IsComposingMark(mark)) break;
        const uint32_t composed = Compose(cp, mark);
        if (composed == 0 || t.fromUnicode[composed] == 0) break;
        cp = composed;
        i = j;
      }
    }
    o = PutGbk(o, t, cp);
  }
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text primitives

int FindText(std::string_view text, std::string_view part, int from, bool caseInsensitive) {
  if (text.empty()) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = from < 1 ? 0 : static_cast<size_t>(from) - 1;
  if (start >= text.size()) return -1;
  start = BoundaryAtOrAfter(s, text.size(), start);
  if (part.empty()) return start < text.size() ? static_cast<int>(start) + 1 : -1;
  const size_t hit = FindFromBoundary(text, part, start, caseInsensitive);
  return hit == std::string_view::npos ? -1 : static_cast<int>(hit) + 1;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t known = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t hit = FindAfter(text, delimiter, known, pos, false);
    if (hit == std::string_view::npos) {
      pieces.emplace_back(text.substr(pos));
      return pieces;
    }
    pieces.emplace_back(text.substr(pos, hit - pos));
    known = hit;
    pos = hit + delimiter.size();
  }
  return pieces;
}

namespace {

// Length of the blank character at s[i], or 0 when it is not a blank.
inline size_t BlankAt(const unsigned char* s, size_t n, size_t i) {
  if (s[i] == 0x20) return 1;
  if (s[i] == 0xA1 && i + 1 < n && s[i + 1] == 0xA1) return 2;
  return 0;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t b = BlankAt(s, n, i);
    if (b == 0) break;
    i += b;
  }
  const size_t first = i;
  size_t end = first;
  while (i < n) {
    const size_t b = BlankAt(s, n, i);
    if (b) {
      i += b;
    } else {
      i += IsHigh(s[i]) ? 2 : 1;
      end = std::min(i, n);
    }
  }
  return std::string(text.substr(first, end - first));
}

std::string RemoveBlanks(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const size_t b = BlankAt(s, n, i);
    if (b) {
      i += b;
      continue;
    }
    const size_t len = std::min<size_t>(IsHigh(s[i]) ? 2 : 1, n - i);
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string LeftText(std::string_view text, int count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string RightText(std::string_view text, int count) {
  if (count <= 0) return {};
  const size_t c = std::min(static_cast<size_t>(count), text.size());
  return std::string(text.substr(text.size() - c));
}

std::string MiddleText(std::string_view text, int start, int count) {
  if (count <= 0) return {};
  const size_t s = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (s >= text.size()) return {};
  return std::string(text.substr(s, static_cast<size_t>(count)));
}

std::string UrlEncode(std::string_view text, bool keepUnreserved, bool utf8First) {
  if (text.empty()) return {};
  std::string converted;
  if (utf8First) {
    converted = GbkToUtf8(text);
    text = converted;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = keepUnreserved && (c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                                         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Conversions

std::string GbkToUtf8(std::string_view gbk) {
  // Two GBK bytes give at most three UTF-8 bytes and a one-byte character at
  // most one, except 0x80 on its own, which is U+20AC: three bytes.
  size_t euros = 0;
  for (const char c : gbk) euros += static_cast<unsigned char>(c) == 0x80;
  std::string out(gbk.size() + gbk.size() / 2 + 2 * euros + 4, '\0');
  char* o = out.data();
  DecodeGbk(gbk, Utf8Emitter{}, o);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) { return Utf8ToGbkImpl(utf8, false, false); }

std::string Utf8BytesToGbk(std::string_view bytes) { return Utf8ToGbkImpl(bytes, true, true); }

std::string GbkToUtf16Bytes(std::string_view gbk, bool dropTerminator) {
  if (gbk.empty()) return {};
  std::string out(gbk.size() * 2 + 2, '\0');
  char* o = out.data();
  DecodeGbk(gbk, Utf16Emitter{}, o);
  if (!dropTerminator) {
    *o++ = 0;
    *o++ = 0;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker, int from, bool caseInsensitive) {
  const std::string start = ReplaceQuoteMarkers(startMarker);
  const std::string end = ReplaceQuoteMarkers(endMarker);
  const int at = FindText(text, start, from, caseInsensitive);
  if (at < 0) return {};
  const size_t contentStart = static_cast<size_t>(at) - 1 + start.size();
  const size_t hit =
      FindAfter(text, end, static_cast<size_t>(at) - 1, contentStart, caseInsensitive);
  if (hit == std::string_view::npos || hit < contentStart) return {};
  return std::string(text.substr(contentStart, hit - contentStart));
}

int TextBetweenAll(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                   std::vector<std::string>& list, bool caseSensitive, int maxLength,
                   std::string_view prefix, std::string_view suffix, bool keepStartMarker,
                   bool keepEndMarker, int from) {
  list.clear();
  const bool ignoreCase = !caseSensitive;
  const int startLength = static_cast<int>(startMarker.size());
  int pos = from < 1 ? 1 : from;
  int lastEnd = 0;
  for (;;) {
    const int start = FindText(text, startMarker, pos, ignoreCase);
    if (start == -1) break;
    const int end = FindText(text, endMarker, start + startLength, ignoreCase);
    // Each entry must end further on than the last, or empty markers would
    // find the same entry for ever.
    if (end == -1 || end <= lastEnd) break;
    const size_t inner = static_cast<size_t>(start - 1 + startLength);
    std::string match = TrimBlanks(text.substr(inner, static_cast<size_t>(end - 1) - inner));
    if (match.empty()) break;
    if (maxLength > 0 && match.size() > static_cast<size_t>(maxLength)) break;

    std::string entry;
    if (keepStartMarker) entry += startMarker;
    entry += prefix;
    entry += match;
    entry += suffix;
    if (keepEndMarker) entry += endMarker;
    list.push_back(std::move(entry));
    lastEnd = end;
    pos = end;
  }
  return static_cast<int>(list.size());
}

}  // namespace ombrix
