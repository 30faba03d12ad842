// The speech-to-text window's hotkeys on a real X server (Xvfb), keys pressed
// with xdotool: Home starts and End stops (recognising on the window thread),
// a key chosen in 编辑框3 replaces Home, and a key that cannot be had is
// refused with "热键注册失败！". There is no recording device here: a stop
// uploads the capture file the test left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <string>

#include "asr/asr_recognition.h"
#include "asr/asr_window.h"
#include "asr/hotkeys.h"
#include "asr_test_support.h"
#include "base/folders.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "text/text.h"
#include "ui/qttext.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit;
using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new tk::AsrEnvironment);

using ::ombrix::Utf8;

void Press(const char* key) {
  ASSERT_EQ(QProcess::execute(Utf8("xdotool"), {Utf8("key"), QString::fromLatin1(key)}), 0) << key;
}

class AsrHotkeyTest : public tk::AsrWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), Utf8("xcb"));
    fs::remove_all(RunDirectory());
    fs::create_directories(CacheFolder());
    ASSERT_TRUE(tk::WriteFile(CachePath("上传/1"), tk::AsCaptureFile(tk::GoForwardRaw())));
    window_ = new AsrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(tk::WaitUntil([] { return HotkeyTable().size() == 2; }, 5s));
    tk::Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2);  // 英语
  }
  void TearDown() override {
    AsrWindowFixture::TearDown();
    EXPECT_TRUE(HotkeyTable().empty());  // released at close
  }

  QString Hint() { return tk::LabelText(window_, "提示标签"); }
  QString Result() { return tk::Find<QPlainTextEdit>(window_, "编辑框1")->toPlainText(); }
  // Chooses a key by pressing it in a key field.
  void Choose(const char* field, Qt::Key key) {
    auto* edit = tk::Find<QLineEdit>(window_, field);
    window_->activateWindow();
    edit->setFocus();
    QTest::keyClick(edit, key);
  }

  tk::ScopedRecordingPrompts prompts_;
};

TEST_F(AsrHotkeyTest, OpeningRegistersHomeAndEnd) {
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
  const auto& table = HotkeyTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].identText, Gbk("开始"));
  EXPECT_EQ(table[1].identText, Gbk("停止"));
  EXPECT_EQ(table[0].window.data(), window_.data());
}

TEST_F(AsrHotkeyTest, HomeStartsAndEndStopsAndRecognises) {
  tk::Find<QPlainTextEdit>(window_, "编辑框1")->setPlainText(Utf8("旧"));
  Press("Home");
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("正在获取…"); }, 5s));
  EXPECT_TRUE(Result().isEmpty());
  Press("End");
  ASSERT_TRUE(tk::WaitUntil([&] { return Result() == Utf8("go forward ten meters"); }, 90s));
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("时刻准备…"); }, 5s));
  EXPECT_EQ(tk::LabelText(window_, "标签1"), Utf8("本次音频：87KB"));
}

TEST_F(AsrHotkeyTest, AChosenKeyReplacesHome) {
  Choose("编辑框3", Qt::Key_F2);
  EXPECT_EQ(tk::Find<QLineEdit>(window_, "编辑框3")->text(), Utf8("F2键"));
  EXPECT_FALSE(tk::Find<QLineEdit>(window_, "编辑框3")->hasFocus());
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());

  Press("Home");
  QTest::qWait(300);
  EXPECT_EQ(Hint(), Utf8("时刻准备…"));  // Home no longer starts
  Press("F2");
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("正在获取…"); }, 5s));
}

TEST_F(AsrHotkeyTest, AKeyHeldByTheOtherHotkeyIsRefused) {
  Choose("编辑框4", Qt::Key_Home);  // Home is the start key
  const auto messages = prompts_->OfKind(Utf8("message"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, Utf8("热键注册失败！"));
  EXPECT_EQ(messages[0].title, Utf8("错误提示"));
  EXPECT_EQ(tk::Find<QLineEdit>(window_, "编辑框4")->text(), QString());
  Press("Home");  // still the start key
  ASSERT_TRUE(tk::WaitUntil([&] { return Hint() == Utf8("正在获取…"); }, 5s));
}

}  // namespace
}  // namespace ombrix
