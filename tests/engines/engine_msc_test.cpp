// The speech engine through its C interface, loaded from its build output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <soxr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "msc_engine.h"
#include "speech_signal.h"
#include "text/text.h"

namespace ombrix::testkit {
namespace {

const MscEngine& Engine() { return MscEngine::Get(OMBRIX_MSC_PATH); }

// What the speech service sends with its defaults, a voice and an encoding.
std::string SynthesisParams(const std::string& voice = "xiaoyan", const std::string& extra = {},
                            const std::string& encoding = "GB2312") {
  return "engine_type=,voice_name=" + voice +
         ",speed=50,volume=50,pitch=50,tts_res_path=fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024,"
         "rdn=,rcn=,text_encoding=" +
         encoding + ",sample_rate=,background_sound=,aue=,ttp=,speed_increase=1,effect=" + extra;
}

std::string RecognitionParams(const std::string& language, const std::string& extra = {}) {
  return ",ptt=1,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=gb2312,language=" +
         language + ",accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,vad_eos=2000" +
         extra;
}

// espeak-ng's wave generator carries its state from one text to the next,
// so the same text never gives the same samples twice: compare what is heard.
::testing::AssertionResult SoundsAlike(const std::string& a, const std::string& b) {
  const auto x = Samples(a), y = Samples(b);
  const double length = double(x.size()) / double(std::max<std::size_t>(y.size(), 1));
  const double pitch = MedianPitch(x, 16000) / std::max(MedianPitch(y, 16000), 1.0);
  const double timbre = TimbreDistance(Timbre(x, 16000), Timbre(y, 16000));
  if (std::abs(length - 1) < 0.03 && std::abs(pitch - 1) < 0.05 && timbre < 1.0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "length ratio " << length << ", pitch ratio " << pitch
                                       << ", timbre distance " << timbre << " dB";
}

const std::string kSentence = Gbk("今天天气很好，我们一起去公园散步吧。");  // 17 characters

std::string GoForward() {
  std::ifstream in(OMBRIX_GOFORWARD_RAW, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EngineMscTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(Engine().login(nullptr, nullptr, "appid=0123abcd"), 0); }
  const MscEngine& e = Engine();
};

// ---- synthesis --------------------------------------------------------------

TEST_F(EngineMscTest, ChineseSentenceIsSixteenKilohertzSpeechInPieces) {
  int error = -1, pieces = 0;
  const std::string pcm = e.Synthesize(SynthesisParams(), kSentence, &error, &pieces);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(pcm.size() % 2, 0u);
  const auto s = Samples(pcm);
  const double seconds = double(s.size()) / 16000;
  // 17 syllables and a pause at the comma: Mandarin at a normal pace.
  EXPECT_GT(seconds, 17 * 0.15);
  EXPECT_LT(seconds, 17 * 0.6);
  EXPECT_GT(pieces, 1);
  EXPECT_GT(SoundingShare(s, 16000), 0.5);
  // A female voice's pitch when read at 16 kHz (read at 22050 Hz, the same
  // samples would come out some 30% lower).
  const double pitch = MedianPitch(s, 16000);
  EXPECT_GT(pitch, 125);
  EXPECT_LT(pitch, 300);
}

TEST_F(EngineMscTest, SampleRateSetsTheNumberOfSamples) {
  const double base = double(e.Synthesize(SynthesisParams(), kSentence).size());
  ASSERT_GT(base, 0);
  for (const int rate : {8000, 22050, 44100}) {
    const std::string params = SynthesisParams() + ",sample_rate=" + std::to_string(rate);
    const double size = double(e.Synthesize(params, kSentence).size());
    EXPECT_NEAR(size / base, rate / 16000.0, 0.01) << rate;
  }
}

enum class Kind { kFemale, kMale, kChild, kCartoon };

const struct {
  const char* name;
  Kind kind;
} kVoices[] = {
    {"xiaoyan", Kind::kFemale},   {"yanping", Kind::kFemale},     {"xiaofeng", Kind::kMale},
    {"jinger", Kind::kChild},     {"donaldduck", Kind::kCartoon}, {"babyxu", Kind::kChild},
    {"nannan", Kind::kChild},     {"xiaomeng", Kind::kFemale},    {"xiaolin", Kind::kFemale},
    {"xiaoqian", Kind::kFemale},  {"xiaorong", Kind::kFemale},    {"xiaokun", Kind::kMale},
    {"xiaoqiang", Kind::kMale},   {"xiaomei", Kind::kFemale},     {"dalong", Kind::kMale},
    {"catherine", Kind::kFemale}, {"john", Kind::kMale},
};

TEST_F(EngineMscTest, EveryVoiceIsItsOwnAndSoundsItsKind) {
  struct Heard {
    std::string name;
    double pitch;
    std::vector<double> timbre;
  };
  std::vector<Heard> heard;
  std::map<Kind, std::pair<double, double>> range;  // lowest, highest pitch of each kind
  for (const auto& v : kVoices) {
    const bool english = std::string(v.name) == "catherine" || std::string(v.name) == "john";
    const std::string text =
        english ? "Hello, and welcome to the program." : Gbk("你好，欢迎使用文字转语音软件。");
    int error = -1;
    const std::string first = e.Synthesize(SynthesisParams(v.name), text, &error);
    ASSERT_EQ(error, 0) << v.name;
    ASSERT_GT(first.size(), 32000u) << v.name;
    EXPECT_TRUE(SoundsAlike(e.Synthesize(SynthesisParams(v.name), text), first)) << v.name;
    const auto s = Samples(first);
    heard.push_back({v.name, MedianPitch(s, 16000), Timbre(s, 16000)});
    auto& r = range.try_emplace(v.kind, 1e9, 0).first->second;
    r = {std::min(r.first, heard.back().pitch), std::max(r.second, heard.back().pitch)};
  }
  // Two voices differ in pitch or in timbre by well over what separates two
  // syntheses of one voice.
  for (std::size_t i = 0; i < heard.size(); ++i)
    for (std::size_t j = i + 1; j < heard.size(); ++j) {
      const double pitchRatio =
          std::max(heard[i].pitch, heard[j].pitch) / std::min(heard[i].pitch, heard[j].pitch);
      const double timbre = TimbreDistance(heard[i].timbre, heard[j].timbre);
      EXPECT_TRUE(pitchRatio > 1.15 || timbre > 1.5)
          << heard[i].name << " and " << heard[j].name << " sound alike";
    }
  // Every male voice is lower than every female voice; the children and the
  // cartoon voice are higher still.
  EXPECT_LT(range[Kind::kMale].second, range[Kind::kFemale].first);
  EXPECT_LT(range[Kind::kFemale].second, range[Kind::kChild].first);
  EXPECT_LT(range[Kind::kFemale].second, range[Kind::kCartoon].first);
}

// Seconds of speech the espeak-ng program makes of `text` with `voice` at
// `rate` words a minute and `pitch`: the reference for what a voice says.
double ProgramSeconds(const std::string& voice, const std::string& text, int rate = 175,
                      int pitch = 50) {
  const std::string command = "espeak-ng -v " + voice + " -s " + std::to_string(rate) + " -p " +
                              std::to_string(pitch) + " --stdout '" + text + "'";
  FILE* program = popen(command.c_str(), "r");
  if (program == nullptr) return 0;
  std::size_t bytes = 0;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, program)) > 0;) bytes += n;
  pclose(program);
  return bytes <= 44 ? 0 : double(bytes - 44) / 2 / 22050;  // a 44-byte header, 22050 Hz
}

// Debian's espeak-ng reads the word list of its plain Mandarin voice as
// pinyin spelled with English letters ("jin-one tian-one"); spoken so, a text
// takes a length of its own. Every Mandarin voice must come out as long as
// Mandarin phonemes for what a Chinese reader says, not as that.
TEST_F(EngineMscTest, MandarinVoicesSayMandarin) {
  const struct {
    const char* text;
    const char* said;  // what a Chinese reader says
  } texts[] = {
      {"今天的天气很好", "今天的天气很好"},
      {"欢迎使用文字转语音软件", "欢迎使用文字转语音软件"},
      {"歡迎使用繁體中文語音軟體", "歡迎使用繁體中文語音軟體"},
      {"3.5%", "百分之三点五"},
      {"2026年12月17日", "二零二六年十二月十七日"},
  };
  const struct {
    const char* name;
    const char* variant;
    int ratePercent, pitchShift;
  } voices[] = {
      {"xiaoyan", "f4", 100, 0},      {"yanping", "f2", 100, 0},     {"xiaofeng", "m3", 100, 0},
      {"jinger", "Andrea", 105, 20},  {"donaldduck", "zac", 115, 20}, {"babyxu", "anika", 95, 30},
      {"nannan", "Alicia", 100, 25},  {"xiaomeng", "f1", 100, 0},    {"xiaolin", "f3", 100, 0},
      {"xiaoqian", "f5", 100, 0},     {"xiaorong", "steph", 100, 0}, {"xiaokun", "m1", 100, 0},
      {"xiaoqiang", "m2", 100, 0},
  };
  for (const auto& v : voices) {
    const int rate = 175 * v.ratePercent / 100, pitch = 50 + v.pitchShift;
    const std::string variant = std::string("+") + v.variant;
    // Every voice with the plainest text, the default voice with all of them.
    for (const auto& t : texts) {
      if (std::string(v.name) != "xiaoyan" && &t != &texts[0]) continue;
      const double good = ProgramSeconds("cmn-latn-pinyin" + variant, t.said, rate, pitch);
      const double broken = ProgramSeconds("cmn" + variant, t.text, rate, pitch);
      ASSERT_GT(good, 0.5) << "the espeak-ng program gives no reference";
      ASSERT_GT(std::abs(good - broken) / good, 0.04) << t.text << ": the references are alike";
      int error = -1;
      const double seconds =
          double(Samples(e.Synthesize(SynthesisParams(v.name), Gbk(t.text), &error)).size()) /
          16000;
      ASSERT_EQ(error, 0) << v.name;
      EXPECT_LT(std::abs(seconds - good), std::abs(seconds - broken) / 2)
          << v.name << " " << t.text << ": " << seconds << " s, Mandarin " << good
          << " s, spelled pinyin " << broken << " s";
    }
  }
}

// Latin words in Mandarin text are said by an English voice: the text is
// longer by an English word's length, not a pinyin spelling's.
TEST_F(EngineMscTest, LatinWordsInMandarinAreSaidInEnglish) {
  const double chinese = ProgramSeconds("cmn-latn-pinyin+f4", "我用系统");
  const double english = ProgramSeconds("en-us+f4", "Windows");
  const double asPinyin = ProgramSeconds("cmn-latn-pinyin+f4", "我用Windows系统");
  const double seconds = double(Samples(e.Synthesize(SynthesisParams(), Gbk("我用Windows系统"))).size()) / 16000;
  EXPECT_NEAR(seconds, chinese + english, 0.25 * english)
      << "Mandarin alone " << chinese << " s, the English word " << english
      << " s, the Mandarin voice reading it " << asPinyin << " s";
}

TEST_F(EngineMscTest, SpeedPitchAndVolumeFollowTheirNumbers) {
  const auto pcm = [&](const std::string& key, const std::string& value) {
    std::string params = SynthesisParams();
    params.replace(params.find("," + key + "=50"), key.size() + 4, "," + key + "=" + value);
    return e.Synthesize(params, kSentence);
  };
  const auto with = [&](const std::string& key, const std::string& value) {
    return Samples(pcm(key, value));
  };
  for (const char* key : {"speed", "pitch", "volume"})  // empty is the default
    EXPECT_TRUE(SoundsAlike(pcm(key, ""), pcm(key, "50"))) << key;
  const double normal = double(with("speed", "50").size());
  EXPECT_GT(double(with("speed", "0").size()) / normal, 1.6);
  EXPECT_LT(double(with("speed", "100").size()) / normal, 0.55);
  EXPECT_LT(double(Samples(e.Synthesize(SynthesisParams("xiaoyan", ",speed_increase=2"), kSentence))
                       .size()) /
                normal,
            0.65);

  EXPECT_GT(MedianPitch(with("pitch", "100"), 16000), 1.2 * MedianPitch(with("pitch", "0"), 16000));

  // Mandarin speech at the middle volume already peaks close to full scale,
  // so espeak-ng's limiter holds the loudest setting below twice as loud.
  const double loud = Rms(with("volume", "100")), middle = Rms(with("volume", "50"));
  EXPECT_GT(loud / middle, 1.5);
  EXPECT_LT(loud / middle, 2.3);
  EXPECT_LT(Rms(with("volume", "0")), middle / 20);
}

TEST_F(EngineMscTest, TextEncodingDecidesHowTheBytesAreRead) {
  const std::string utf8 = "今天天气很好。";
  const std::string fromGbk = e.Synthesize(SynthesisParams(), Gbk(utf8));
  ASSERT_FALSE(fromGbk.empty());
  std::string utf16;
  for (const char16_t c : std::u16string(u"今天天气很好。")) {
    utf16 += char(c & 0xFF);
    utf16 += char(c >> 8);
  }
  const struct {
    const char* encoding;
    std::string bytes;
  } same[] = {{"GBK", Gbk(utf8)}, {"gb18030", Gbk(utf8)}, {"UTF8", utf8}, {"UNICODE", utf16}};
  for (const auto& c : same)
    EXPECT_TRUE(
        SoundsAlike(e.Synthesize(SynthesisParams("xiaoyan", "", c.encoding), c.bytes), fromGbk))
        << c.encoding;

  // GBK bytes declared as UTF-8 are refused, not spoken as noise.
  int error = 0;
  EXPECT_TRUE(e.Synthesize(SynthesisParams("xiaoyan", "", "UTF8"), Gbk(utf8), &error).empty());
  EXPECT_EQ(error, MSC_ERROR_TEXT_ENCODING);
}

TEST_F(EngineMscTest, RefusedSynthesisParameters) {
  const struct {
    std::string params;
    int error;
  } cases[] = {
      {SynthesisParams("nobody"), MSC_ERROR_INVALID_VALUE},
      {SynthesisParams() + ",speed=fast", MSC_ERROR_INVALID_VALUE},
      {SynthesisParams() + ",sample_rate=100", MSC_ERROR_INVALID_VALUE},
      {SynthesisParams() + ",speed_increase=3", MSC_ERROR_INVALID_VALUE},
      {SynthesisParams("xiaoyan", "", "EBCDIC"), MSC_ERROR_INVALID_VALUE},
      {SynthesisParams() + ",aue=speex-wb;7", MSC_ERROR_INVALID_VALUE},
      // A number has one sign at most.
      {SynthesisParams() + ",volume=+-5", MSC_ERROR_INVALID_VALUE},
      {SynthesisParams() + ",pitch=++5", MSC_ERROR_INVALID_VALUE},
      {"voice_name", MSC_ERROR_INVALID_PARAMETER},
      {"=xiaoyan", MSC_ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_EQ(e.ttsBegin(c.params.c_str(), &error), nullptr) << c.params;
    EXPECT_EQ(error, c.error) << c.params;
  }
}

TEST_F(EngineMscTest, PollingForAudioAlwaysEnds) {
  unsigned length = 1;
  int status = 0, error = 0;
  EXPECT_EQ(e.ttsGet("tts-unknown", &length, &status, &error), nullptr);
  EXPECT_EQ(status, MSC_TTS_DONE);
  EXPECT_EQ(error, MSC_ERROR_INVALID_SESSION);

  const std::string id = e.ttsBegin(SynthesisParams().c_str(), &error);
  EXPECT_EQ(e.ttsGet(id.c_str(), &length, &status, &error), nullptr);  // no text put yet
  EXPECT_EQ(status, MSC_TTS_DONE);
  EXPECT_EQ(error, MSC_ERROR_INVALID_STATE);
  EXPECT_EQ(e.ttsPut(id.c_str(), "", 0, ""), MSC_ERROR_INVALID_PARAMETER);

  // Ending a session in the middle of a long text stops its synthesis.
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += kSentence;
  ASSERT_EQ(e.ttsPut(id.c_str(), longText.data(), unsigned(longText.size()), ""), 0);
  EXPECT_EQ(e.ttsPut(id.c_str(), longText.data(), unsigned(longText.size()), ""),
            MSC_ERROR_INVALID_STATE);  // one text at a time
  while (e.ttsGet(id.c_str(), &length, &status, &error) == nullptr && status != MSC_TTS_DONE) {
  }
  ASSERT_EQ(status, MSC_TTS_MORE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.ttsEnd(id.c_str(), ""), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(e.ttsEnd(id.c_str(), ""), MSC_ERROR_INVALID_SESSION);
}

// ---- recognition -----------------------------------------------------------

struct Fetch {
  std::string text;
  std::string utf16;  // the text read as UTF-16, up to its two zero bytes
  int status = 0;
  int error = 0;
  bool null = false;
};

Fetch FetchResult(const MscEngine& e, const std::string& id, bool utf16 = false) {
  Fetch f;
  const char* text = e.asrGet(id.c_str(), &f.status, 5000, &f.error);
  f.null = text == nullptr;
  if (text == nullptr) return f;
  f.text = text;
  for (std::size_t i = 0; utf16 && (text[i] != '\0' || text[i + 1] != '\0'); i += 2)
    f.utf16.append(text + i, 2);
  return f;
}

// The fetch that brings the text once the audio has ended. Each fetch waits
// up to five seconds for the decoder; on a busy machine decoding the whole
// recording may take longer, and the engine then answers "no text yet"
// again, so keep asking for as long as a user would wait.
Fetch AwaitText(const MscEngine& e, const std::string& id, bool utf16 = false) {
  Fetch f;
  for (int attempt = 0; attempt < 12; ++attempt) {
    f = FetchResult(e, id, utf16);
    if (f.null || f.error != 0 || f.status != MSC_RESULT_PENDING) break;
  }
  return f;
}

// Writes `audio` in pieces of `chunk` bytes, the last with MSC_AUDIO_LAST.
void WriteAll(const MscEngine& e, const std::string& id, const std::string& audio,
              std::size_t chunk = 5120) {
  for (std::size_t at = 0;; at += chunk) {
    const bool last = at + chunk >= audio.size();
    const std::string piece = audio.substr(std::min(at, audio.size()), chunk);
    int ep = -1, rec = -1;
    ASSERT_EQ(e.asrWrite(id.c_str(), piece.data(), unsigned(piece.size()),
                         last ? MSC_AUDIO_LAST : MSC_AUDIO_CONTINUE, &ep, &rec),
              0);
    if (last) {
      EXPECT_EQ(ep, MSC_EP_AFTER_SPEECH);
      return;
    }
  }
}

// The whole text of `audio`, fetched as a caller that polls would.
std::string RecogniseAll(const MscEngine& e, const std::string& params, const std::string& audio,
                         bool utf16 = false) {
  int error = -1;
  const char* session = e.asrBegin("", params.c_str(), &error);
  EXPECT_EQ(error, 0);
  if (session == nullptr) return "<no session>";
  const std::string id = session;
  WriteAll(e, id, audio);
  FetchResult(e, id);  // the fetch right after the last write
  const Fetch f = AwaitText(e, id, utf16);
  EXPECT_EQ(f.status, MSC_RESULT_COMPLETE);
  e.asrEnd(id.c_str(), "");
  return utf16 ? f.utf16 : f.text;
}

TEST_F(EngineMscTest, RecognisesTheTestRecordingThenRunsDry) {
  int error = -1;
  const std::string id = e.asrBegin(nullptr, RecognitionParams("en_us").c_str(), &error);
  ASSERT_EQ(error, 0);
  const std::string audio = GoForward();
  ASSERT_GT(audio.size(), 80000u);

  const std::string head = audio.substr(0, 5120);
  int ep = -1, rec = -1;
  ASSERT_EQ(e.asrWrite(id.c_str(), head.data(), 5120, MSC_AUDIO_FIRST, &ep, &rec), 0);
  Fetch f = FetchResult(e, id);
  EXPECT_EQ(f.text, "");  // no text before the audio has ended
  EXPECT_EQ(f.status, MSC_RESULT_PENDING);

  WriteAll(e, id, audio.substr(5120));
  const auto start = std::chrono::steady_clock::now();
  f = FetchResult(e, id);  // right after the last write: never waits
  // Far below the five seconds a waiting fetch may take, with room for a
  // loaded machine's scheduling.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.status, MSC_RESULT_PENDING);

  f = AwaitText(e, id);
  EXPECT_EQ(f.text, "go forward ten meters");
  EXPECT_EQ(f.status, MSC_RESULT_COMPLETE);
  f = FetchResult(e, id);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.error, 0);
  f = FetchResult(e, id);
  EXPECT_TRUE(f.null);
  EXPECT_EQ(f.error, MSC_ERROR_NO_MORE_RESULTS);

  EXPECT_EQ(e.asrWrite(id.c_str(), "", 0, MSC_AUDIO_LAST, nullptr, nullptr),
            MSC_ERROR_INVALID_STATE);
  EXPECT_EQ(e.asrEnd(id.c_str(), ""), 0);
  EXPECT_EQ(e.asrEnd(id.c_str(), ""), MSC_ERROR_INVALID_SESSION);
}

TEST_F(EngineMscTest, ResultComesInTheFormAndEncodingAsked) {
  const std::string audio = GoForward();
  std::string utf16;
  for (const char c : std::string("go forward ten meters")) utf16 += {c, '\0'};
  const struct {
    std::string extra;
    std::string expected;
    bool utf16;
  } cases[] = {
      {",result_type=json", "{\"text\":\"go forward ten meters\"}", false},
      {",result_type=xml", "<result><text>go forward ten meters</text></result>", false},
      {",result_encoding=utf8", "go forward ten meters", false},
      {",result_encoding=unicode", utf16, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecogniseAll(e, RecognitionParams("en_us", c.extra), audio, c.utf16), c.expected)
        << c.extra;
}

std::string Resampled(const std::string& pcm, double from, double to) {
  std::vector<std::int16_t> out(std::size_t(double(pcm.size() / 2) * to / from) + 64);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_oneshot(from, to, 1, pcm.data(), pcm.size() / 2, nullptr, out.data(), out.size(), &done, &io,
               nullptr, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), done * 2);
}

TEST_F(EngineMscTest, EightKilohertzSessionsTakeNarrowBandAudio) {
  // The only English model is a wide-band one: narrow-band speech is brought
  // to its rate and decoded, though the words come out poorly. The session
  // must still run its whole course.
  const std::string narrow = Resampled(GoForward(), 16000, 8000);
  ASSERT_NEAR(double(narrow.size()), GoForward().size() / 2.0, 64);
  int error = -1;
  const std::string id =
      e.asrBegin("", RecognitionParams("en_us", ",sample_rate=8000").c_str(), &error);
  ASSERT_EQ(error, 0);
  WriteAll(e, id, narrow, 2560);
  EXPECT_EQ(FetchResult(e, id).status, MSC_RESULT_PENDING);
  const Fetch text = AwaitText(e, id);
  EXPECT_EQ(text.status, MSC_RESULT_COMPLETE);
  EXPECT_FALSE(text.text.empty());
  e.asrEnd(id.c_str(), "");
}

TEST_F(EngineMscTest, SilenceGivesEmptyTextAndThenRunsDry) {
  int error = -1;
  const std::string id = e.asrBegin("", RecognitionParams("en_us").c_str(), &error);
  ASSERT_EQ(error, 0);
  WriteAll(e, id, std::string(64000, '\0'));
  EXPECT_EQ(FetchResult(e, id).status, MSC_RESULT_PENDING);
  const Fetch final = AwaitText(e, id);
  EXPECT_EQ(final.text, "");
  EXPECT_EQ(final.status, MSC_RESULT_COMPLETE);
  EXPECT_EQ(FetchResult(e, id).error, 0);
  EXPECT_EQ(FetchResult(e, id).error, MSC_ERROR_NO_MORE_RESULTS);
  e.asrEnd(id.c_str(), "");
}

TEST_F(EngineMscTest, LanguageWithoutModelFailsTheSessionBegin) {
  const std::string empty =
      (std::filesystem::temp_directory_path() / "ombrix-msc-empty-model").string();
  std::filesystem::create_directories(empty);
  const struct {
    std::string params;
    const char* setting;  // set to `value` for the case
    std::string value;
    int error;
  } cases[] = {
      {RecognitionParams("zh_cn"), nullptr, "", MSC_ERROR_NO_MODEL},
      {RecognitionParams("zh_tw"), nullptr, "", MSC_ERROR_NO_MODEL},
      {",language=zh_cn,accent=cantonese", nullptr, "", MSC_ERROR_NO_MODEL},
      {RecognitionParams("en_us"), "AsrModel_en_us", empty, MSC_ERROR_NO_MODEL},
      {RecognitionParams("en_us"), "AsrModel_en_us", "/nonexistent/model", MSC_ERROR_NO_MODEL},
      {RecognitionParams("fr_fr"), nullptr, "", MSC_ERROR_INVALID_VALUE},
      {RecognitionParams("en_us", ",aue=mp3"), nullptr, "", MSC_ERROR_INVALID_VALUE},
      {RecognitionParams("en_us", ",aue=speex-wb;11"), nullptr, "", MSC_ERROR_INVALID_VALUE},
      {RecognitionParams("en_us", ",sample_rate=44100"), nullptr, "", MSC_ERROR_INVALID_VALUE},
      {RecognitionParams("en_us", ",vad_eos=soon"), nullptr, "", MSC_ERROR_INVALID_VALUE},
  };
  for (const auto& c : cases) {
    if (c.setting != nullptr) setenv(c.setting, c.value.c_str(), 1);
    int error = 0;
    EXPECT_EQ(e.asrBegin("", c.params.c_str(), &error), nullptr) << c.params << " " << c.value;
    EXPECT_EQ(error, c.error) << c.params << " " << c.value;
    if (c.setting != nullptr) unsetenv(c.setting);
  }
  std::filesystem::remove_all(empty);

  // A grammar is not something this engine takes.
  int error = 0;
  EXPECT_EQ(e.asrBegin("digits", RecognitionParams("en_us").c_str(), &error), nullptr);
  EXPECT_EQ(error, MSC_ERROR_INVALID_PARAMETER);
}

TEST_F(EngineMscTest, ModelFolderComesFromTheSetting) {
  // Debian's English model under the name of the Mandarin one: the setting,
  // not the language, decides which folder is loaded.
  setenv("AsrModel_zh_cn", "/usr/share/pocketsphinx/model/en-us", 1);
  EXPECT_EQ(RecogniseAll(e, RecognitionParams("zh_cn"), GoForward()), "go forward ten meters");
  unsetenv("AsrModel_zh_cn");
}

// ---- threads ---------------------------------------------------------------

TEST_F(EngineMscTest, SynthesisOnAWorkerWhileRecognisingHere) {
  const std::string expected = e.Synthesize(SynthesisParams("xiaofeng"), kSentence);
  std::string fromWorker[3];
  std::thread worker([&] {
    for (auto& pcm : fromWorker) pcm = e.Synthesize(SynthesisParams("xiaofeng"), kSentence);
  });
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(RecogniseAll(e, RecognitionParams("en_us"), GoForward()), "go forward ten meters");
  worker.join();
  for (const auto& pcm : fromWorker) EXPECT_TRUE(SoundsAlike(pcm, expected));
}

TEST_F(EngineMscTest, TwoSynthesisSessionsAtOnce) {
  const std::string a = e.Synthesize(SynthesisParams("xiaoyan"), kSentence);
  const std::string b = e.Synthesize(SynthesisParams("dalong"), kSentence);
  std::string a2, b2;
  std::thread other([&] { b2 = e.Synthesize(SynthesisParams("dalong"), kSentence); });
  a2 = e.Synthesize(SynthesisParams("xiaoyan"), kSentence);
  other.join();
  EXPECT_TRUE(SoundsAlike(a2, a));
  EXPECT_TRUE(SoundsAlike(b2, b));
  EXPECT_FALSE(SoundsAlike(a2, b));
}

}  // namespace
}  // namespace ombrix::testkit
