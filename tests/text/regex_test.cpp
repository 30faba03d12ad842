// Regular-expression matching over GBK text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/regexmatcher.h"
#include "text/text.h"

namespace ombrix {
namespace {

// One table row. found is what Search returns, and count is MatchCount afterwards. Flags left
// unset default to ignore-case, multiline and global.
struct Case {
  const char* name;
  std::string pattern;  // UTF-8 here, GBK when handed over
  std::string subject;  // likewise
  bool caseSensitive = false;
  bool multiline = true;
  bool global = true;
  bool quoteMarker = false;
  bool found = true;
  int count = 0;
};

TEST(RegexMatcherTest, FlagsAndCounts) {
  // Empty matches count too, and each one advances by a whole character. "x*" over 中ab gives four:
  // before each of the three characters and at the end. "a*" over "baaa" gives three: an empty
  // match before b, "aaa", and an empty match at the end. The quote marker matches a double quote
  // only when quoteMarker is true; otherwise it is literal text. A pattern that does not compile
  // gives false and a count of 0.
  const std::vector<Case> cases = {
      {"three sentence ends", "[。]", "今天天气很好。我们去公园。好的。", false, true, true, false,
       true, 3},
      {"no sentence end: a collection of zero", "[。]", "今天天气很好", false, true, true, false,
       true, 0},
      {"empty subject", "[。]", "", false, true, true, false, true, 0},
      {"ignores case by default", "abc", "ABC abc AbC", false, true, true, false, true, 3},
      {"case-sensitive when asked", "abc", "ABC abc AbC", true, true, true, false, true, 1},
      {"case folding beyond ASCII", "д", "Д", false, true, true, false, true, 1},
      {"anchors at every line by default", "^x", "x1\nx2\r\nx3\rx4", false, true, true, false, true,
       4},
      {"end anchor before CRLF", "\\d$", "x1\r\nx2\r\nx3", false, true, true, false, true, 3},
      {"anchors at the text only without multiline", "^x", "x1\nx2\nx3", false, false, true, false,
       true, 1},
      {"dot stops at a line break", "a.b", "a\nb a-b", false, true, true, false, true, 1},
      {"first match only without global", "[。]", "一。二。三。", false, true, false, false, true,
       1},
      {"not global and no match", "z", "abc", false, true, false, false, true, 0},
      {"empty matches advance one character", "x*", "中ab", false, true, true, false, true, 4},
      {"empty and non-empty matches interleave", "a*", "baaa", false, true, true, false, true, 3},
      {"\\u escape names a character", "\\u3002", "一。二。", false, true, true, false, true, 2},
      {"Chinese character class", "[你我他]", "你好我好他也好", false, true, true, false, true, 3},
      {"quote marker replaced when asked", "#引号[^#引号]*#引号", R"(a "b" c "d")", false, true,
       true, true, true, 2},
      {"quote marker kept when not asked", "#引号", R"(x"#引号y#引号)", false, true, true, false,
       true, 2},
      {"quote marker not asked: no quotes matched", "#引号[^#引号]*#引号", R"(a "b" c "d")", false,
       true, true, false, true, 0},
      {"invalid pattern", "([a-", "abc", false, true, true, false, false, 0},
      {"invalid quantifier", "*a", "aaa", false, true, true, false, false, 0},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh matcher, so no count carries over from the previous row.
    RegexMatcher matcher;
    EXPECT_EQ(matcher.Search(Gbk(c.pattern), Gbk(c.subject), c.caseSensitive, c.multiline, c.global,
                             c.quoteMarker),
              c.found)
        << c.name;
    EXPECT_EQ(matcher.MatchCount(), c.count) << c.name;
  }
}

TEST(RegexMatcherTest, DefaultsIgnoreCaseAnchorLinesAndFindAll) {
  RegexMatcher matcher;
  // Only pattern and subject are passed. Under the default flags, "AB" and "ab" at line starts
  // both match, while "xab" does not, because its "ab" is not at a line start.
  ASSERT_TRUE(matcher.Search("^ab", "AB\nab\nxab"));
  EXPECT_EQ(matcher.MatchCount(), 2);
}

TEST(RegexMatcherTest, EachSearchReplacesTheLastOne) {
  RegexMatcher matcher;
  EXPECT_EQ(matcher.MatchCount(), 0);
  ASSERT_TRUE(matcher.Search(Gbk("[。]"), Gbk("一。二。三。")));
  EXPECT_EQ(matcher.MatchCount(), 3);
  // A later search replaces the count from the earlier one instead of adding to it.
  ASSERT_TRUE(matcher.Search("b", "abc"));
  EXPECT_EQ(matcher.MatchCount(), 1);
  // A pattern that fails to compile resets the count to 0 rather than keeping the previous 1.
  EXPECT_FALSE(matcher.Search("(", "((("));
  EXPECT_EQ(matcher.MatchCount(), 0);
  ASSERT_TRUE(matcher.Search("c", "ccc"));
  EXPECT_EQ(matcher.MatchCount(), 3);
}

TEST(RegexMatcherTest, MatchesWholeCharactersOfGbkText) {
  // In GBK, 丄 is 81 41: its second byte is no letter A to a pattern.
  RegexMatcher matcher;
  // The third argument makes the search case-sensitive. Only byte alignment then keeps "A" from
  // matching the trail byte.
  ASSERT_TRUE(matcher.Search("A", std::string("\x81\x41", 2), true));
  EXPECT_EQ(matcher.MatchCount(), 0);
  // Broken GBK in the subject is read as "?" and never stops the run.
  ASSERT_TRUE(matcher.Search("\\?", std::string("a\xFF"
                                                "b\x81",
                                                4)));
  // Two matches: the invalid FF, and the lone lead byte at the very end.
  EXPECT_EQ(matcher.MatchCount(), 2);
}

TEST(RegexMatcherTest, LargeSubject) {
  std::string subject;
  // This gives 100000 sentences of GBK text. The count must not be capped or cut short on a large
  // subject.
  for (int k = 0; k < 100000; ++k) subject += Gbk("句子。");
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Search(Gbk("[。]"), subject));
  EXPECT_EQ(matcher.MatchCount(), 100000);
}

}  // namespace
}  // namespace ombrix
