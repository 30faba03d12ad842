// The whole path of text to speech: TtsWindow with the real engines plays
// into the null sink of a private PulseAudio server, whose monitor is
// recorded. Heard: the greeting, the speech of the text (as long as the
// speech in the saved file) and the farewell. Saved: a 16 kHz mono WAV.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "audio_signal.h"
#include "pulse_fixture.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "tts_test_support.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Sample rate of the monitor recording; SoundBetween uses it to turn seconds into sample indexes.
constexpr int kRate = testkit::PulseServer::kRate;

// Starts one private PulseAudio server before any test runs. A start failure is kept in error
// instead of aborting, so the test can report it through its first assertion.
class PulseEnvironment : public testkit::TtsEnvironment {
 public:
  PulseEnvironment() : TtsEnvironment("pulseaudio") {}
  void SetUp() override {
    TtsEnvironment::SetUp();
    // Set before the server starts so that SDL playback goes to PulseAudio rather than to another
    // driver.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    server = new testkit::PulseServer;
    std::string why;
    if (!server->Start(&why)) error = "pulseaudio: " + why;
  }
  // Undoes SetUp in reverse order: the server goes down before the base environment.
  void TearDown() override {
    delete server;
    TtsEnvironment::TearDown();
  }
  static inline testkit::PulseServer* server = nullptr;
  static inline std::string error;
};
// Registered at namespace scope, so the environment exists before the tests run; gtest owns and
// deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Seconds of sound in [from, to) seconds of the recording.
double SoundBetween(const std::vector<std::int16_t>& mono, double from, double to) {
  // Clamps a time to [0, size] samples, so a negative start or an end past the recording still
  // cuts correctly.
  const auto at = [&](double s) {
    return std::min(mono.size(), static_cast<std::size_t>(std::max(0.0, s) * kRate));
  };
  double sound = 0;
  for (const testkit::Run& run : testkit::SoundRuns(mono, kRate)) {
    // Clips each sound run to the window; runs wholly outside it leave begin >= end and add
    // nothing.
    const testkit::Run cut{std::max(run.begin, at(from)), std::min(run.end, at(to))};
    if (cut.begin < cut.end) sound += testkit::SoundSeconds(mono, cut, kRate);
  }
  return sound;
}

TEST(TtsEndToEnd, SpeaksTheTextIntoTheSinkAndSavesItAs16kMono) {
  ASSERT_TRUE(PulseEnvironment::error.empty()) << PulseEnvironment::error;
  // Clearing the run directory ensures the WAV read below comes from this run.
  fs::remove_all(RunDirectory());
  fs::create_directories(CacheFolder());
  testkit::ScopedRecordingPrompts prompts;
  CreateProcessObjects();
  QWidget launcher;
  SetLauncher(&launcher);

  testkit::MonitorRecorder recorder;
  ASSERT_TRUE(recorder.Start(*PulseEnvironment::server));
  const Clock::time_point t0 = Clock::now();
  const auto since = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };

  QPointer<TtsWindow> window = new TtsWindow;
  window->show();
  QTest::qWait(20);  // the greeting
  // Sound before this moment counts as the greeting, sound after it as the spoken text.
  const double clicked = since();
  window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))
      ->setPlainText(QStringLiteral("今天天气很好。我们一起去公园散步吧。湖边的柳树发芽了"));
  QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("超级按钮1")), Qt::LeftButton);
  // The button is enabled again once speaking ends; this waits at most 60 s.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->findChild<QWidget*>(QStringLiteral("超级按钮1"))->isEnabled(); },
      60000));
  // Lets the last played audio reach the monitor before the text window is closed off.
  QTest::qWait(300);
  const double played = since();
  window->close();
  QTest::qWait(300);
  const double closed = since();
  const auto mono = testkit::Channel(recorder.Stop(), 2);
  ShutdownTtsRunner();
  DestroyProcessObjects();

  const testkit::WavFile saved =
      testkit::ParseWav(testkit::ReadFile(AudioOutputFolder() + "/音频文件.wav"));
  ASSERT_TRUE(testkit::IsSpeechWav(saved));
  // Two bytes per 16-bit sample; memcpy copies into aligned storage, and an odd trailing byte is
  // dropped.
  std::vector<std::int16_t> speech(saved.data.size() / 2);
  std::memcpy(speech.data(), saved.data.data(), speech.size() * 2);
  double savedSound = 0;
  for (const testkit::Run& run : testkit::SoundRuns(speech, 16000))
    savedSound += testkit::SoundSeconds(speech, run, 16000);
  ASSERT_GT(savedSound, 3.0) << "the saved file holds speech";

  EXPECT_GT(SoundBetween(mono, 0, clicked), 1.5) << "the greeting was heard";
  const double heard = SoundBetween(mono, clicked, played);
  // Allows 15% either way: with 4.0 s saved, anything from 3.4 s to 4.6 s passes.
  EXPECT_NEAR(heard, savedSound, 0.15 * savedSound) << "what played is the speech that was saved";
  EXPECT_GT(SoundBetween(mono, played, closed), 1.0) << "the farewell was heard";
}

}  // namespace
}  // namespace ombrix
