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

std::vector<std::string> Gbks(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8) out.push_back(Gbk(s));
  return out;
}

TEST(CutSentencesTest, CutsAtEveryMarkAsTheWindowDoes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"no mark: one sentence with the mark added", Gbk("今天天气很好"), Gbks({"今天天气很好。"})},
      {"a closing mark gives a last sentence of the mark alone", Gbk("你好。"),
       Gbks({"你好。", "。"})},
      {"a repeated sentence does not change the cutting", Gbk("甲。乙。甲。丙"),
       Gbks({"甲。", "乙。", "甲。", "丙。"})},
      {"four sentences, the third repeating the first, then the mark alone",
       Gbk("春天来了。花开了。春天来了。鸟叫了。"),
       Gbks({"春天来了。", "花开了。", "春天来了。", "鸟叫了。", "。"})},
      {"the empty text is the mark alone", "", Gbks({"。"})},
      {"only a mark", Gbk("。"), Gbks({"。", "。"})},
      {"marks next to each other", Gbk("一。。二"), Gbks({"一。", "。", "二。"})},
      {"line breaks and Latin letters stay inside their sentence", Gbk("Line 1\r\n第二行。ok"),
       Gbks({"Line 1\r\n第二行。", "ok。"})},
      // "啊！" is B0A1 A3A1: the bytes A1 A3 of the mark straddle two characters.
      {"the bytes of a mark across two characters are no mark", Gbk("啊！好。"),
       Gbks({"啊！好。", "。"})},
  };
  for (const Case& c : cases)
    EXPECT_THAT(CutSentences(c.text), ElementsAreArray(c.sentences)) << c.name;
}

TEST(CutSentencesTest, ALongTextIsCutQuicklyAndCompletely) {
  std::string text;
  const std::string sentence = Gbk("这是一个用来测试的句子，里面没有别的东西。");
  while (text.size() + sentence.size() <= kMaxSpeechTextBytes) text += sentence;
  const auto started = std::chrono::steady_clock::now();
  const auto sentences = CutSentences(text);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_EQ(sentences.size(), text.size() / sentence.size() + 1);
  EXPECT_EQ(sentences.front(), sentence);
  EXPECT_EQ(sentences[sentences.size() - 2], sentence);
  EXPECT_EQ(sentences.back(), Gbk("。"));
}

TEST(TtsFileNamesTest, SentenceFilesAreNumberedWithoutExtension) {
  EXPECT_EQ(SentenceFilePath("/run/缓存/下载", 1), "/run/缓存/下载/1");
  EXPECT_EQ(SentenceFilePath("/run/缓存/下载", 120), "/run/缓存/下载/120");
  EXPECT_EQ(SpeechFilePath("/run/音频", Gbk("音频文件")), "/run/音频/音频文件.wav");
  EXPECT_EQ(SpeechFilePath("/run/音频", "a b.c"), "/run/音频/a b.c.wav");
}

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
  const std::string from = std::string(encoding) == "UNICODE"  ? "UTF-16LE"
                           : std::string(encoding) == "UTF8"   ? "UTF-8"
                           : std::string(encoding) == "GB2312" ? "GBK"
                                                               : encoding;
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return ok ? out.substr(0, out.size() - outLeft) : "(invalid)";
}

TEST(TtsSpeechTextTest, EveryOfferedEncodingCarriesTheTypedText) {
  const std::string typed = "我在大山上看日出。Go!";
  for (const char* encoding : {"GB2312", "GBK", "BIG5", "UNICODE", "GB18030", "UTF8"}) {
    const std::string bytes = EncodeForSpeech(Gbk(typed), encoding);
    EXPECT_EQ(Decoded(bytes, encoding), typed) << encoding;
  }
  EXPECT_EQ(EncodeForSpeech(Gbk("你好"), "GBK"), Gbk("你好")) << "GBK text goes as it is";
}

TEST(TtsFileNamesTest, HeaderWrittenAheadMatchesTheServiceHeader) {
  for (const std::size_t n : {0u, 1u, 32000u, 123457u}) {
    const std::string pcm(n, '\x11');
    EXPECT_EQ(WavHeaderFor(static_cast<std::uint32_t>(n)),
              SpeechService::AddWavHeader(pcm).substr(0, 44))
        << n;
  }
}

TEST(TtsSettingsTest, InitialSettingsGiveTheWindowsParameterString) {
  SynthesisParams params = MakeSynthesisParams(TtsSettings{});
  EXPECT_EQ(SynthesisParamString(params),
            "engine_type=,voice_name=xiaoyan,speed=50,volume=50,pitch=50,"
            "tts_res_path=fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024,rdn=,rcn=,"
            "text_encoding=GB2312,sample_rate=,background_sound=,aue=,ttp=,"
            "speed_increase=1,effect=");
}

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
