// Sentence cutting, sentence and speech file names, save-name checks, what
// of a text can be spoken and the bytes each offered encoding sends, the
// header of the speech file written piece by piece, and the session
// parameters of the window's settings.
#include "tts/tts_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>

#include "sound/speech_service.h"
#include "text/text.h"
#include "tts/tts_runner.h"

namespace ombrix {
namespace {

using ::testing::ElementsAreArray;

// Converts each UTF-8 literal to GBK, so the expected sentences compare byte for byte with what
// CutSentences returns for GBK input.
std::vector<std::string> Gbks(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8) out.push_back(Gbk(s));
  return out;
}

TEST(CutSentencesTest, CutsAtEverySentenceEndAndLineBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"no mark: one sentence with the mark added", Gbk("今天天气很好"), Gbks({"今天天气很好。"})},
      {"a closing mark is not spoken again on its own", Gbk("你好。"), Gbks({"你好。"})},
      {"a repeated sentence does not change the cutting", Gbk("甲。乙。甲。丙"),
       Gbks({"甲。", "乙。", "甲。", "丙。"})},
      {"four sentences, the third repeating the first", Gbk("春天来了。花开了。春天来了。鸟叫了。"),
       Gbks({"春天来了。", "花开了。", "春天来了。", "鸟叫了。"})},
      {"every Chinese sentence end", Gbk("你好！他好？是的……对．好"),
       Gbks({"你好！", "他好？", "是的……", "对．", "好。"})},
      {"marks and closing quotes stay with their sentence", Gbk("他说：“走吧！？”我们走了。。好"),
       Gbks({"他说：“走吧！？”", "我们走了。。", "好。"})},
      {"a semicolon and a comma are no sentence end", Gbk("一；二，三"), Gbks({"一；二，三。"})},
      {"English full stops, not inside numbers or names",
       "It works. Really? Yes! Pi is 3.14 here... e.g. a.b",
       {"It works.", " Really?", " Yes!", " Pi is 3.14 here...", " e.g.", " a.b" + Gbk("。")}},
      {"an English sentence that ends the text keeps its own stop", "Done.", {"Done."}},
      {"line breaks, blank lines staying with the line before",
       Gbk("第一行\n第二行\r\n\r\n  \n第三行\rLast line"),
       Gbks({"第一行\n", "第二行\r\n\r\n  \n", "第三行\r", "Last line。"})},
      {"marks before the first words go with them", Gbk("……“你好"), Gbks({"……“你好。"})},
      {"nothing but marks and blanks: nothing to speak", Gbk("，。！？……\n “”"), {}},
      {"the empty text", "", {}},
      {"a lone mark", Gbk("。"), {}},
      // "啊！" is B0A1 A3A1: the bytes A1 A3 of "。" straddle two characters.
      {"the bytes of a mark across two characters are no mark", Gbk("啊！好啊"),
       Gbks({"啊！", "好啊。"})},
  };
  // ElementsAreArray checks both count and order, so an extra empty sentence, a merged pair or a
  // lost repeat each fails the case.
  for (const Case& c : cases)
    EXPECT_THAT(CutSentences(c.text), ElementsAreArray(c.sentences)) << c.name;
}

// Builds long texts by plain repetition, so each case can cross the 100-byte longest sentence at a
// byte count known in advance.
std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CutSentencesTest, ALongSentenceIsCutAtACommaElseABlankElseItsLength) {
  // Clauses of 20 bytes: five fit the longest sentence (100 bytes).
  const std::string clause = Gbk("春风吹绿了江南的岸，");
  // Five of these make 95 bytes, so the cut falls after the fifth comma at byte 94; the trailing
  // blank opens the next sentence, as the expected " " + ... shows.
  const std::string english = "The river runs on, ";  // 19 bytes
  const std::string word = "words ";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> sentences;
  };
  // Worked numbers: twelve 20-byte clauses are 240 bytes, giving 100, 100 and 40 bytes plus the
  // added "。". Thirty 6-byte words give 96 bytes (16 words) before the next blank would pass 100.
  // One "a" plus 49 two-byte characters is 99 bytes, since a 50th would make 101 and a character
  // is never split. 49 "好" plus four commas is 106 bytes, yet it stays one sentence because a cut
  // there would leave only marks.
  const Case cases[] = {
      {"after the last comma that fits",
       Repeated(clause, 12),
       {Repeated(clause, 5), Repeated(clause, 5), Repeated(clause, 2) + Gbk("。")}},
      {"English commas",
       Repeated(english, 7) + "end.",
       {Repeated(english, 5).substr(0, 5 * 19 - 1), " " + Repeated(english, 2) + "end."}},
      {"without a comma, after the last blank",
       Repeated(word, 30),
       {Repeated(word, 16), Repeated(word, 14) + Gbk("。")}},
      {"without either, at the length, whole characters only",
       "a" + Repeated(Gbk("没"), 120),
       {"a" + Repeated(Gbk("没"), 49), Repeated(Gbk("没"), 50),
        Repeated(Gbk("没"), 21) + Gbk("。")}},
      {"a cut leaving only marks keeps them",
       Repeated(Gbk("好"), 49) + Gbk("，，，，"),
       {Repeated(Gbk("好"), 49) + Gbk("，，，，。")}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(CutSentences(c.text), ElementsAreArray(c.sentences)) << c.name;
}

// Each text is large enough that the 2-second bound catches cutting work that grows badly with
// length, whatever kind of break the text offers.
TEST(CutSentencesTest, ALongTextOfAnyKindIsCutQuicklyIntoShortSentences) {
  // Texts of some 20,000 characters without a single "。".
  const std::string clause = Gbk("我们一起去公园散步吧");
  const struct {
    const char* name;
    std::string text;
  } kinds[] = {
      {"only commas", Repeated(clause + Gbk("，"), 1800)},
      {"only exclamation and question marks",
       Repeated(clause + Gbk("！") + clause + Gbk("？"), 900)},
      {"only line breaks", Repeated(clause + "\n", 1800)},
      {"English full stops", Repeated("We walked to the park. ", 870)},
      {"no marks at all", Repeated(clause, 2000)},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto started = std::chrono::steady_clock::now();
    const auto sentences = CutSentences(kind.text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_GT(sentences.size(), 100u);
    std::string joined;
    for (const std::string& s : sentences) {
      // The extra 2 bytes allow for the GBK "。" added to a sentence without an end.
      EXPECT_LE(s.size(), 100u + 2) << "at most the longest sentence and the added mark";
      joined += s;
    }
    // Only the prefix is compared, because the final sentence may carry an added "。" past the
    // original text's end.
    EXPECT_EQ(joined.substr(0, kind.text.size()), kind.text) << "nothing lost, nothing moved";
  }
}

// Sentence files are bare numbers inside the folder; the speech file always gets ".wav" appended,
// even when the name already holds a dot.
TEST(TtsFileNamesTest, SentenceFilesAreNumberedWithoutExtension) {
  EXPECT_EQ(SentenceFilePath("/run/缓存/下载", 1), "/run/缓存/下载/1");
  EXPECT_EQ(SentenceFilePath("/run/缓存/下载", 120), "/run/缓存/下载/120");
  EXPECT_EQ(SpeechFilePath("/run/音频", Gbk("音频文件")), "/run/音频/音频文件.wav");
  EXPECT_EQ(SpeechFilePath("/run/音频", "a b.c"), "/run/音频/a b.c.wav");
}

// Builds a name of n GBK "字" characters, two bytes each.
std::string ChineseName(int characters) {
  std::string name;
  for (int i = 0; i < characters; ++i) name += Gbk("字");
  return name;
}

TEST(TtsFileNamesTest, SaveNamesThatCannotBeUsed) {
  struct Case {
    std::string name;
    SaveNameProblem problem;
  };
  // The "a" cases put the limit between 245 and 246 bytes; the Chinese cases show it counts UTF-8
  // bytes, since 82 characters are only 164 bytes in GBK but 246 in UTF-8.
  const Case cases[] = {
      {Gbk("音频文件"), SaveNameProblem::None},
      {"..", SaveNameProblem::None},  // becomes "...wav", inside the folder
      {Gbk("第一章 开始"), SaveNameProblem::None},
      {"", SaveNameProblem::Empty},
      {"../../home/x", SaveNameProblem::Separator},
      {Gbk("一/二"), SaveNameProblem::Separator},
      {std::string(245, 'a'), SaveNameProblem::None},
      {std::string(246, 'a'), SaveNameProblem::TooLong},
      {ChineseName(81), SaveNameProblem::None},     // 243 bytes in UTF-8
      {ChineseName(82), SaveNameProblem::TooLong},  // 246 bytes in UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSaveName(c.name), c.problem) << GbkToUtf8(c.name);
}

// Each character with no GBK form becomes one underscore, so the result always converts to GBK and
// then passes CheckSaveName.
TEST(TtsSpeechTextTest, CharactersWithoutAGbkFormLeaveTheNameAsUnderscores) {
  struct Case {
    const char* typed;
    const char* used;
  };
  const Case cases[] = {
      {"音频文件", "音频文件"},
      {"音频😀", "音频_"},
      {"𠮷野家的歌", "_野家的歌"},  // a CJK character beyond GBK
      {"a?b", "a?b"},               // a typed "?" is the user's own
      {"😀😀", "__"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeSaveName(c.typed), c.used) << c.typed;
    EXPECT_EQ(CheckSaveName(Gbk(SafeSaveName(c.typed))), SaveNameProblem::None) << c.typed;
  }
}

// SpeakableText returns GBK text without the characters the chosen encoding cannot carry; leftOut
// lists each such character once, so the two "😀" in the second case appear there only once.
TEST(TtsSpeechTextTest, WhatCannotBeSpokenIsLeftOutAndNamedOnce) {
  struct Case {
    const char* typed;
    const char* encoding;
    const char* spoken;
    const char* leftOut;
  };
  const Case cases[] = {
      {"你好。世界", "GB2312", "你好。世界", ""},
      {"你好😀世界😀𠮷。", "GBK", "你好世界。", "😀𠮷"},
      {"你好😀", "UTF8", "你好", "😀"},
      // BIG5 holds traditional characters only.
      {"我在大山上看日出", "BIG5", "我在大山上看日出", ""},
      {"欢迎使用。歡迎使用", "BIG5", "迎使用。歡迎使用", "欢"},
      {"😀", "GB18030", "", "😀"},
  };
  for (const Case& c : cases) {
    std::string leftOut;
    EXPECT_EQ(GbkToUtf8(SpeakableText(c.typed, c.encoding, &leftOut)), c.spoken) << c.typed;
    EXPECT_EQ(leftOut, c.leftOut) << c.typed;
  }
}

// What the engine reads back from the bytes it is handed, decoded as the
// encoding the session names.
std::string Decoded(const std::string& bytes, const char* encoding) {
  // Maps the session's encoding names to iconv names; GB2312 is decoded as GBK, its superset.
  const std::string from = std::string(encoding) == "UNICODE"  ? "UTF-16LE"
                           : std::string(encoding) == "UTF8"   ? "UTF-8"
                           : std::string(encoding) == "GB2312" ? "GBK"
                                                               : encoding;
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  // Four output bytes per input byte plus slack leaves room for UTF-8 output from any of the
  // offered encodings.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  // A conversion that stops on bad input yields "(invalid)", so the test shows a plain mismatch
  // rather than part of the text.
  const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return ok ? out.substr(0, out.size() - outLeft) : "(invalid)";
}

// The typed text mixes characters that BIG5 also holds with ASCII, so every offered encoding must
// carry it whole and decode back to it unchanged.
TEST(TtsSpeechTextTest, EveryOfferedEncodingCarriesTheTypedText) {
  const std::string typed = "我在大山上看日出。Go!";
  for (const char* encoding : {"GB2312", "GBK", "BIG5", "UNICODE", "GB18030", "UTF8"}) {
    const std::string bytes = EncodeForSpeech(Gbk(typed), encoding);
    EXPECT_EQ(Decoded(bytes, encoding), typed) << encoding;
  }
  // For GBK the text is already in its target form, so the bytes must come back unchanged.
  EXPECT_EQ(EncodeForSpeech(Gbk("你好"), "GBK"), Gbk("你好")) << "GBK text goes as it is";
}

// Sizes include zero and an odd count, so the 44-byte header written ahead must match the
// service's header in every length field.
TEST(TtsFileNamesTest, HeaderWrittenAheadMatchesTheServiceHeader) {
  for (const std::size_t n : {0u, 1u, 32000u, 123457u}) {
    const std::string pcm(n, '\x11');
    EXPECT_EQ(WavHeaderFor(static_cast<std::uint32_t>(n)),
              SpeechService::AddWavHeader(pcm).substr(0, 44))
        << n;
  }
}

// Keys with no value are still listed with an empty right side, in a fixed order, so the string
// can be compared whole.
TEST(TtsSettingsTest, InitialSettingsGiveTheWindowsParameterString) {
  SynthesisParams params = MakeSynthesisParams(TtsSettings{});
  EXPECT_EQ(SynthesisParamString(params),
            "engine_type=,voice_name=xiaoyan,speed=50,volume=50,pitch=50,"
            "tts_res_path=fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024,rdn=,rcn=,"
            "text_encoding=GB2312,sample_rate=,background_sound=,aue=,ttp=,"
            "speed_increase=1,effect=");
}

// Voice index 16 gives "john" and an empty pitch gives "pitch="; every other key, the resource
// path included, is the same as in the initial settings.
TEST(TtsSettingsTest, EachSettingReachesOnlyItsOwnKey) {
  TtsSettings settings;
  settings.voiceIndex = 16;
  settings.speed = "70";
  settings.volume = "100";
  settings.pitch = "";
  settings.encoding = "UTF8";
  SynthesisParams params = MakeSynthesisParams(settings);
  EXPECT_EQ(SynthesisParamString(params),
            "engine_type=,voice_name=john,speed=70,volume=100,pitch=,"
            "tts_res_path=fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024,rdn=,rcn=,"
            "text_encoding=UTF8,sample_rate=,background_sound=,aue=,ttp=,"
            "speed_increase=1,effect=");
}

}  // namespace
}  // namespace ombrix
