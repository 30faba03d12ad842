// The requests that open no tool: the selected text read aloud or
// translated, a region read and translated, from the command line and
// handed to the running instance.
#include "app/quick_actions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/command_line.h"
#include "app/main_window.h"
#include "base/folders.h"
#include "recording_prompts.h"
#include "translate/translation_popup.h"

namespace fs = std::filesystem;
using ombrix::StartRequest;
using Kind = ombrix::StartRequest::Kind;

namespace {

// Each case runs its arguments through ParseCommandLine. A case that expects an error stops once
// the error text matches. The others check the kind, the request line EncodeRequest makes, and
// that DecodeRequest turns that line back into an equal request. They also check that Usage
// mentions the first argument. For example, {"--speak-selection"} must encode to "speak-selection"
// and decode back to SpeakSelection.
TEST(CommandLine, TheQuickRequestsAndTheirMistakes) {
  const struct {
    QStringList args;
    Kind kind;
    const char* error;  // empty: none
    const char* line;   // the request line it travels as
  } cases[] = {
      {{"--speak-selection"}, Kind::SpeakSelection, "", "speak-selection"},
      {{"--translate-selection"}, Kind::TranslateSelection, "", "translate-selection"},
      {{"--capture-translate"}, Kind::Launcher, "不认识的参数“--capture-translate”。", ""},
      {{"--speak-selection", "--speak-selection"},
       Kind::SpeakSelection,
       "--speak-selection 只能给出一次。",
       ""},
      {{"--translate-selection", "--capture"},
       Kind::Launcher,
       "只能给出 --capture 和 --translate-selection 中的一个。",
       ""},
      {{"--tool", "tts", "--speak-selection"},
       Kind::Launcher,
       "只能给出 --speak-selection 和 --tool 中的一个。",
       ""},
      {{"--speak"}, Kind::Launcher, "不认识的参数“--speak”。", ""},
  };
  for (const auto& c : cases) {
    const ombrix::CommandLine line = ombrix::ParseCommandLine(c.args);
    const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(line.error, c.error) << what;
    // For an erroring case the listed kind and empty line are never compared; they only fill the
    // struct.
    if (!line.error.empty()) continue;
    EXPECT_EQ(line.request.kind, c.kind) << what;
    EXPECT_EQ(ombrix::EncodeRequest(line.request), c.line) << what;
    const auto decoded = ombrix::DecodeRequest(c.line);
    ASSERT_TRUE(decoded.has_value()) << what;
    EXPECT_TRUE(*decoded == line.request) << what;
    EXPECT_NE(ombrix::Usage().find(c.args[0].toStdString()), std::string::npos) << what;
  }
  // Decoding matches whole lines only: a trailing word, a bare prefix and a trailing space are
  // each rejected.
  for (const char* line : {"speak-selection now", "translate", "capture-translate "})
    EXPECT_FALSE(ombrix::DecodeRequest(line).has_value()) << line;
}

// Each test starts with an empty run directory, no translation settings in the environment, a
// fresh launcher and an empty clipboard.
class SelectionRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed in SetUp and again in TearDown, so whatever one test leaves there cannot reach the
    // next.
    fs::remove_all(ombrix::RunDirectory());
    // With these unset there is no translation service, so the popup reports that instead of
    // sending a request.
    for (const char* name : {"YoudaoApiUrl", "YoudaoAppKey", "YoudaoAppSecret"}) unsetenv(name);
    launcher_ = new ombrix::MainWindow(ombrix::ToolSet{});
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    // Every top-level widget is held in a QPointer before any is deleted. Deleting one window
    // deletes the windows it owns, such as the popup under the launcher. A QPointer then reads
    // null, and delete on null does nothing.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows) delete w.data();
    QGuiApplication::clipboard()->clear();
    fs::remove_all(ombrix::RunDirectory());
  }
  // Carries `kind` out as a later start would, until `done` (it runs once
  // the request has been answered).
  void Request(Kind kind, const std::function<bool()>& done) {
    // The request carries no arguments, and qWaitFor polls `done` for up to 5000 ms because the
    // answer may arrive through the event loop.
    ombrix::RunStartRequest(launcher_, {kind, {}}, false);
    ASSERT_TRUE(QTest::qWaitFor(done, 5000));
  }

  // Its records list is what the tests read to see which messages were shown.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QPointer<ombrix::MainWindow> launcher_;
};

TEST_F(SelectionRequests, TheCopiedTextIsShownForTranslationBesideTheLauncher) {
  // The offscreen platform has no selection of its own: the clipboard stands in.
  ASSERT_FALSE(QGuiApplication::clipboard()->supportsSelection());
  QGuiApplication::clipboard()->setText(QStringLiteral("Good morning, 世界"));
  EXPECT_EQ(ombrix::SelectedText(), QStringLiteral("Good morning, 世界"));
  // The wait ends once a popup exists; OpenTranslationPopup is then called again to get that
  // window.
  Request(Kind::TranslateSelection, [] { return ombrix::OpenTranslationPopup() != nullptr; });
  ombrix::TranslationPopup* popup = ombrix::OpenTranslationPopup();
  ASSERT_NE(popup, nullptr);
  // Because the launcher is its parent, deleting the launcher also deletes the popup.
  EXPECT_EQ(popup->parentWidget(), launcher_.data()) << "goes with the launcher at exit";
  EXPECT_TRUE(popup->isWindow());
  auto* source = popup->findChild<QPlainTextEdit*>(QStringLiteral("编辑框_原文"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->toPlainText(), QStringLiteral("Good morning, 世界"));
  // No service set up here: the window says so and offers the settings.
  EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("标签_状态"))->text(),
            QStringLiteral("翻译服务还没有设置好，无法翻译。"));
  EXPECT_TRUE(popup->findChild<QPushButton*>(QStringLiteral("按钮_设置"))->isVisible());
  EXPECT_TRUE(popup->findChild<QPushButton*>(QStringLiteral("按钮_朗读译文"))->isVisible());
  // The missing service is reported inside the popup, not through a message.
  EXPECT_TRUE(prompts_->records.empty());

  // A second request takes the new text into the same window.
  QGuiApplication::clipboard()->setText(QStringLiteral("second"));
  // The popup already exists, so waiting for it would end at once; the wait is on the new text
  // instead.
  Request(Kind::TranslateSelection,
          [&] { return source->toPlainText() == QStringLiteral("second"); });
  // The same pointer: a second request reuses the open window.
  EXPECT_EQ(ombrix::OpenTranslationPopup(), popup);
  EXPECT_EQ(source->toPlainText(), QStringLiteral("second"));
}

TEST_F(SelectionRequests, NothingSelectedIsSaidAndNothingOpens) {
  for (Kind kind : {Kind::TranslateSelection, Kind::SpeakSelection}) {
    // Puts the encoded request line into every failure message, so the two passes can be told
    // apart.
    SCOPED_TRACE(ombrix::EncodeRequest({kind, {}}));
    // Cleared on each pass, because exactly one message per kind is expected.
    prompts_->records.clear();
    // Only spaces, a newline and a tab: SelectedText treats them as nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral(" \n\t"));  // blanks are nothing
    EXPECT_TRUE(ombrix::SelectedText().isEmpty());
    Request(kind, [this] { return !prompts_->records.empty(); });
    ASSERT_EQ(prompts_->records.size(), 1u);
    EXPECT_EQ(prompts_->records[0].kind, QStringLiteral("message"));
    EXPECT_EQ(prompts_->records[0].text, QString::fromUtf8(ombrix::kNothingSelected));
    // Neither a popup nor speech is started when nothing is selected.
    EXPECT_EQ(ombrix::OpenTranslationPopup(), nullptr);
    EXPECT_FALSE(ombrix::SpeakingAloud());
  }
}

}  // namespace
