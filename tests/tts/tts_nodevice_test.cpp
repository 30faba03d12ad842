// TtsWindow on a machine without any output device: the greeting and the
// speech cannot be heard, but nothing waits or crashes, the speech is still
// saved, and the status bar says why nothing was heard.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "tts_test_support.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::TtsEnvironment("none"));

TEST(TtsWithoutDevice, SavesTheSpeechAndSaysItCouldNotBePlayed) {
  std::filesystem::create_directories(CacheFolder());
  testkit::ScopedRecordingPrompts prompts;
  CreateProcessObjects();
  QWidget launcher;
  SetLauncher(&launcher);

  const auto started = std::chrono::steady_clock::now();
  QPointer<TtsWindow> window = new TtsWindow;
  window->show();
  QTest::qWait(20);
  window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))
      ->setPlainText(QStringLiteral("今天天气很好。我们一起去公园散步吧。"));
  QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("超级按钮1")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window->findChild<QWidget*>(QStringLiteral("超级按钮1"))->isEnabled(); },
      20000));
  QTest::qWait(50);
  EXPECT_EQ(window->findChild<QStatusBar*>(QStringLiteral("状态条1"))->currentMessage(),
            QStringLiteral("没有可用的放音设备，未能播放语音"));
  window->close();
  QTest::qWait(20);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "greeting, run and farewell do not wait for sound that cannot play";
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(launcher.isVisible());
  ShutdownTtsRunner();
  DestroyProcessObjects();

  const auto saved = testkit::ParseWav(testkit::ReadFile(AudioOutputFolder() + "/音频文件.wav"));
  EXPECT_TRUE(testkit::IsSpeechWav(saved));
  EXPECT_GT(saved.Seconds(), 3.0);
  EXPECT_TRUE(prompts->records.empty());
}

}  // namespace
}  // namespace ombrix
