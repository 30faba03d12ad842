// SpeechService against a stand-in engine that records each call: the exact
// parameter strings, what each operation hands the engine and in what order,
// chunking and pacing of the upload, error texts, and the bounded wait for
// results.
#include "sound/speech_service.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/engine_folder.h"
#include "base/folders.h"
#include "engines/speech/msc_api.h"
#include "fake_msc.h"
#include "text/text.h"

namespace ombrix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The stand-in engine's controls, bound in the library the service loads.
struct Fake {
  // Each slot has the exact pointer type of its function in fake_msc.h, so calls through it are
  // type-checked as if the function were linked directly. The slots stay null until
  // FakeEngineEnvironment::SetUp binds them, so no test may use `fake` before that.
  decltype(&FakeMsc_Reset) reset;
  decltype(&FakeMsc_Log) log;
  decltype(&FakeMsc_SetLoginResult) setLoginResult;
  decltype(&FakeMsc_SetSession) setSession;
  decltype(&FakeMsc_SetTextPutResult) setTextPutResult;
  decltype(&FakeMsc_SetEndResult) setEndResult;
  decltype(&FakeMsc_ScriptAudio) scriptAudio;
  decltype(&FakeMsc_ScriptWrite) scriptWrite;
  decltype(&FakeMsc_ScriptResult) scriptResult;
} fake;

// Puts the stand-in where the service deploys and loads "msc.dll" from,
// before anything binds it, in a deployment folder of this run's own.
class FakeEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/ombrix-speech-service-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("TMPDIR", folder_.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // Speak plays, into nothing
    // copy_file with default options fails if the target already exists; the mkdtemp folder is
    // new, so the copy goes through.
    const std::string library = DeploymentFolder() + "msc.dll";
    std::filesystem::copy_file(OMBRIX_FAKE_MSC, library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym returns void*, and the cast uses the slot's own type. An ASSERT inside the lambda
    // returns only from the lambda, so a missing symbol records a fatal failure while SetUp
    // carries on with the next binding.
    const auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
      ASSERT_NE(slot, nullptr) << name;
    };
    bind(fake.reset, "FakeMsc_Reset");
    bind(fake.log, "FakeMsc_Log");
    bind(fake.setLoginResult, "FakeMsc_SetLoginResult");
    bind(fake.setSession, "FakeMsc_SetSession");
    bind(fake.setTextPutResult, "FakeMsc_SetTextPutResult");
    bind(fake.setEndResult, "FakeMsc_SetEndResult");
    bind(fake.scriptAudio, "FakeMsc_ScriptAudio");
    bind(fake.scriptWrite, "FakeMsc_ScriptWrite");
    bind(fake.scriptResult, "FakeMsc_ScriptResult");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 private:
  // Path made by mkdtemp; TearDown removes it and everything written under it.
  std::string folder_;
};
// The environment is registered at static initialisation, so gtest runs SetUp before the first
// test and owns the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeEngineEnvironment);

// A line of the log without its time stamp.
std::string Untimed(const std::string& line) { return line.substr(0, line.find(" @")); }

// Untimed cuts each line at " @". A line without a stamp has find return npos, and substr(0, npos)
// keeps the line whole.
std::vector<std::string> Calls() {
  std::vector<std::string> calls;
  std::istringstream in(fake.log());
  for (std::string line; std::getline(in, line);) calls.push_back(Untimed(line));
  return calls;
}

// Time stamps (ms) of the calls whose line starts with `name`.
std::vector<long> Times(const std::string& name) {
  std::vector<long> times;
  std::istringstream in(fake.log());
  // rfind(name, 0) == 0 is a prefix test, and lines without a stamp are skipped. For example,
  // "QISRGetResult session=r1 wait=5000 slot=1 @320" gives 320.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0 && line.find(" @") != std::string::npos)
      times.push_back(std::stol(line.substr(line.find(" @") + 2)));
  return times;
}

// This is the resource path SynthesisParamString fills in when none is given, as the test at
// SynthesisDefaultsAreWrittenBack checks.
const std::string kDefaultResourcePath = "fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024";

class SpeechServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.reset(); }
  SpeechService service;
};

// ---- parameter strings -------------------------------------------------------

TEST(SpeechParams, SynthesisStrings) {
  // Starts from default-constructed params, applies one change, and returns the resulting string,
  // so each case differs from the defaults only in what it sets.
  const auto with = [](auto change) {
    SynthesisParams p;
    change(p);
    return SynthesisParamString(p);
  };
  // With nothing set, every key still appears, with an empty value after '='. Only voice_name,
  // tts_res_path, text_encoding and speed_increase get values.
  const std::string omitted =
      "engine_type=,voice_name=xiaoyan,speed=,volume=,pitch=,tts_res_path=" + kDefaultResourcePath +
      ",rdn=,rcn=,text_encoding=GB2312,sample_rate=,background_sound=,"
      "aue=,ttp=,speed_increase=1,effect=";
  const struct {
    std::string expected;
    std::string actual;
  } cases[] = {
      {omitted, with([](SynthesisParams&) {})},
      // What the text-to-speech window sends with its initial settings.
      {"engine_type=,voice_name=xiaoyan,speed=50,volume=50,pitch=50,tts_res_path=" +
           kDefaultResourcePath +
           ",rdn=,rcn=,text_encoding=GB2312,sample_rate=,background_sound=,aue=,ttp=,"
           "speed_increase=1,effect=",
       with([](SynthesisParams& p) { p.speed = p.volume = p.pitch = "50"; })},
      {omitted, with([](SynthesisParams& p) { p.voiceIndex = -1; })},
      // No voice beyond the table: the key is followed by the next one.
      {"engine_type=,voice_name=,speed=,volume=,pitch=,tts_res_path=" + kDefaultResourcePath +
           ",rdn=,rcn=,text_encoding=GB2312,sample_rate=,background_sound=,aue=,ttp=,"
           "speed_increase=1,effect=",
       with([](SynthesisParams& p) { p.voiceIndex = 17; })},
      // Every key in its place, every argument after its own key.
      {"engine_type=E,voice_name=john,speed=1,volume=2,pitch=3,tts_res_path=R,rdn=4,rcn=5,"
       "text_encoding=UTF8,sample_rate=8000,background_sound=6,aue=raw,ttp=cssml,speed_increase=2,"
       "effect=7",
       with([](SynthesisParams& p) {
         // This is aggregate initialisation in field order. Voice index 16 becomes "john" and
         // speed-increase index 2 becomes "2", as the expected string shows.
         p = {"E", 16, "1", "2", "3", "R", "4", "5", "UTF8", "8000", "6", "raw", "cssml", 2, "7"};
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);

  // The indices map as follows: below 2 gives "1", 2 gives "2", 3 gives "4", and 4 or above gives
  // an empty value.
  const struct {
    int index;
    const char* value;
  } speedIncrease[] = {{-3, "1"}, {0, "1"}, {1, "1"}, {2, "2"}, {3, "4"}, {4, ""}, {99, ""}};
  for (const auto& c : speedIncrease) {
    SynthesisParams p;
    p.speedIncreaseIndex = c.index;
    const std::string text = SynthesisParamString(p);
    // Matching up to ",effect=" checks the whole value; an empty value can't pass as a prefix of
    // "1".
    EXPECT_NE(text.find(std::string(",speed_increase=") + c.value + ",effect="), std::string::npos)
        << c.index;
  }
}

// The call's result is discarded, because only the defaults written back into `p` are checked.
TEST(SpeechParams, SynthesisDefaultsAreWrittenBack) {
  SynthesisParams p;
  SynthesisParamString(p);
  EXPECT_EQ(p.textEncoding, "GB2312");
  EXPECT_EQ(p.resourcePath, kDefaultResourcePath);

  // Values the caller sets are sent as they are and left unchanged in the struct.
  SynthesisParams own;
  own.textEncoding = "UNICODE";
  own.resourcePath = "fo|mine.jet";
  EXPECT_NE(SynthesisParamString(own).find(",tts_res_path=fo|mine.jet,"), std::string::npos);
  EXPECT_EQ(own.textEncoding, "UNICODE");
  EXPECT_EQ(own.resourcePath, "fo|mine.jet");
}

TEST(SpeechParams, VoiceTable) {
  const char* const names[] = {"xiaoyan",   "yanping", "xiaofeng",  "jinger",  "donaldduck",
                               "babyxu",    "nannan",  "xiaomeng",  "xiaolin", "xiaoqian",
                               "xiaorong",  "xiaokun", "xiaoqiang", "xiaomei", "dalong",
                               "catherine", "john"};
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(VoiceName(i), names[i]) << i;
  // Out of range, a negative index falls back to the first voice, while an index past the table's
  // 17 entries gives an empty name.
  EXPECT_EQ(VoiceName(-5), "xiaoyan");
  EXPECT_EQ(VoiceName(17), "");
}

TEST(SpeechParams, RecognitionStrings) {
  const auto with = [](auto change) {
    RecognitionParams p;
    change(p);
    return RecognitionParamString(p);
  };
  const struct {
    std::string expected;
    std::string actual;
  } cases[] = {
      {",ptt=1,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=utf8,language=zh_cn,"
       "accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,vad_eos=2000",
       with([](RecognitionParams&) {})},
      // The speech-to-text window's first try with its initial settings, then its retry.
      {",ptt=1,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=gb2312,language=zh_cn,"
       "accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,vad_eos=2000",
       with([](RecognitionParams& p) { p.resultEncodingIndex = 1; })},
      {",ptt=0,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=gb2312,language=zh_cn,"
       "accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,vad_eos=2000",
       with([](RecognitionParams& p) { p.resultEncodingIndex = p.punctuationIndex = 1; })},
      {",ptt=1,sub=asr,aue=raw,result_type=json,result_encoding=unicode,language=en_us,"
       "accent=lmz,sample_rate=8000,domain=asr,vad_bos=5,vad_eos=6",
       with([](RecognitionParams& p) { p = {1, 1, 1, 2, 2, 2, 1, 0, "raw", "5", "6"}; })},
      {",ptt=1,sub=iat,aue=speex-wb;7,result_type=xml,result_encoding=utf8,language=zh_tw,"
       "accent=cantonese,sample_rate=16000,domain=search,vad_bos=10000,vad_eos=2000",
       with([](RecognitionParams& p) {
         p.resultTypeIndex = 2;
         p.languageIndex = 1;
         p.accentIndex = 1;
         p.domainIndex = 2;
         p.sampleRateIndex = 2;
         p.subIndex = 2;
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);

  // Indices 0 and 6 both give "iat".
  const char* const domains[] = {"iat", "asr", "search", "video", "poi", "music", "iat"};
  for (int i = 0; i <= 6; ++i) {
    RecognitionParams p;
    p.domainIndex = i;
    EXPECT_NE(RecognitionParamString(p).find(std::string(",domain=") + domains[i] + ","),
              std::string::npos)
        << i;
  }
  // Index 3 for result type, language and accent falls back to the first entry of each: plain,
  // zh_cn and mandarin.
  const std::string other =
      with([](RecognitionParams& p) { p.resultTypeIndex = p.languageIndex = p.accentIndex = 3; });
  EXPECT_NE(other.find(",result_type=plain,result_encoding=utf8,language=zh_cn,accent=mandarin,"),
            std::string::npos);
}

// ---- sessions, login, synthesis ----------------------------------------------

TEST_F(SpeechServiceTest, LoginAndSessionBegins) {
  // Login returns the engine's code unchanged, even when it is nonzero.
  fake.setLoginResult(10407);
  EXPECT_EQ(service.Login("0123abcd"), 10407);

  SynthesisParams params;
  params.voiceIndex = 4;
  fake.setSession("tts-7", 0);
  EXPECT_EQ(service.BeginSynthesis(params), "tts-7");
  EXPECT_EQ(params.textEncoding, "GB2312");  // written back
  // Both session begins are answered by the same setSession script.
  EXPECT_EQ(service.BeginRecognition(), "tts-7");

  // A session counts only with a nonempty identifier and error 0. Each of these cases, with an
  // error, a null id or an empty id, gives "".
  fake.setSession("tts-8", 10116);  // an identifier with an error is no session
  EXPECT_EQ(service.BeginSynthesis(), "");
  EXPECT_EQ(service.BeginRecognition(), "");
  fake.setSession(nullptr, 0);
  EXPECT_EQ(service.BeginSynthesis(), "");
  fake.setSession("", 0);
  EXPECT_EQ(service.BeginRecognition(), "");

  SynthesisParams sent = params;
  RecognitionParams recognition;
  recognition.languageIndex = 2;
  // After a reset, only these two begins are logged. The recognition grammar is always sent empty.
  fake.reset();
  service.BeginSynthesis(sent);
  service.BeginRecognition(recognition);
  EXPECT_THAT(Calls(), ElementsAre("QTTSSessionBegin params=" + SynthesisParamString(sent),
                                   "QISRSessionBegin grammar= params=" +
                                       RecognitionParamString(recognition)));
  fake.reset();
  service.Login("0123abcd");
  EXPECT_THAT(Calls(), ElementsAre("MSPLogin user= password= params=appid=0123abcd"));
}

TEST_F(SpeechServiceTest, EndingWithoutASessionAsksNothing) {
  // No engine call is made for an empty session. EndRecognition answers 10108, the same value the
  // engine test compares with kNoSessionResult.
  EXPECT_EQ(service.EndSynthesis(""), kNoSessionResult);
  EXPECT_EQ(service.EndRecognition(""), 10108);
  EXPECT_THAT(Calls(), IsEmpty());
  fake.setEndResult(3);
  EXPECT_EQ(service.EndSynthesis("s1"), 3);
  EXPECT_EQ(service.EndRecognition("s2"), 3);
  // The two ends pass different hint texts, and the engine's end result (3) is returned as is.
  EXPECT_THAT(Calls(), ElementsAre("QTTSSessionEnd session=s1 hint=" + Gbk("正常关闭"),
                                   "QISRSessionEnd session=s2 hint=normal end"));
}

TEST_F(SpeechServiceTest, SynthesizeCollectsPiecesUntilTheLastStatus) {
  // The piece lengths are "ab", nothing, nothing, "c\0d" and "e", so the result is "abc\0de", 6
  // bytes. Null and empty pieces add nothing but don't stop the loop, and the embedded NUL
  // survives because lengths are used. MSC_TTS_DONE stops it, so "never" is never fetched: five
  // audio gets in all.
  fake.scriptAudio("ab", 2, MSC_TTS_MORE, 0);
  fake.scriptAudio(nullptr, 0, MSC_TTS_MORE, 0);
  fake.scriptAudio("", 0, MSC_TTS_MORE, 0);
  fake.scriptAudio("c\0d", 3, MSC_TTS_MORE, 0);
  fake.scriptAudio("e", 1, MSC_TTS_DONE, 0);
  fake.scriptAudio("never", 5, MSC_TTS_DONE, 0);
  // Window messages are handled while the audio comes in.
  bool handled = false;
  // A zero-delay timer fires only if Synthesize runs the event loop while it waits.
  QTimer::singleShot(0, qApp, [&] { handled = true; });
  const std::string text = Gbk("你好");
  EXPECT_EQ(service.Synthesize("s1", text), std::string("abc\0de", 6));
  EXPECT_TRUE(handled);
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  // length=4 because the two GBK characters take two bytes each.
  EXPECT_EQ(calls[0], "QTTSTextPut session=s1 text=" + text + " length=4 params=");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(calls[i], "QTTSAudioGet session=s1");
}

TEST_F(SpeechServiceTest, SynthesizeStopsAtRefusalOrError) {
  // A refused text put ends Synthesize with "" before any audio is asked for.
  fake.setTextPutResult(10111);
  fake.scriptAudio("ab", 2, MSC_TTS_DONE, 0);
  EXPECT_EQ(service.Synthesize("s1", "x"), "");
  EXPECT_EQ(Calls().size(), 1u);  // no audio asked for

  fake.reset();
  fake.scriptAudio("ab", 2, MSC_TTS_MORE, 0);
  // A nonzero error ends the loop after its piece is kept, so "ab" + "cd" gives "abcd" and "ef" is
  // never fetched.
  fake.scriptAudio("cd", 2, MSC_TTS_MORE, 10200);  // the status never gets to 2
  fake.scriptAudio("ef", 2, MSC_TTS_MORE, 0);
  EXPECT_EQ(service.Synthesize("s1", "x"), "abcd");
}

TEST(SpeechServiceWav, HeaderOfSixteenKilohertzMono) {
  // Only the two size fields depend on the PCM length. As the comments below note, the RIFF size
  // is data + 36 (32000 gives 32036) and the data size is at offset 40. Bytes 8 to 39 stay fixed.
  const std::string header = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                             std::string("\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 20);
  EXPECT_EQ(SpeechService::AddWavHeader(""), header);
  const std::string pcm(32000, '\x5a');
  const std::string wav = SpeechService::AddWavHeader(pcm);
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(4, 4), std::string("\x24\x7d\0\0", 4));  // 32036
  EXPECT_EQ(wav.substr(40, 4), std::string("\0\x7d\0\0", 4));   // 32000
  EXPECT_EQ(wav.substr(8, 32), header.substr(8, 32));
  EXPECT_EQ(wav.substr(44), pcm);
}

TEST_F(SpeechServiceTest, SpeakSynthesisesPlaysToTheEndAndEndsTheSession) {
  // One second of a 440 Hz tone as the "speech".
  std::string pcm;
  // 16000 samples at 16 kHz make one second, or 32000 bytes, all handed out by one DONE answer.
  for (int i = 0; i < 16000; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    pcm.append(reinterpret_cast<const char*>(&v), 2);
  }
  fake.setSession("tts-1", 0);
  fake.scriptAudio(pcm.data(), unsigned(pcm.size()), MSC_TTS_DONE, 0);
  const auto start = std::chrono::steady_clock::now();
  service.Speak(Gbk("欢迎"));
  // Speak returns only after the audio has played, and it ends its session after one audio get.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  SynthesisParams omitted;
  EXPECT_THAT(Calls(),
              ElementsAre("QTTSSessionBegin params=" + SynthesisParamString(omitted),
                          "QTTSTextPut session=tts-1 text=" + Gbk("欢迎") + " length=4 params=",
                          "QTTSAudioGet session=tts-1",
                          "QTTSSessionEnd session=tts-1 hint=" + Gbk("正常关闭")));

  // No session: nothing to play, nothing to end, and no waiting.
  fake.reset();
  // With an empty identifier, Speak still tries the text put with that empty session. When that is
  // refused, it asks for no audio, ends nothing and returns quickly.
  fake.setSession("", 0);
  fake.setTextPutResult(10108);
  const auto quick = std::chrono::steady_clock::now();
  service.Speak("x");
  EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(500));
  EXPECT_THAT(Calls(), ElementsAre("QTTSSessionBegin params=" + SynthesisParamString(omitted),
                                   "QTTSTextPut session= text=x length=1 params="));
}

// ---- recognition -----------------------------------------------------------

std::string Bytes(std::size_t count) {
  // The bytes differ in a fixed pattern, so the sum logged with each write shows which slice of
  // the input was sent.
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i * 7 + 3);
  return bytes;
}

std::string SumOf(const std::string& bytes) {
  unsigned sum = 0;
  for (const char c : bytes) sum += static_cast<unsigned char>(c);
  return std::to_string(sum);
}

TEST_F(SpeechServiceTest, RecognizeUploadsInPacedChunks) {
  const struct {
    std::size_t size;
    int chunk;
    std::vector<std::pair<std::size_t, int>> writes;  // length, status
    // The final write's bytes stay in `audio`; only full chunks are removed. For example, 10240
    // bytes in chunks of 5120 are two full writes, then a final write of length 0 with status 4,
    // leaving nothing.
    std::size_t left;                                 // bytes left in `audio`
  } cases[] = {
      {12000, 5120, {{5120, 2}, {5120, 2}, {1760, 4}}, 1760},
      {10240, 5120, {{5120, 2}, {5120, 2}, {0, 4}}, 0},
      {100, 0, {{100, 4}}, 100},      // 0: pieces of 5120
      {3000, -7, {{3000, 4}}, 3000},  // a negative size is taken as the default too
      {4096, 1024, {{1024, 2}, {1024, 2}, {1024, 2}, {1024, 2}, {0, 4}}, 0},
  };
  for (const auto& c : cases) {
    fake.reset();
    // Each write is followed by one fetch, so one empty answer is scripted per write. Then "ok"
    // comes in the result phase, and the used-up script answers "", which ends it.
    fake.scriptResult("", 0);
    for (std::size_t i = 1; i < c.writes.size(); ++i) fake.scriptResult("", 0);
    fake.scriptResult("ok", 0);  // the result phase: text, then empty ends it
    const std::string original = Bytes(c.size);
    std::string audio = original;
    EXPECT_EQ(service.Recognize("r1", audio, c.chunk), "ok");
    // Afterwards `audio` holds exactly the last `left` bytes of the input.
    EXPECT_EQ(audio, original.substr(original.size() - c.left)) << c.size;

    std::vector<std::string> expected;
    std::size_t at = 0;
    for (const auto& [length, status] : c.writes) {
      expected.push_back("QISRAudioWrite session=r1 length=" + std::to_string(length) +
                         " status=" + std::to_string(status) +
                         " sum=" + SumOf(original.substr(at, length)) + " slots=1");
      expected.push_back("QISRGetResult session=r1 wait=5000 slot=1");
      at += length;
    }
    expected.push_back("QISRGetResult session=r1 wait=5000 slot=1");  // "ok"
    expected.push_back("QISRGetResult session=r1 wait=5000 slot=1");  // "" ends it
    EXPECT_THAT(Calls(), ElementsAreArray(expected)) << c.size;

    // A pause of the chunk's playing time after every write, the last too.
    const long pause = (c.chunk > 0 ? c.chunk : 5120) * 160 / 5120;
    const std::vector<long> writes = Times("QISRAudioWrite");
    const std::vector<long> fetches = Times("QISRGetResult");
    for (std::size_t i = 1; i < writes.size(); ++i)
      EXPECT_GE(writes[i] - writes[i - 1], pause) << c.size;
    // fetches[writes.size()] is the first result-phase fetch, just after the last write's own
    // fetch, so the pause after the final write is measured too.
    EXPECT_GE(fetches[writes.size()] - writes.back(), pause) << c.size;
  }
}

TEST_F(SpeechServiceTest, RecognizeGathersPiecesIntoTextAndSink) {
  std::vector<std::string> sink;
  const auto output = [&](const std::string& piece) { sink.push_back(piece); };
  // 6000 bytes make two writes, 5120 and 880. The upload fetches answer "你" and "". Then the
  // result phase answers "", null, "好", "!" and "", which gives seven fetches. Only nonempty
  // pieces reach the sink.
  fake.scriptResult(Gbk("你").c_str(), 0);  // upload phase
  fake.scriptResult("", 0);
  fake.scriptResult("", 0);  // result phase: empty before any text does not end it
  fake.scriptResult(nullptr, 0);
  fake.scriptResult(Gbk("好").c_str(), 0);
  fake.scriptResult("!", 0);
  fake.scriptResult("", 0);
  fake.scriptResult("never", 0);
  std::string audio = Bytes(6000);
  EXPECT_EQ(service.Recognize("r1", audio, 0, output), Gbk("你好!"));
  EXPECT_THAT(sink, ElementsAre(Gbk("你"), Gbk("好"), "!"));
  EXPECT_EQ(Times("QISRGetResult").size(), 7u);
}

TEST_F(SpeechServiceTest, RecognizeErrorTexts) {
  std::string audio = Bytes(12000);
  // The second upload fetch fails, so recognition stops after two writes with the fetch-failure
  // text and the code.
  fake.scriptResult("a", 0);
  fake.scriptResult(nullptr, 10114);
  EXPECT_EQ(service.Recognize("r1", audio), Gbk("获取失败, 错误参数是: 10114"));
  EXPECT_EQ(Times("QISRAudioWrite").size(), 2u);

  // A refused write still has its fetch, whose text still goes out.
  fake.reset();
  audio = Bytes(12000);
  std::vector<std::string> sink;
  // The second write is refused, but its fetch is still made and "b" still reaches the sink. The
  // returned text is the upload-failure one with code 10109, and no further fetch is made.
  fake.scriptWrite(0);
  fake.scriptWrite(10109);
  fake.scriptResult("", 0);
  fake.scriptResult("b", 0);
  EXPECT_EQ(service.Recognize("r1", audio, 5120, [&](const std::string& s) { sink.push_back(s); }),
            Gbk("音频上传失败, 错误参数是: 10109"));
  EXPECT_THAT(sink, ElementsAre("b"));
  EXPECT_EQ(Times("QISRGetResult").size(), 2u);

  fake.reset();
  audio = Bytes(100);
  fake.scriptResult("", 0);
  fake.scriptResult("", 0);
  // 100 bytes are one write, so the first "" is its fetch. The second "" comes before any text, so
  // it doesn't end the result phase, and the error ends it instead.
  fake.scriptResult("", 10200);  // in the result phase
  EXPECT_EQ(service.Recognize("r1", audio), Gbk("获取失败, 错误参数是: 10200"));
}

TEST_F(SpeechServiceTest, SilenceEndsTheResultPhase) {
  // The engine answers empty for ever: after five seconds of that the
  // recognition gives up, handling window messages meanwhile.
  std::string audio = Bytes(100);
  bool handled = false;
  QTimer::singleShot(1000, qApp, [&] { handled = true; });
  // When used up, the script answers "" for ever, so this covers the five-second limit and the
  // roughly 200 ms spacing between fetches.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Recognize("r1", audio), "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(5000));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
  EXPECT_TRUE(handled);
  // Polled every 200 ms or so: about 25 fetches, not a busy loop.
  EXPECT_GE(Times("QISRGetResult").size(), 20u);
  EXPECT_LE(Times("QISRGetResult").size(), 30u);
}

TEST_F(SpeechServiceTest, RecognizeOnAWorkerThread) {
  // Three full chunks and a final empty write give four upload fetches. Then "text" arrives, and
  // the used-up script's "" ends it: six fetches, with `audio` left empty.
  std::string audio = Bytes(5120 * 3);
  fake.scriptResult("", 0);
  fake.scriptResult("", 0);
  fake.scriptResult("", 0);
  fake.scriptResult("", 0);
  fake.scriptResult("text", 0);
  std::string result;
  std::thread worker([&] { result = service.Recognize("r1", audio, 5120); });
  worker.join();
  EXPECT_EQ(result, "text");
  EXPECT_THAT(audio, IsEmpty());
  const std::vector<long> fetches = Times("QISRGetResult");
  ASSERT_EQ(fetches.size(), 6u);
  // Fetches 4 and 5 are both in the result phase, so their gap is the wait between polls.
  EXPECT_GE(fetches[5] - fetches[4], 190);  // the wait between result fetches
}

TEST(SpeechServiceLife, LogsOutWhenDestroyed) {
  // No login was made, yet destroying the service still logs out once.
  fake.reset();
  { SpeechService service; }
  EXPECT_THAT(Calls(), ElementsAre("MSPLogout"));
}

}  // namespace
}  // namespace ombrix
