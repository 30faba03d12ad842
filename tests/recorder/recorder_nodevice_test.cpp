// RecorderWindow on a machine without any sound input: starting a recording
// tells the user what the capture said and changes nothing; the monitor
// reports that it cannot open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "base/folders.h"
#include "own_folders.h"
#include "recorder/input_monitor.h"
#include "recorder/recorder_window.h"
#include "recording_prompts.h"
#include "sound/capture.h"
#include "sound/process_objects.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

class FoldersEnvironment : public ::testing::Environment {
 public:
  // The global environment runs this before any test, so TMPDIR and the run folder are fixed
  // before anything uses them; the result is kept for the test to report.
  void SetUp() override { made = folders.Make(); }
  void TearDown() override { folders.Remove(); }
  static inline testkit::OwnFolders folders;
  static inline bool made = false;
};
// Registering at static initialisation hands the environment to gtest, which runs SetUp before the
// first test and TearDown after the last.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FoldersEnvironment);

TEST(RecorderWithoutInput, StartSaysThereIsNoDeviceAndStaysReady) {
  ASSERT_TRUE(FoldersEnvironment::made) << "cannot make the test's own folder";
  std::filesystem::create_directories(CacheFolder());
  testkit::ScopedRecordingPrompts prompts;
  // Paired with DestroyProcessObjects at the end of this test.
  CreateProcessObjects();
  QWidget launcher;
  SetLauncher(&launcher);
  QPointer<RecorderWindow> window = new RecorderWindow;
  window->show();
  auto* start = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
  ASSERT_NE(start, nullptr);

  // Clicking twice shows that a refused start leaves the window ready to try again, each try
  // adding exactly one message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(prompts->OfKind("message").size(), static_cast<std::size_t>(attempt + 1));
    const testkit::PromptRecord m = prompts->OfKind("message").back();
    EXPECT_EQ(m.title, QStringLiteral("提示信息"));
    EXPECT_EQ(m.text, QStringLiteral("无录音设备"));
    EXPECT_EQ(m.owner, window.data());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(IsCapturing());
    EXPECT_FALSE(recorderState().recordingActive);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("提示标签"))->text(),
              QStringLiteral("准备录音…"));
    // Gives the window's clock time to tick, had a recording begun.
    QTest::qWait(250);
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("标签5"))->text().isEmpty())
        << "no clock without a recording";
  }
  // Nothing was recorded: playing says so.
  QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("按钮3")), Qt::LeftButton);
  EXPECT_EQ(prompts->OfKind("message").back().text, QStringLiteral("正在录制或没有音频！"));

  // The short wait lets the close finish before the QPointer is checked for deletion and the
  // launcher for being shown again.
  window->close();
  QTest::qWait(10);
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(launcher.isVisible());
  DestroyProcessObjects();
}

TEST(RecorderWithoutInput, MonitorCannotStart) {
  InputMonitor monitor;
  std::string error;
  // Failing to open must fill the error text, leave the monitor stopped, read 0 and still accept a
  // Stop.
  EXPECT_FALSE(monitor.Start(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(monitor.Running());
  EXPECT_EQ(monitor.Sample(1), 0);
  monitor.Stop();
}

}  // namespace
}  // namespace ombrix
