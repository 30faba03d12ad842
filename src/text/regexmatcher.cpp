#include "text/regexmatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "text/text.h"

namespace ombrix {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Length of the UTF-8 character starting with `lead`.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

bool RegexMatcher::Search(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiline, bool global, bool quoteMarker) {
  matchCount_ = 0;

  const std::string pattern8 =
      GbkToUtf8(quoteMarker ? ReplaceQuoteMarkers(pattern) : std::string(pattern));
  const std::string subject8 = GbkToUtf8(subject);

  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) return false;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);

  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;

  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern8.data()), pattern8.size(), options, &error,
                    &errorOffset, context.get()));
  if (!code) return false;

  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!data) return false;

  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject8.data());
  const size_t n = subject8.size();
  int count = 0;
  PCRE2_SIZE offset = 0;
  uint32_t matchOptions = 0;
  for (;;) {
    // GbkToUtf8 only ever writes valid UTF-8, and checking it again on every
    // call would make counting many matches quadratic.
    const int rc = pcre2_match(code.get(), s, n, offset, matchOptions | PCRE2_NO_UTF_CHECK,
                               data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (matchOptions == 0) break;
      // An empty match was just found here and no non-empty one starts at
      // the same place: step over one character (a CRLF counts as one).
      if (offset >= n) break;
      size_t step = Utf8Length(s[offset]);
      if (s[offset] == '\r' && offset + 1 < n && s[offset + 1] == '\n') step = 2;
      offset += step;
      matchOptions = 0;
      continue;
    }
    if (rc < 0) return false;  // limits exceeded or similar: the run failed
    ++count;
    if (!global) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    if (ov[1] < ov[0]) break;  // \K games can end a match before its start
    offset = ov[1];
    // After an empty match, look for a non-empty one at the same place
    // before moving on, so that "a*" over "baaa" finds "", "aaa", "".
    matchOptions = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    if (ov[0] == ov[1] && offset >= n) break;
  }
  matchCount_ = count;
  return true;
}

}  // namespace ombrix
