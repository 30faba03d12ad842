// The regular-expression wrapper: any pattern over any text must end with a
// sane count; literal patterns count like a plain search, the empty pattern
// and "^" like counting characters and lines, "[。]" like counting "。", and
// the quote marker and the global flag change only what they say.
#include <string>

#include "fuzz_kit.h"
#include "text/regexmatcher.h"
#include "text/text.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

// Non-overlapping occurrences, left to right.
int Occurrences(std::string_view text, std::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// Characters of UTF-8 text, a CRLF counting as one (a line end as PCRE2 sees it).
int Characters(std::string_view utf8) {
  int count = 0;
  for (size_t i = 0; i < utf8.size(); ++count) {
    if (utf8.compare(i, 2, "\r\n") == 0) {
      i += 2;
      continue;
    }
    const auto lead = static_cast<unsigned char>(utf8[i]);
    i += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return count;
}

// Line ends (CR, LF or CRLF) with something after them.
int InnerLineEnds(std::string_view text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    if (text.compare(i, 2, "\r\n") == 0) ++i;
    if (i + 1 < text.size()) ++count;
  }
  return count;
}

struct Run {
  bool ok;
  int count;
};

Run Search(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiline,
           bool global, bool quoteMarker) {
  RegexMatcher matcher;
  const bool ok = matcher.Search(pattern, subject, caseSensitive, multiline, global, quoteMarker);
  return {ok, matcher.MatchCount()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool caseSensitive = flags & 1, multiline = flags & 2, quoteMarker = flags & 4;
  const std::string_view pattern = in.Text();
  const std::string_view subject = in.Text();

  // Any pattern: a count only when the run succeeded; the first match only
  // when not global.
  RegexMatcher matcher;
  const bool allOk = matcher.Search(pattern, subject, caseSensitive, multiline, true, quoteMarker);
  const Run all{allOk, matcher.MatchCount()};
  FUZZ_CHECK(all.count >= 0 && (all.ok || all.count == 0));
  const Run first = Search(pattern, subject, caseSensitive, multiline, false, quoteMarker);
  if (all.ok && first.ok) FUZZ_CHECK(first.count == (all.count > 0 ? 1 : 0));
  if (quoteMarker) {
    const Run replaced =
        Search(ReplaceQuoteMarkers(pattern), subject, caseSensitive, multiline, true, false);
    FUZZ_CHECK(replaced.ok == all.ok && replaced.count == all.count);
  }
  // The same matcher again: each Search replaces what the last one left.
  matcher.Search("[\xA1\xA3]", subject);  // "[。]"
  const std::string text = GbkToUtf8(subject);
  FUZZ_CHECK_EQ(matcher.MatchCount(), Occurrences(text, "\xE3\x80\x82"));

  // A literal, case kept: a plain search of the same text.
  const std::string literal = GbkToUtf8(pattern);
  // (A pattern ending in a lead byte would take the "\" of "\E" as its second byte.)
  const bool whole = GbkToUtf8(std::string(pattern) + "\\E") == literal + "\\E";
  if (whole && !literal.empty() && literal.find("\\E") == std::string::npos &&
      literal.back() != '\\') {
    const Run found =
        Search("\\Q" + std::string(pattern) + "\\E", subject, true, multiline, true, false);
    FUZZ_CHECK(found.ok);
    FUZZ_CHECK_EQ(found.count, Occurrences(text, literal));
  }
  // The empty pattern matches before every character and at the end.
  const Run empty = Search("", subject, caseSensitive, multiline, true, false);
  FUZZ_CHECK(empty.ok);
  FUZZ_CHECK_EQ(empty.count, Characters(text) + 1);
  // "^" at the start and after every line end that something follows.
  const Run starts = Search("^", subject, caseSensitive, true, true, false);
  FUZZ_CHECK(starts.ok);
  FUZZ_CHECK_EQ(starts.count, 1 + InnerLineEnds(text));
  return 0;
}
