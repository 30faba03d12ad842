// The speech-to-text window on a Wayland desktop (offscreen, the session
// said to be Wayland), against a stand-in desktop portal on a private session
// bus: the start and stop keys go through the desktop's global shortcuts;
// where the desktop has none, the window says that the keys need X11 and
// what command a desktop shortcut can run. There is no recording device
// here: a stop uploads the capture file the test left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <memory>

#include "asr/asr_recognition.h"
#include "asr/asr_window.h"
#include "asr/hotkeys.h"
#include "asr_test_support.h"
#include "base/folders.h"
#include "private_bus.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "ui/desktop_session.h"
#include "ui/qttext.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit;
using namespace std::chrono_literals;

// Before QApplication is made, so that no part of Qt opens the session bus first.
tk::PrivateSessionBus& Bus() {
  static tk::PrivateSessionBus bus;
  return bus;
}
const bool kBusStarted = Bus().ok();
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new tk::AsrEnvironment);

using ::ombrix::Utf8;

void Press(const char* id) {
  QDBusMessage press = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("test.ombrix.Control"),
      QStringLiteral("Press"));
  press.setArguments({QString::fromLatin1(id)});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(press);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

class AsrPortalTest : public tk::AsrWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kBusStarted);
    ASSERT_EQ(CurrentDesktopSession(), DesktopSession::Wayland);
    fs::remove_all(RunDirectory());
    fs::create_directories(CacheFolder());
    ASSERT_TRUE(tk::WriteFile(CachePath("上传/1"), tk::AsCaptureFile(tk::GoForwardRaw())));
  }
  void Open(const char* shortcuts) {
    portal_.reset();  // the portal's name is free again first
    portal_ = std::make_unique<tk::FakePortal>(OMBRIX_FAKE_PORTAL,
                                               std::vector<std::string>{"--shortcuts", shortcuts});
    ASSERT_TRUE(portal_->ok());
    window_ = new AsrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    tk::Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2);  // 英语
  }
  // The bind (or its failure) has been reported back to the window.
  bool Settled() {
    return tk::WaitUntil([&] { return !Field("编辑框3")->toolTip().isEmpty(); }, 10s);
  }
  QLineEdit* Field(const char* name) { return tk::Find<QLineEdit>(window_, name); }
  QString Hint() { return tk::LabelText(window_, "提示标签"); }
  QString Result() { return tk::Find<QPlainTextEdit>(window_, "编辑框1")->toPlainText(); }
  std::vector<tk::PromptRecord> Messages() { return prompts_->OfKind(Utf8("message")); }

  tk::ScopedRecordingPrompts prompts_;
  std::unique_ptr<tk::FakePortal> portal_;
};

TEST_F(AsrPortalTest, TheDesktopsShortcutsStartAndStop) {
  ASSERT_NO_FATAL_FAILURE(Open("bind"));
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(HotkeyTable().empty()) << "no X11 grab where it sees nothing";
  // The keys are the desktop's: shown, not chosen here.
  EXPECT_EQ(Field("编辑框3")->text(), Utf8("Press Home"));
  EXPECT_EQ(Field("编辑框4")->text(), Utf8("Press End"));
  EXPECT_TRUE(Field("编辑框3")->isReadOnly());
  const auto log = portal_->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[1].find(" id=start trigger=Home "), std::string::npos) << log[1];
  EXPECT_NE(log[2].find(" id=stop trigger=End "), std::string::npos) << log[2];

  Press("start");
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("正在获取…"); }, 5s));
  Press("stop");
  ASSERT_TRUE(tk::WaitUntil([&] { return Result() == Utf8("go forward ten meters"); }, 90s));
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("时刻准备…"); }, 5s));

  // A key pressed in a key field says where keys are chosen, and changes nothing.
  Field("编辑框3")->setFocus();
  QTest::keyClick(Field("编辑框3"), Qt::Key_F2);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, Utf8("开始和停止的快捷键由桌面管理，可以在桌面的系统设置里更改。"));
  EXPECT_EQ(Field("编辑框3")->text(), Utf8("Press Home"));

  // Closing the window ends the session: the desktop lets the keys go.
  window_->close();
  ASSERT_TRUE(tk::WaitUntil([&] { return portal_->Log().size() == 4; }, 5s));
  EXPECT_EQ(portal_->Log()[3].rfind("Close /org/freedesktop/portal/desktop/session/", 0), 0u);
}

// One case, in order: the explanation is shown once a run.
TEST_F(AsrPortalTest, WithoutDesktopShortcutsTheWindowSaysTheKeysNeedX11AndWhatToRun) {
  const QString command = QCoreApplication::applicationFilePath() + Utf8(" --tool asr");
  const QString missing = AsrWindow::HotkeysNeedX11Text(command, false);
  EXPECT_NE(missing.indexOf(Utf8("X11")), -1);
  EXPECT_NE(missing.indexOf(command), -1);

  ASSERT_NO_FATAL_FAILURE(Open("none"));  // a portal without global shortcuts
  ASSERT_TRUE(Settled());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, missing);
  EXPECT_EQ(Messages()[0].title, Utf8("提示信息"));
  EXPECT_EQ(Messages()[0].owner, window_.data());
  for (const char* name : {"编辑框3", "编辑框4"}) {
    EXPECT_EQ(Field(name)->text(), QString()) << name;
    EXPECT_EQ(Field(name)->toolTip(), missing) << name;
  }
  // A key pressed in a key field is told the same, and grabs nothing.
  prompts_->records.clear();
  Field("编辑框4")->setFocus();
  QTest::keyClick(Field("编辑框4"), Qt::Key_F2);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, missing);
  EXPECT_EQ(Field("编辑框4")->text(), QString());
  EXPECT_TRUE(HotkeyTable().empty());

  // Opened again, and on a desktop that refuses: the fields say it, no message box.
  window_->close();
  QTest::qWait(50);
  delete window_;
  prompts_->records.clear();
  ASSERT_NO_FATAL_FAILURE(Open("refuse"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Field("编辑框3")->toolTip(), AsrWindow::HotkeysNeedX11Text(command, true));
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace ombrix
