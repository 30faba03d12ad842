// What the Mandarin voices are handed to say, and what espeak-ng then says:
// its own phoneme output for each run, against the phonemes of the text a
// Chinese reader would say.
#include <espeak-ng/speak_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/speech/mandarin_text.h"

namespace ombrix::msc {
namespace {

TEST(ChineseReadingTest, NumbersAreReadAsAChineseReaderSaysThem) {
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      // percentages, decimals, signs
      {"3.5%", "百分之三点五"},
      {"增长了-3.5%", "增长了负百分之三点五"},
      {"０.５", "零点五"},
      {"零下-5℃", "零下负五摄氏度"},
      // dates: a year digit by digit, month and day as numbers
      {"2026年12月17日", "二零二六年十二月十七日"},
      {"2026-12-17", "二零二六年十二月十七日"},
      {"2026/1/5出发", "二零二六年一月五日出发"},
      {"２０２６年", "二零二六年"},
      {"3年", "三年"},
      // times and scores
      {"14:30开会", "十四点三十分开会"},
      {"08:05", "八点零五分"},
      {"8:00", "八点"},
      {"23:59:07", "二十三点五十九分零七秒"},
      {"比分3:2", "比分三比二"},
      // money
      {"¥12.50", "十二元五角"},
      {"￥3.05", "三元零五分"},
      {"$5.99", "五点九九美元"},
      {"1,234,567元", "一百二十三万四千五百六十七元"},
      // phone numbers digit by digit, 1 as 幺
      {"13800138000", "幺三八零零幺三八零零零"},
      {"１３８００１３８０００", "幺三八零零幺三八零零零"},
      {"010-12345678", "零幺零幺二三四五六七八"},
      {"400-800-1234", "四零零八零零幺二三四"},
      // counts with their zeros
      {"10", "十"},
      {"15个", "十五个"},
      {"105", "一百零五"},
      {"1005", "一千零五"},
      {"10500", "一万零五百"},
      {"2000", "两千"},
      {"100000001", "一亿零一"},
      {"123456789", "一亿二千三百四十五万六千七百八十九"},
      {"007", "零零七"},
      {"身份证110101199003074514", "身份证一一零一零一一九九零零三零七四五一四"},
      // ranges, fractions, versions, sums
      {"3-5天", "三到五天"},
      {"1/2", "二分之一"},
      {"版本1.2.3", "版本一点二点三"},
      {"1+1=2", "一加一等于二"},
      // nothing to change
      {"今天的天气很好。", "今天的天气很好。"},
      {"歡迎使用", "歡迎使用"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChineseReading(c.text), c.said) << c.text;
}

MATCHER_P2(RunIs, latin, text, "") { return arg.latin == latin && arg.text == text; }

TEST(MandarinRunsTest, LatinWordsGoToTheEnglishVoice) {
  using ::testing::ElementsAre;
  EXPECT_THAT(MandarinRuns("我用Linux系统"),
              ElementsAre(RunIs(false, "我用"), RunIs(true, "Linux"), RunIs(false, "系统")));
  // Numbers beside Chinese are read in Chinese, inside English in English.
  EXPECT_THAT(MandarinRuns("我有iPhone 15和MacBook Pro。"),
              ElementsAre(RunIs(false, "我有"), RunIs(true, "iPhone"), RunIs(false, " 十五和"),
                          RunIs(true, "MacBook Pro"), RunIs(false, "。")));
  EXPECT_THAT(MandarinRuns("He said: I have 3 cats. 好的"),
              ElementsAre(RunIs(true, "He said: I have 3 cats."), RunIs(false, " 好的")));
  EXPECT_THAT(MandarinRuns("Ça va, café! 你好"),
              ElementsAre(RunIs(true, "Ça va, café!"), RunIs(false, " 你好")));
  EXPECT_THAT(MandarinRuns("今天的天气很好"), ElementsAre(RunIs(false, "今天的天气很好")));
  EXPECT_THAT(MandarinRuns("  \n "), ElementsAre());
}

// espeak-ng's phonemes for `text` in `voice`, clause by clause.
std::string Phonemes(const std::string& voice, const std::string& text) {
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) return "<no voice " + voice + ">";
  std::string out;
  const void* cursor = text.c_str();
  while (cursor != nullptr) {
    const char* clause = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, 0);
    if (clause != nullptr) out += std::string(clause) + " ";
  }
  return out;
}

// What the engine's Mandarin voice says for `text`: the phonemes of each run
// in the voice the engine gives it.
std::string SaidByMandarinVoice(const std::string& text) {
  std::string out;
  for (const auto& run : MandarinRuns(text))
    out += Phonemes(run.latin ? "en-us" : "cmn-latn-pinyin", run.text);
  return out;
}

class MandarinPhonemesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GT(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT), 0);
  }
  static void TearDownTestSuite() { espeak_Terminate(); }
};

TEST_F(MandarinPhonemesTest, ChineseIsSaidWithMandarinPhonemes) {
  const struct {
    const char* text;
    const char* reference;  // what a Chinese reader says, in characters
  } cases[] = {
      {"今天的天气很好", "今天的天气很好"},
      {"欢迎使用文字转语音软件", "欢迎使用文字转语音软件"},
      {"歡迎使用繁體中文語音軟體", "欢迎使用繁体中文语音软体"},
      {"3.5%", "百分之三点五"},
      {"2026年12月17日", "二零二六年十二月十七日"},
      {"13800138000", "幺三八零零幺三八零零零"},
      {"14:30", "十四点三十分"},
  };
  for (const auto& c : cases) {
    const std::string said = SaidByMandarinVoice(c.text);
    // espeak-ng marks a switch to another language's phonemes with "(en)".
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("(en)"))) << c.text;
    EXPECT_EQ(said, Phonemes("cmn-latn-pinyin", c.reference)) << c.text;
    // Today's tone marks of Mandarin syllables (55, 35, 214, 51, or the
    // neutral 11/22), never English stress-only words.
    EXPECT_THAT(said, ::testing::ContainsRegex("(55|35|214|21|51)")) << c.text;
  }
  // The voice the engine left behind reads the word list as English-spelled
  // pinyin: the test tells the two apart.
  EXPECT_THAT(Phonemes("cmn", "今天的天气很好"), ::testing::HasSubstr("(en)"));
}

// Characters with several readings take the one the word asks for.
TEST_F(MandarinPhonemesTest, WordsTakeTheirOwnReading) {
  const struct {
    const char* text;
    const char* syllable;  // the phonemes of the reading the word takes
    const char* wrong;     // espeak-ng's own reading of the characters
  } cases[] = {
      {"我去银行取钱", "X'a35N", "S;'i35N"},        // hang2, not xing2
      {"孩子长大了", "ts.'a214N", "ts.h'A35N"},     // zhang3, not chang2
      {"我喜欢音乐", "'yE51", "l'@51"},             // yue4, not le4
      {"他去重庆出差", "ts.h'ong35", "ts.'ong51"},  // chong2, not zhong4
      {"这是什么地方", "t'i51", "t'@11"},           // di4, not de
      // 不 and 一 in the tone they are said in
      {"我不是老师", "p'u35", "p'u51"},             // bu2 before a fourth tone
      {"一个人", "j'i35", "j'i55"},                 // yi2 before a fourth tone
      {"我们一起走", "j'i51", "j'i55"},             // yi4 before the others
  };
  for (const auto& c : cases) {
    const std::string said = SaidByMandarinVoice(c.text);
    EXPECT_THAT(said, ::testing::HasSubstr(c.syllable)) << c.text;
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr(c.wrong))) << c.text;
    EXPECT_THAT(Phonemes("cmn-latn-pinyin", c.text), ::testing::HasSubstr(c.wrong)) << c.text;
  }
}

// Where 一 counts or ends a word, and where 不 meets no fourth tone, they
// keep their own tone.
TEST_F(MandarinPhonemesTest, OneAndNotKeepTheirToneWhereTheyDo) {
  for (const char* text : {"十一", "第一名", "统一", "一月一日", "二零一二年", "不好", "一"})
    EXPECT_EQ(SaidByMandarinVoice(text), Phonemes("cmn-latn-pinyin", ChineseReading(text)))
        << text;
}

TEST_F(MandarinPhonemesTest, LatinWordsAreSaidInEnglish) {
  const std::string said = SaidByMandarinVoice("我用Linux系统");
  EXPECT_EQ(said, Phonemes("cmn-latn-pinyin", "我用") + Phonemes("en-us", "Linux") +
                      Phonemes("cmn-latn-pinyin", "系统"));
  // The Mandarin voice alone takes a pinyin-like word for pinyin.
  EXPECT_NE(Phonemes("cmn-latn-pinyin", "ni hao"), Phonemes("en-us", "ni hao"));
  EXPECT_EQ(SaidByMandarinVoice("你好 ni hao"),
            Phonemes("cmn-latn-pinyin", "你好 ") + Phonemes("en-us", "ni hao"));
}

}  // namespace
}  // namespace ombrix::msc
