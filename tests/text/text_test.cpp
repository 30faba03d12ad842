// Text rules, conversions, MD5 and marker extraction.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace ombrix {
namespace {

// Bytes written as hex, spaces ignored: B("D6D0 41") is 中A in GBK.
std::string B(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending << 4 | v));
      pending = -1;
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// FindText

struct FindCase {
  const char* name;
  std::string text;
  std::string part;
  int from;
  bool caseInsensitive;
  int expected;
};

TEST(FindTextTest, FollowsTheCharacterRules) {
  const std::vector<FindCase> cases = {
      {"ascii", "hello", "llo", 1, false, 3},
      {"not found", "hello", "xyz", 1, false, -1},
      {"second byte of 丄 is not the letter A", B("8141"), "A", 1, false, -1},
      {"A after 丄", B("8141 41"), "A", 1, false, 3},
      {"misaligned candidate skipped, aligned one found", B("C4E3 BAC3 E3BA"), B("E3BA"), 1, false,
       5},
      {"only misaligned candidates", B("C4E3 BAC3"), B("E3BA"), 1, false, -1},
      {"from counts bytes", "abcabc", "abc", 2, false, 4},
      {"from below 1 counts as 1", "abc", "a", -7, false, 1},
      {"from at the last byte", "abc", "c", 3, false, 3},
      {"from beyond the end", "abc", "c", 4, false, -1},
      {"from on a second byte moves to the next character", B("C4E3 41"), B("E341"), 2, false, -1},
      {"from inside a run of Chinese keeps the alignment", B("C4E3 C4E3 C4E3"), B("E3C4"), 2, false,
       -1},
      {"empty part in a non-empty text", "abc", "", 1, false, 1},
      {"empty part in the empty text", "", "", 1, false, -1},
      {"part longer than text", "ab", "abc", 1, false, -1},
      {"case folded", "Hello World", "WORLD", 1, true, 7},
      {"case kept by default", "Hello World", "WORLD", 1, false, -1},
      {"folding never touches a second byte", B("8161"), B("8141"), 1, true, -1},
      {"folding of a letter after a two-byte character", B("8141 61"), "A", 1, true, 3},
      {"case folded part with Chinese", B("D6D0 41 42"), B("D6D0 61 62"), 1, true, 1},
      {"case folded, no aligned hit", B("8141"), "a", 1, true, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindText(c.text, c.part, c.from, c.caseInsensitive), c.expected) << c.name;
  }
}

// Plain reference: step whole characters from the start, compare at each.
int ReferenceFind(const std::string& text, const std::string& part, int from, bool fold) {
  if (text.empty()) return -1;
  const size_t start = from < 1 ? 0 : static_cast<size_t>(from - 1);
  auto eq = [&](size_t at) {
    for (size_t k = 0; k < part.size();) {
      const auto a = static_cast<unsigned char>(text[at + k]);
      const auto b = static_cast<unsigned char>(part[k]);
      if (b >= 0x80) {
        if (a != b || (k + 1 < part.size() && text[at + k + 1] != part[k + 1])) return false;
        k += 2;
      } else {
        if ((fold ? std::tolower(a) : a) != (fold ? std::tolower(b) : b)) return false;
        ++k;
      }
    }
    return true;
  };
  for (size_t i = 0; i < text.size(); i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1) {
    if (i < start) continue;
    if (part.empty()) return static_cast<int>(i) + 1;
    if (i + part.size() <= text.size() && eq(i)) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Small alphabets give many misaligned candidates, which is where a fast
// search that skips ahead can lose track of character boundaries.
TEST(FindTextTest, AgreesWithCharacterByCharacterSearch) {
  std::mt19937 rng(20240611);
  const unsigned char alphabet[] = {0x41, 0x61, 0x81, 0xA1, 0xB0, 0x20};
  auto randomText = [&](size_t len) {
    std::string s;
    for (size_t k = 0; k < len; ++k)
      s.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomText(rng() % 40);
    const std::string part = randomText(1 + rng() % 4);
    const int from = static_cast<int>(rng() % 44) - 2;
    const bool fold = rng() % 2 == 0;
    ASSERT_EQ(FindText(text, part, from, fold), ReferenceFind(text, part, from, fold))
        << "text " << Hex(text) << " part " << Hex(part) << " from " << from << " fold " << fold;
  }
}

// Long runs of high bytes with a rare low byte: the alignment behind a
// candidate is then worked out over hundreds of bytes, in blocks.
TEST(FindTextTest, KeepsAlignmentAcrossLongChineseRuns) {
  std::mt19937 rng(7);
  const unsigned char alphabet[] = {0xB0, 0xA1, 0xB0, 0xA1, 0xC4};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t len = 1 + rng() % 400;
    for (size_t k = 0; k < len; ++k) {
      text.push_back(
          static_cast<char>(rng() % 150 == 0 ? 0x41 : alphabet[rng() % sizeof alphabet]));
    }
    std::string part;
    for (size_t k = 1 + rng() % 3; k > 0; --k)
      part.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
    const int from = static_cast<int>(rng() % (len + 2));
    ASSERT_EQ(FindText(text, part, from), ReferenceFind(text, part, from, false))
        << "text " << Hex(text) << " part " << Hex(part) << " from " << from;
    const std::vector<std::string> pieces = SplitText(text, part);
    std::string joined;
    for (size_t k = 0; k < pieces.size(); ++k) joined += (k ? part : "") + pieces[k];
    const bool trailing = text.size() >= part.size() && ReferenceFind(text, part, 1, false) > 0 &&
                          joined.size() + part.size() == text.size();
    ASSERT_EQ(trailing ? joined + part : joined, text)
        << "split of " << Hex(text) << " at " << Hex(part);
  }
}

// ---------------------------------------------------------------------------
// SplitText, TrimBlanks, RemoveBlanks, left/right/middle

TEST(SplitTextTest, PiecesBetweenDelimiters) {
  struct Case {
    std::string text, delimiter;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a;;b;", ";", {"a", "", "b"}},
      {";a", ";", {"", "a"}},
      {"", ";", {}},
      {"abc", ";", {"abc"}},
      {";", ";", {""}},
      {"a;b", "", {"a;b"}},
      {"a<>b<>", "<>", {"a", "b"}},
      // 丄 is 81 41: the A inside it is no delimiter.
      {B("8141") + "xAy", "A", {B("8141") + "x", "y"}},
      // Chinese comma A3AC; C4A3 AC.. would be a misaligned hit.
      {B("C4A3 ACB0 A3AC D6D0"), B("A3AC"), {B("C4A3 ACB0"), B("D6D0")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.delimiter), c.expected)
        << Hex(c.text) << " at " << Hex(c.delimiter);
  }
}

TEST(BlanksTest, TrimAndRemoveFollowCharacters) {
  struct Case {
    std::string text, trimmed, removed;
  };
  const std::string fw = B("A1A1");  // full-width space
  const std::vector<Case> cases = {
      {fw + " ab " + fw, "ab", "ab"},
      {"\tab", "\tab", "\tab"},
      {" a b ", "a b", "ab"},
      {fw + fw, "", ""},
      {"", "", ""},
      {"\r\n a \r\n", "\r\n a \r\n", "\r\na\r\n"},
      // B0A1 then A1A1: a real full-width space at the end.
      {"x" + B("B0A1 A1A1"), "x" + B("B0A1"), "x" + B("B0A1")},
      // B0A1 then a lone A1: no blank, although the last two bytes are A1 A1.
      {B("B0A1 A1"), B("B0A1 A1"), B("B0A1 A1")},
      // 81 20 is one character: its 20 is not a space.
      {B("8120"), B("8120"), B("8120")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(TrimBlanks(c.text)), Hex(c.trimmed)) << Hex(c.text);
    EXPECT_EQ(Hex(RemoveBlanks(c.text)), Hex(c.removed)) << Hex(c.text);
  }
}

TEST(PartsTest, CountBytesAndClip) {
  EXPECT_EQ(LeftText("abcdef", 2), "ab");
  EXPECT_EQ(LeftText("abc", 10), "abc");
  EXPECT_EQ(LeftText("abc", 0), "");
  EXPECT_EQ(LeftText("abc", -1), "");
  EXPECT_EQ(RightText("abcdef", 2), "ef");
  EXPECT_EQ(RightText("abc", 10), "abc");
  EXPECT_EQ(RightText("abc", 0), "");
  EXPECT_EQ(MiddleText("abcdef", 2, 3), "bcd");
  EXPECT_EQ(MiddleText("abcdef", 5, 10), "ef");
  EXPECT_EQ(MiddleText("abcdef", 7, 1), "");
  EXPECT_EQ(MiddleText("abcdef", 2, 0), "");
  // Bytes, not characters: half of 中 is what was asked for.
  EXPECT_EQ(LeftText(B("D6D0 CEC4"), 3), B("D6D0 CE"));
}

// ---------------------------------------------------------------------------
// UrlEncode

TEST(UrlEncodeTest, EscapesAsConfigured) {
  struct Case {
    std::string text;
    bool keep, utf8;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", false, false, ""},
      {"", true, true, ""},
      {"aZ09-.", true, false, "aZ09-."},
      {"_~/ *", true, false, "%5F%7E%2F%20%2A"},
      {"ab", false, false, "%61%62"},
      {"\n", true, false, "%0A"},
      {"\r\n", false, false, "%0D%0A"},
      {B("D6D0"), true, true, "%E4%B8%AD"},
      {B("D6D0"), true, false, "%D6%D0"},
      {"a " + B("D6D0"), false, true, "%61%20%E4%B8%AD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.text, c.keep, c.utf8), c.expected)
        << Hex(c.text) << " " << c.keep << c.utf8;
  }
}

// ---------------------------------------------------------------------------
// Conversions
//
// The GBK table is glibc's (CP936 is an alias of its GBK module). Compared
// with Python 3.11's "gbk"/"cp936" codec (the same codec there) over every
// single high byte, every lead/trail pair and every BMP code point, the two
// tables differ in one place only: glibc maps the lone byte 0x80 to U+20AC
// (the euro sign, as code page 936 does) and U+20AC back to 0x80, Python
// rejects both. Both leave the user-defined areas AAA1-AFFE, F8A1-FEFE and
// A140-A7A0 unmapped, so they come out as "?". The error rules below are ours
// (Python's replace handler reports one byte at a time): an unmapped pair
// with a trail byte in 40-7E/80-FE is one character, one "?"; a lead byte
// whose next byte cannot be a trail byte is one "?" and that next byte is read
// again, so a line break after a broken character survives.

TEST(GbkToUtf8Test, EdgeBytes) {
  struct Case {
    const char* name;
    std::string gbk;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"ascii", "abc", "abc"},
      {"empty", "", ""},
      {"中文", B("D6D0 CEC4"), B("E4B8AD E69687")},
      {"full-width space", B("A1A1"), B("E38080")},
      {"丄 (lowest lead)", B("8141"), B("E4B884")},
      {"0x80 alone is the euro sign", B("80"), B("E282AC")},
      {"0x80 then a letter", B("80 41"), B("E282AC 41")},
      {"0xFF is never a lead", B("FF"), "?"},
      {"0xFF before a character", B("FF D6D0"), "?" + B("E4B8AD")},
      {"user-defined area AAA1", B("AAA1"), "?"},
      {"user-defined area AFFE", B("AFFE"), "?"},
      {"user-defined area F8A1", B("F8A1"), "?"},
      {"user-defined area FEFE", B("FEFE"), "?"},
      {"user-defined area A140", B("A140"), "?"},
      {"user-defined area A7A0", B("A7A0"), "?"},
      {"unmapped pair with a letter as trail", B("FE50") + "x", "?x"},
      {"lead before a space", B("8120"), "? "},
      {"lead before a line break", B("D6") + "\n", "?\n"},
      {"lead before DEL", B("817F"), "?" + B("7F")},
      {"lead before FF", B("81FF"), "??"},
      {"lone lead at the end", "a" + B("D6"), "a?"},
      {"lone lead between characters", B("D6D0 D6 0A CEC4"), B("E4B8AD") + "?\n" + B("E69687")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(GbkToUtf8(c.gbk)), Hex(c.utf8)) << c.name;
  }
}

TEST(Utf8ToGbkTest, InvalidAndUnmappableBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string gbk;
  };
  const std::vector<Case> cases = {
      {"ascii", "abc", "abc"},
      {"中文", B("E4B8AD E69687"), B("D6D0 CEC4")},
      {"euro sign", B("E282AC"), B("80")},
      {"ñ is not in GBK", B("C3B1"), "?"},
      {"one ? per character outside the BMP", B("F09F9880") + "a", "?a"},
      {"lone continuation byte", B("80") + "a", "?a"},
      {"truncated sequence at the end", "a" + B("E4B8"), "a?"},
      {"truncated sequence before a letter", B("E4B8") + "a", "?a"},
      {"overlong encoding", B("C0AF"), "??"},
      {"encoded surrogate", B("EDA080"), "???"},
      {"beyond U+10FFFF", B("F4908080"), "????"},
      {"FE and FF", B("FEFF"), "??"},
      {"combining mark is not composed here", "e" + B("CC81"), "e?"},
      {"zero byte passes through", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Utf8ToGbk(c.utf8)), Hex(c.gbk)) << c.name;
  }
}

TEST(Utf8BytesToGbkTest, ComposesAndStopsAtZero) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string gbk;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"e + acute is é", "e" + B("CC81"), B("A8A6")},
      {"precomposed é stays", B("C3A9"), B("A8A6")},
      {"u + diaeresis + macron is ǖ", "u" + B("CC88 CC84"), B("A8B5")},
      {"ü + macron is ǖ", B("C3BC CC84"), B("A8B5")},
      {"か + voiced mark is が", B("E3818B E38299"), B("A4AC")},
      {"ハ + semi-voiced mark is パ", B("E3838F E3829A"), B("A5D1")},
      {"Cyrillic е + diaeresis is ё", B("D0B5 CC88"), B("A7D7")},
      {"= + long solidus is ≠", "=" + B("CCB8"), B("A1D9")},
      {"n + tilde has no GBK form: base kept, mark is ?", "n" + B("CC83"), "n?"},
      {"ë is not in GBK: base kept, mark is ?", "e" + B("CC88"), "e?"},
      {"mark that does not compose stops composing", "e" + B("CC83 CC81"), "e??"},
      {"mark alone", B("CC81"), "?"},
      {"composition inside a longer text", "caf" + B("65CC81") + "!", "caf" + B("A8A6") + "!"},
      {"stops at the first zero", std::string("ab\0cd", 5), "ab"},
      {"zero right after a character", B("E4B8AD 00 E69687"), B("D6D0")},
      {"zero after an invalid byte", B("C3 00") + "x", "?"},
      {"zero before a mark", std::string("a\0", 2) + B("CC81") + "b", "a"},
      {"invalid bytes still give ?", B("FF") + "a", "?a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Utf8BytesToGbk(c.bytes)), Hex(c.gbk)) << c.name;
  }
}

TEST(ConversionTest, EveryMappedGbkCharacterRoundTrips) {
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = GbkToUtf8(gbk);
      if (utf8 == "?") continue;
      ++mapped;
      ASSERT_EQ(Hex(Utf8ToGbk(utf8)), Hex(gbk)) << "via " << Hex(utf8);
      ASSERT_EQ(Hex(Utf8BytesToGbk(utf8)), Hex(gbk)) << "via " << Hex(utf8);
      const std::string utf16 = GbkToUtf16Bytes(gbk, true);
      ASSERT_EQ(utf16.size(), 2u);
      // UTF-16 and UTF-8 agree on the code point (all of GBK is in the BMP).
      const unsigned cp =
          static_cast<unsigned char>(utf16[0]) | static_cast<unsigned char>(utf16[1]) << 8;
      ASSERT_EQ(utf8.size(), cp < 0x800 ? 2u : 3u);
    }
  }
  // The two-byte characters of glibc's GBK table (user-defined areas not
  // included); a table that failed to load partly would show here.
  EXPECT_EQ(mapped, 21791);
}

TEST(GbkToUtf16BytesTest, TerminatorAndEdgeBytes) {
  EXPECT_EQ(Hex(GbkToUtf16Bytes("A")), "41 00 00 00");
  EXPECT_EQ(Hex(GbkToUtf16Bytes("A", true)), "41 00");
  EXPECT_EQ(GbkToUtf16Bytes(""), "");
  EXPECT_EQ(GbkToUtf16Bytes("", true), "");
  EXPECT_EQ(Hex(GbkToUtf16Bytes(B("D6D0 41"), true)), "2D 4E 41 00");
  EXPECT_EQ(Hex(GbkToUtf16Bytes(B("80 AAA1 D6"), true)), "AC 20 3F 00 3F 00");
}

TEST(ConversionTest, LargeInputIsConvertedWhole) {
  // A big mixed text with broken bytes scattered in: nothing may be cut off.
  std::string gbk;
  std::string utf8;
  for (int k = 0; k < 50000; ++k) {
    gbk += B("D6D0") + "a" + B("FF") + B("80");
    utf8 += B("E4B8AD") + "a?" + B("E282AC");
  }
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  const std::string back = Utf8BytesToGbk(utf8);
  EXPECT_EQ(back.size(), gbk.size());
  EXPECT_EQ(back.substr(back.size() - 5), B("D6D0") + "a?" + B("80"));
}

// ---------------------------------------------------------------------------
// Md5Hex

TEST(Md5HexTest, DigestForms) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("abc", false, true), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Md5Hex("abc", false, false, true), "3cd24fb0d6963f7d");
  EXPECT_EQ(Md5Hex("abc", false, true, true), "3CD24FB0D6963F7D");
  EXPECT_EQ(Md5Hex(B("D6D0")), "5301da37e5ffca1823a5cef67488d4bf");
  EXPECT_EQ(Md5Hex(B("D6D0"), true), "aed1dfbc31703955e64806b799b67645");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog", false, true),
            "9E107D9D372BB6826BD81D3542A419D6");
}

// ---------------------------------------------------------------------------
// TextBetween

TEST(TextBetweenTest, CutsBetweenMarkers) {
  const std::string quote = Gbk("#引号");
  ASSERT_EQ(quote, "#" + B("D2FD BAC5"));
  struct Case {
    const char* name;
    std::string text, start, end;
    int from;
    bool fold;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", R"({"translation":["Hello"],"x":1})", R"("translation":[")", R"("])", 1, false,
       "Hello"},
      {"quote marker", R"({"translation":["Hello"],"x":1})", "#引号translation#引号:[#引号",
       "#引号]", 1, false, "Hello"},
      {"start missing", "abc", "<x>", "</x>", 1, false, ""},
      {"end missing", "<x>abc", "<x>", "</x>", 1, false, ""},
      {"end only before start", "</x>abc<x>def", "<x>", "</x>", 1, false, ""},
      {"markers touch", "<x></x>", "<x>", "</x>", 1, false, ""},
      {"first start, first end after it", "<x>a</x><x>b</x>", "<x>", "</x>", 1, false, "a"},
      {"not trimmed", "<x> a </x>", "<x>", "</x>", 1, false, " a "},
      {"from skips the first", "<x>a</x><x>b</x>", "<x>", "</x>", 2, false, "b"},
      {"case folded", "<X>a</X>", "<x>", "</x>", 1, true, "a"},
      {"case kept", "<X>a</X>", "<x>", "</x>", 1, false, ""},
      {"marker text inside a character is not a marker", B("8141") + "x=1A", "A", "1", 1, false,
       ""},
      {"Chinese markers", Gbk("【结果】你好【完】"), "【结果】", "【完】", 1, false, Gbk("你好")},
  };
  for (const auto& c : cases) {
    // Markers in the table are UTF-8 where they hold Chinese placeholders.
    EXPECT_EQ(TextBetween(c.text, Gbk(c.start), Gbk(c.end), c.from, c.fold), c.expected) << c.name;
  }
  // The marker written with #引号 finds the same place as real quotes.
  const std::string body = R"(k="v1" m="v2" n="v3")";
  EXPECT_EQ(TextBetween(body, "m=" + quote, quote), "v2");
  EXPECT_EQ(TextBetween(body, quote + " n=" + quote, quote), TextBetween(body, "\" n=\"", "\""));
  EXPECT_EQ(TextBetween(body, quote + " n=" + quote, quote), "v3");
  // Every occurrence is replaced, and a marker of only placeholders works.
  EXPECT_EQ(TextBetween(body, quote + quote, "x"), "");
  EXPECT_EQ(TextBetween(R"(a""b)", quote + quote, "b"), "");
  EXPECT_EQ(TextBetween(R"(a""xb)", quote + quote, "b"), "x");
}

}  // namespace
}  // namespace ombrix
