// Regular-expression matching over GBK text.
// Named regexmatcher.h, not regex.h: this folder is on the include path of
// everything that links ombrix_support, and <regex.h> is a system header.
//
// One instance holds the outcome of its last Search. Patterns use PCRE2
// syntax in UTF mode (both pattern and subject are converted from GBK), with
// \uHHHH accepted for a character as script patterns write it. '.' does not
// match a line break; CR, LF and CRLF all end a line for the anchors.
// An instance belongs to one thread; create one per worker.
#pragma once

#include <string_view>

namespace ombrix {

class RegexMatcher {
 public:
  RegexMatcher() = default;
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;

  // Runs `pattern` over `subject`, replacing what the previous run left.
  // Defaults: ignore case, ^ and $ match at every line break, find every
  // match (not just the first). With `quoteMarker`, each "#引号" in the
  // pattern stands for a double quote. True when the run produced a match
  // collection, even an empty one; false for an invalid pattern or a failed
  // run, after which MatchCount is 0.
  bool Search(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
              bool multiline = true, bool global = true, bool quoteMarker = false);

  // Number of matches of the last Search; 0 before the first.
  int MatchCount() const { return matchCount_; }

 private:
  int matchCount_ = 0;
};

}  // namespace ombrix
