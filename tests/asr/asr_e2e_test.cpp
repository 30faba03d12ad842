// The whole speech-to-text path with real sound: a private PulseAudio server
// whose null sink's monitor serves as the microphone; Debian's English test
// recording is played into the sink while 按钮1 is held, and its words must
// appear in 编辑框1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "asr/asr_recognition.h"
#include "asr/asr_window.h"
#include "asr_test_support.h"
#include "base/folders.h"
#include "microphone_suite.h"
#include "pulse_fixture.h"
#include "recording_prompts.h"
#include "sound/capture.h"
#include "sound/process_objects.h"
#include "ui/qttext.h"
#include "ui/tool_window.h"
#include "window_suite.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit;
using namespace std::chrono_literals;

// Registers the ASR test environment once for the whole test binary; the pointer is kept only so
// that the call runs during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new tk::AsrEnvironment);

using ::ombrix::Utf8;

// One launcher run and one capture are shared by every test in the suite; each test opens its own
// AsrWindow in window_ and leaves closing it to TearDown.
class AsrEndToEndTest : public tk::MicrophoneSuite {
 protected:
  // The launcher run starts only if the microphone suite set up without error; otherwise launcher_
  // stays null, and TearDownTestSuite checks for that before ending a run.
  static void SetUpTestSuite() {
    MicrophoneSuite::SetUpTestSuite();
    if (!setupError_.empty()) return;
    launcher_ = tk::StartWindowRun();
  }
  // Recognition is finished before the window run ends, and capture is stopped before the base
  // suite's own teardown runs.
  static void TearDownTestSuite() {
    if (launcher_) {
      FinishAsrRecognition();
      tk::EndWindowRun(launcher_);
    }
    StopCapture();
    MicrophoneSuite::TearDownTestSuite();
  }
  // Each test starts from an empty run directory with a fresh cache folder, so the recording later
  // read from CachePath("上传/1") is this test's own. Nothing is touched if the base SetUp failed
  // fatally.
  void SetUp() override {
    MicrophoneSuite::SetUp();
    if (HasFatalFailure()) return;
    fs::remove_all(RunDirectory());
    fs::create_directories(CacheFolder());
  }
  // The window is closed first, then any recognition is awaited and the event loop gets 50 ms
  // before the delete. window_ is a QPointer, so the delete does nothing if the window is already
  // gone.
  void TearDown() override {
    if (window_) window_->close();
    FinishAsrRecognition();
    QTest::qWait(50);
    delete window_;
  }

  // Returns once the capture delivers samples: what is played before that
  // would not be in the recording.
  static bool WaitUntilSamplesArrive() {
    // Polls up to 500 times, 10 ms apart, which is about five seconds in all. A recorded byte
    // count above zero, or a buffer index past 1, counts as samples arriving.
    for (int i = 0; i < 500; ++i) {
      const CaptureHeader header = captureHeader();
      if (header.bytesRecorded > 0 || header.currentBuffer > 1) return true;
      QTest::qWait(10);
    }
    return false;
  }

  // Inline static, so the suite-wide SetUpTestSuite and TearDownTestSuite share it without a
  // definition outside the class.
  static inline QWidget* launcher_ = nullptr;
  tk::ScopedRecordingPrompts prompts_;
  QPointer<AsrWindow> window_;
};

TEST_F(AsrEndToEndTest, HoldingTheButtonRecordsAndRecognisesWhatIsSpoken) {
  window_ = new AsrWindow;
  window_->show();
  // The wait's result is not checked: if no record comes, the test just goes on after two seconds.
  tk::WaitUntil([&] { return !prompts_->records.empty(); }, 2s);  // the hotkey failures
  tk::Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2);    // 英语
  QWidget* talk = tk::Find(window_, "按钮1");

  QTest::mousePress(talk, Qt::LeftButton);
  ASSERT_TRUE(IsCapturing());
  ASSERT_TRUE(WaitUntilSamplesArrive());
  QTest::qWait(300);
  // Plays the raw recording in the capture's own format (16 kHz, mono, s16le) into the private
  // server's sink, which the test microphone hears through its monitor. PULSE_SERVER points paplay
  // at that server and not at the session's.
  const tk::ChildRun played =
      tk::RunChild({"paplay", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                    "--device=" + server_->sink(), OMBRIX_GOFORWARD_RAW},
                   {"PULSE_SERVER=" + server_->address()});
  ASSERT_EQ(played.status, 0);
  QTest::qWait(700);  // the tail of the speech reaches the capture
  QTest::mouseRelease(talk, Qt::LeftButton);
  EXPECT_FALSE(IsCapturing());

  // The recording: 16 kHz mono 16-bit, at least as long as what was played.
  const std::string recorded = tk::ReadFile(CachePath("上传/1"));
  // Capture runs from before playback until 700 ms after it, so the file holds at least as many
  // bytes as were played.
  EXPECT_GE(recorded.size(), tk::GoForwardRaw().size());
  // The label shows whole kilobytes, truncated; for example, 100000 bytes shows as 97.
  EXPECT_EQ(tk::LabelText(window_, "标签1"),
            Utf8("本次音频：") + QString::number(recorded.size() / 1024) + Utf8("KB"));

  // Recognition is done when the hint is back at its idle text and nothing is running; the 90 s
  // limit allows for the real engine.
  ASSERT_TRUE(tk::WaitUntil(
      [&] {
        return tk::LabelText(window_, "提示标签") == Utf8("时刻准备…") && !AsrRecognitionRunning();
      },
      90s));
  EXPECT_EQ(tk::Find<QPlainTextEdit>(window_, "编辑框1")->toPlainText(),
            Utf8("go forward ten meters"));
}

TEST_F(AsrEndToEndTest, ReleasingWithoutSpeechSaysNothingWasHeard) {
  window_ = new AsrWindow;
  window_->show();
  tk::WaitUntil([&] { return !prompts_->records.empty(); }, 2s);
  tk::Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2);
  prompts_->records.clear();
  QWidget* talk = tk::Find(window_, "按钮1");
  QTest::mousePress(talk, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilSamplesArrive());
  // Only the silent sink is recorded, for one second.
  QTest::qWait(1000);
  QTest::mouseRelease(talk, Qt::LeftButton);
  ASSERT_TRUE(tk::WaitUntil(
      [&] {
        return tk::LabelText(window_, "提示标签") == Utf8("时刻准备…") && !AsrRecognitionRunning();
      },
      30s));
  EXPECT_EQ(tk::Find<QPlainTextEdit>(window_, "编辑框1")->toPlainText(), QString());
  // The message may come after the hint goes back to idle, so it gets its own wait.
  ASSERT_TRUE(tk::WaitUntil([&] { return !prompts_->OfKind(Utf8("message")).empty(); }, 5s));
  const auto messages = prompts_->OfKind(Utf8("message"));
  // Exactly one message, so the empty result is reported once and not also as an error.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, Utf8("没有听到说话声，没有识别出文字。请对着麦克风说话。"));
}

TEST_F(AsrEndToEndTest, AMicrophoneThatSendsNothingIsSaidPlainly) {
  window_ = new AsrWindow;
  window_->show();
  tk::WaitUntil([&] { return !prompts_->records.empty(); }, 2s);  // the hotkey failures
  tk::Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2);
  prompts_->records.clear();
  QWidget* talk = tk::Find(window_, "按钮1");
  // A suspended sink feeds its monitor, and so the test microphone, nothing.
  server_->Pactl({"suspend-sink", server_->sink(), "1"});
  QTest::mousePress(talk, Qt::LeftButton);
  ASSERT_TRUE(IsCapturing());
  QTest::qWait(1500);
  QTest::mouseRelease(talk, Qt::LeftButton);
  server_->Pactl({"suspend-sink", server_->sink(), "0"});

  // The empty capture is caught before any upload: no recognition starts, and the hint is already
  // idle without a wait.
  EXPECT_FALSE(AsrRecognitionRunning()) << "nothing was sent to the engine";
  EXPECT_EQ(tk::LabelText(window_, "提示标签"), Utf8("时刻准备…"));
  const auto messages = prompts_->OfKind(Utf8("message"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith(Utf8("没有录到声音"))) << messages[0].text.toStdString();
  // The message names the input device, here TestMic.
  EXPECT_TRUE(messages[0].text.contains(Utf8("TestMic"))) << "names the input";
}

}  // namespace
}  // namespace ombrix
