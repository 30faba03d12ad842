// SpeechService with the real speech engine, deployed from the program's
// embedded image as at start-up: synthesis, speaking aloud (into SDL's disk
// audio driver), and recognition of Debian's pocketsphinx test recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/engine_binding.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "engines/speech/msc_api.h"
#include "sound/speech_service.h"
#include "speech_signal.h"
#include "test_files.h"
#include "text/text.h"

namespace ombrix {
namespace {

using testkit::Samples;

std::string g_folder;

using testkit::ReadFile;

std::string PlayedFile() { return g_folder + "/played.raw"; }

// A deployment folder of this run's own, so that this build's engine is
// written there, and an output device that writes what it plays to a file.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/ombrix-speech-engine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_folder = pattern;
    setenv("TMPDIR", g_folder.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", PlayedFile().c_str(), 1);
    for (const char* setting : {"AsrModel_zh_cn", "AsrModel_zh_tw", "AsrModel_en_us",
                                "AsrModel_cantonese", "AsrModel_lmz"})
      unsetenv(setting);  // the machine's own models, and Debian's English one
  }
  void TearDown() override { std::filesystem::remove_all(g_folder); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

class SpeechServiceEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new SpeechService;
    ASSERT_EQ(service_->Login("0123abcd"), 0);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static inline SpeechService* service_ = nullptr;
  SpeechService& service = *service_;
};

TEST_F(SpeechServiceEngineTest, DeploysAndLoadsTheEmbeddedEngine) {
  const std::string deployed = ReadFile(DeploymentFolder() + "msc.dll");
  ASSERT_FALSE(deployed.empty());
  EXPECT_TRUE(deployed == std::string(MscImage()));
}

TEST_F(SpeechServiceEngineTest, SynthesisesAChineseSentence) {
  SynthesisParams params;  // as the text-to-speech window starts
  params.speed = params.volume = params.pitch = "50";
  const std::string session = service.BeginSynthesis(params);
  ASSERT_FALSE(session.empty());
  const std::string sentence = Gbk("今天天气很好，我们一起去公园散步吧。");
  const std::string pcm = service.Synthesize(session, sentence);
  EXPECT_EQ(service.EndSynthesis(session), 0);

  const auto s = Samples(pcm);
  const double seconds = double(s.size()) / 16000;
  EXPECT_GT(seconds, 17 * 0.15);
  EXPECT_LT(seconds, 17 * 0.6);
  EXPECT_GT(testkit::SoundingShare(s, 16000), 0.5);
  const std::string wav = SpeechService::AddWavHeader(pcm);
  EXPECT_EQ(wav.size(), pcm.size() + 44);
}

TEST_F(SpeechServiceEngineTest, SpeakPlaysTheWholeTextAloud) {
  const std::string text = Gbk("欢迎使用文字转语音软件");
  std::string session = service.BeginSynthesis();
  const double seconds = double(service.Synthesize(session, text).size()) / 32000;
  service.EndSynthesis(session);
  ASSERT_GT(seconds, 1.0);

  const std::size_t before = ReadFile(PlayedFile()).size();
  bool handled = false;
  QTimer::singleShot(200, qApp, [&] { handled = true; });
  const auto start = std::chrono::steady_clock::now();
  service.Speak(text);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The stream ends once its last samples are in the device's buffer: the
  // disk driver takes two periods of 4096 frames ahead of the clock.
  const double devicePeriods = 2 * 4096.0 / 44100;
  EXPECT_GE(took, seconds - devicePeriods);
  EXPECT_LT(took, seconds + 2.5);  // polled once a second
  EXPECT_TRUE(handled);

  // The device's output (stereo, 44100 Hz) since then holds the speech.
  const std::string played = ReadFile(PlayedFile()).substr(before);
  const auto samples = Samples(played);
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > 300) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_LT(first, last);
  EXPECT_NEAR(double(last - first) / 2 / 44100, seconds, 0.25);
}

std::string GoForward() { return ReadFile(OMBRIX_GOFORWARD_RAW); }

TEST_F(SpeechServiceEngineTest, RecognisesTheTestRecordingInEnglish) {
  RecognitionParams params;  // as the speech-to-text window sends it, set to English
  params.resultEncodingIndex = 1;
  params.languageIndex = 2;
  const std::string session = service.BeginRecognition(params);
  ASSERT_FALSE(session.empty());
  std::string audio = GoForward();
  const double seconds = double(audio.size()) / 32000;
  std::string shown;
  const auto start = std::chrono::steady_clock::now();
  auto arrived = start;
  const std::string text = service.Recognize(session, audio, 0, [&](const std::string& piece) {
    shown += piece;
    arrived = std::chrono::steady_clock::now();
  });
  const auto end = std::chrono::steady_clock::now();
  const double took = std::chrono::duration<double>(end - start).count();
  EXPECT_EQ(text, "go forward ten meters");
  EXPECT_EQ(shown, text);
  EXPECT_GE(took, seconds - 0.2);  // uploaded at the pace of speech
  // The empty fetch after the text ends the recognition at once, not after
  // another fetch's five-second wait. How long decoding takes depends on
  // the machine's load, so the clock starts when the text arrives.
  EXPECT_LT(end - arrived, std::chrono::seconds(2));
  EXPECT_EQ(service.EndRecognition(session), 0);
}

TEST_F(SpeechServiceEngineTest, SilenceEndsTheRecognitionSoon) {
  RecognitionParams params;
  params.languageIndex = 2;
  const std::string session = service.BeginRecognition(params);
  ASSERT_FALSE(session.empty());
  std::string audio(32000, '\0');  // one second
  std::string shown;
  const auto start = std::chrono::steady_clock::now();
  const std::string text =
      service.Recognize(session, audio, 0, [&](const std::string& piece) { shown += piece; });
  // The engine hands out its empty text, then an empty answer, then refuses
  // further fetches: the refusal ends the recognition.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(text, Gbk("获取失败, 错误参数是: ") + std::to_string(MSC_ERROR_NO_MORE_RESULTS));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(service.EndRecognition(session), 0);
}

TEST_F(SpeechServiceEngineTest, LanguageWithoutModelGivesNoSession) {
  EXPECT_EQ(service.BeginRecognition(), "");  // Mandarin: no model on this machine
  RecognitionParams cantonese;
  cantonese.accentIndex = 1;
  EXPECT_EQ(service.BeginRecognition(cantonese), "");
  EXPECT_EQ(service.EndRecognition(""), kNoSessionResult);
}

}  // namespace
}  // namespace ombrix
