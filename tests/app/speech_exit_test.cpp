// The end of a run while speech work goes on, through the launcher and the
// two speech windows with the real engines: a file recognition and a long
// synthesis are left running when their windows close, then the launcher is
// closed. Both are cancelled, the exit steps return within moments instead
// of when the work would have been done, and no worker puts anything back
// under the cache that the launcher's close deleted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/startup.h"
#include "asr/asr_recognition.h"
#include "asr/asr_window.h"
#include "asr_test_support.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "sound/speech_service.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "tts_test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Find;
using testkit::WaitUntil;

// Sound goes to SDL's disk driver in real time; English has Debian's model.
class ExitEnvironment : public testkit::TtsEnvironment {
 public:
  void SetUp() override {
    TtsEnvironment::SetUp();
    for (const char* setting : {"AsrModel_zh_cn", "AsrModel_zh_tw", "AsrModel_en_us",
                                "AsrModel_cantonese", "AsrModel_lmz"})
      unsetenv(setting);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ExitEnvironment);

template <class T>
T* OpenWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<T*>(w); window && window->isVisible()) return window;
  return nullptr;
}

TEST(SpeechExitTest, ClosingTheLauncherCancelsRecognitionAndSynthesisAndLeavesNoCache) {
  testkit::ScopedRecordingPrompts prompts;
  CreateProcessObjects();
  ToolSet tools;
  tools.tts = &NewTtsWindow;
  tools.asr = &NewAsrWindow;
  auto* launcher = new MainWindow(tools);
  WatchLauncherClose(*launcher);
  launcher->show();
  ASSERT_TRUE(fs::is_directory(CacheFolder()));

  // About 48 seconds of speech, uploaded at its own pace.
  std::string raw;
  for (int i = 0; i < 17; ++i) raw += testkit::GoForwardRaw();
  const std::string file = RunDirectory() + "/long.wav";
  ASSERT_TRUE(testkit::WriteFile(file, SpeechService::AddWavHeader(raw)));

  QTest::mouseClick(Find(launcher, "按钮2"), Qt::LeftButton);
  QPointer<AsrWindow> asr = OpenWindow<AsrWindow>();
  ASSERT_NE(asr, nullptr);
  Find<QComboBox>(asr, "组合框2")->setCurrentIndex(2);
  prompts->fileAnswers.push_back(QString::fromStdString(file));
  QTest::mouseClick(Find(asr, "按钮2"), Qt::LeftButton);
  // The file is read on a worker first, then recognised.
  ASSERT_TRUE(QTest::qWaitFor([] { return AsrRecognitionRunning(); }, 10000));
  asr->close();  // the recognition goes on without its window
  ASSERT_TRUE(launcher->isVisible());

  // A long text: its synthesis is far from done when the launcher closes.
  QTest::mouseClick(Find(launcher, "按钮1"), Qt::LeftButton);
  QPointer<TtsWindow> tts = OpenWindow<TtsWindow>();
  ASSERT_NE(tts, nullptr);
  QTest::qWait(20);  // the greeting
  QString text;
  while (text.size() < 12000)
    text += QStringLiteral("我们一起去公园散步吧。湖边的柳树发芽了。孩子们在放风筝。");
  Find<QPlainTextEdit>(tts, "编辑框1")->setPlainText(text);
  QTest::mouseClick(Find(tts, "超级按钮1"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return ttsRunner().PlayedBytes() > 0; }, 20000));
  tts->close();  // the farewell; the run plays on
  ASSERT_TRUE(WaitUntil([&] { return tts.isNull(); }));
  ASSERT_TRUE(ttsRunner().Busy());
  ASSERT_TRUE(AsrRecognitionRunning()) << "the recognition should still be uploading";

  // The speech file is still being saved: the close asks first, and the
  // answer here is to stop it and leave.
  prompts->choiceAnswers = {1};
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(launcher->close());
  const auto asked = prompts->OfKind(QStringLiteral("choice"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("“文本转语音”正在保存音频文件")))
      << asked[0].text.toStdString();
  EXPECT_EQ(asked[0].buttons.value(1), QStringLiteral("停止并退出"));
  FinishRun();
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(LastAsrEnd(), AsrEnd::Cancelled);
  EXPECT_FALSE(AsrRecognitionRunning());
  EXPECT_EQ(ExistingTtsRunner(), nullptr);
  // Left to itself the upload alone had half a minute and more to go.
  EXPECT_LT(took, 15s);

  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(CacheFolder())) << "a worker made the cache again";
  // The speech was cut short: no file claims to hold it, and no part of it is left.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(AudioOutputFolder()) || fs::is_empty(AudioOutputFolder(), ec));

  delete launcher;
  DestroyProcessObjects();
}

}  // namespace
}  // namespace ombrix
