// Every window and dialog with the keyboard alone, as its user meets it:
// Tab and Shift+Tab reach every control and stop nowhere unseen, Enter
// presses the button it should, Escape closes; every control and picture has
// a name a screen reader can say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "app/launcher_events.h"
#include "app/main_window.h"
#include "app/settings_window.h"
#include "asr/asr_window.h"
#include "base/folders.h"
#include "base/settings_catalog.h"
#include "converter/converter_window.h"
#include "find_child.h"
#include "keyboard_walk.h"
#include "ocr/capture_overlay.h"
#include "ocr/ocr_window.h"
#include "recorder/recorder_window.h"
#include "recording_prompts.h"
#include "remote/about_window.h"
#include "remote/admin_info.h"
#include "remote/feedback_window.h"
#include "remote/update_window.h"
#include "translate/translate_window.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "ui/prompts.h"
#include "ui/theme.h"
#include "ui/tool_window.h"
#include "wavmp3/form1.h"
#include "window_suite.h"

namespace fs = std::filesystem;
namespace tk = ombrix::testkit;

namespace {

// Used as every tool factory of the launcher under test, so a pressed button opens no window.
QWidget* NoWindow() { return nullptr; }

// Every button enabled, none of them pressed here.
QWidget* OpenLauncher() {
  ombrix::ToolSet tools;
  for (ombrix::ToolFactory* tool :
       {&tools.tts, &tools.asr, &tools.ocr, &tools.translate, &tools.converter, &tools.recorder,
        &tools.about, &tools.feedback})
    *tool = &NoWindow;
  return new ombrix::MainWindow(tools);
}

// The notes are split at '|' and the addresses at ','. This gives the update window a notes scroll
// area and two addresses, all on the local host.
QWidget* OpenUpdate() {
  ombrix::AdminInfo info;
  info.latestVersion = "9.9";
  info.updateNotes = "first|second";
  info.updateAddresses = "http://127.0.0.1:9/a,http://127.0.0.1:9/b";
  return new ombrix::UpdateWindow(info, [] {});
}

// One window's expectations for the keyboard test, which looks up the controls named here by
// object name.
struct WindowCase {
  const char* name;
  std::function<QWidget*()> open;  // the window, not yet shown
  // Controls Tab passes by on purpose (each with its reason where listed).
  std::vector<const char*> reachedOtherwise;
  // Stops that are not controls of the usual kinds but draw the focus.
  std::vector<const char*> otherStops;
  // Enter pressed with the focus on `enterOn` presses `pressed` (none: no
  // button, and nothing is pressed).
  const char* enterOn;
  // Null while enterOn is set (About): Enter on that field must click no button at all.
  const char* pressed;
  // Enter must also close the window and leave the typed value in the settings file; only Settings
  // sets it.
  bool enterCloses;
  // Text boxes where Ctrl+Tab types a tab.
  std::vector<const char*> tabBoxes;
};

// Each entry becomes one parameterized test, named after its first field. Converter expects Enter
// in a field to press its convert button. Wavmp3 counts its link label as a focus stop, and
// CaptureOverlay has no Enter check.
const WindowCase kWindows[] = {
    {"Launcher", &OpenLauncher, {}, {}, "超级按钮3", "超级按钮3", false, {}},
    {"TextToSpeech",
     [] { return new ombrix::TtsWindow; },
     // 超级按钮6, lying over its caption, toggles it and shows the focus.
     {"选择框2"},
     {},
     "超级按钮4",
     "超级按钮4",
     false,
     {"编辑框1"}},
    {"SpeechToText",
     [] { return new ombrix::AsrWindow; },
     {},
     {},
     "按钮3",
     "按钮3",
     false,
     {"编辑框1"}},
    {"ImageToText",
     [] { return new ombrix::OcrWindow; },
     {},
     {},
     "按钮1",
     "按钮1",
     false,
     {"编辑框3", "编辑框1"}},
    {"Translation",
     [] { return new ombrix::TranslateWindow; },
     {},
     {},
     "超级按钮3",
     "超级按钮3",
     false,
     {"编辑框1", "编辑框2"}},
    {"Converter",
     [] { return new ombrix::ConverterWindow; },
     {},
     {},
     "编辑框1",
     "按钮_转换",
     false,
     {}},
    {"Recorder", [] { return new ombrix::RecorderWindow; }, {}, {}, "按钮4", "按钮4", false, {}},
    {"About",
     [] { return new ombrix::AboutWindow("about", "notice"); },
     {},
     {},
     "编辑框1",
     nullptr,
     false,
     {}},
    {"Feedback",
     [] { return new ombrix::FeedbackWindow(""); },
     {},
     {},
     "按钮1",
     "按钮1",
     false,
     {"编辑框_留言内容"}},
    {"Update", &OpenUpdate, {}, {"滚动框_更新说明"}, "按钮1", "按钮1", false, {}},
    {"Settings",
     [] { return new ombrix::SettingsWindow; },
     {},
     {},
     "编辑框_YoudaoApiUrl",
     "按钮_保存",
     true,
     {}},
    {"Wavmp3",
     [] { return new ombrix::Form1; },
     {},
     {"StaticText1"},
     "Button2",
     "Button2",
     false,
     {}},
    {"CaptureOverlay",
     [] { return new ombrix::CaptureOverlay(nullptr); },
     {},
     {},
     nullptr,
     nullptr,
     false,
     {}},
};

class KeyboardSuite : public ::testing::Test {
 protected:
  // One launcher serves the whole suite. SetUp registers it with SetLauncher and hides it before
  // each test.
  static void SetUpTestSuite() {
    launcher_ = tk::StartWindowRun();
    // The program's look, as the launcher's creation sets it for every window.
    ombrix::ApplyThemedLook();
  }
  // The TTS runner is shut down before the window run ends.
  static void TearDownTestSuite() {
    ombrix::ShutdownTtsRunner();
    tk::EndWindowRun(launcher_);
  }
  // Each test gets a private config file through OMBRIX_CONFIG in a folder named after the process
  // id. Every catalogued setting is removed from the environment so that values come only from
  // that file.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ombrix-keyboard-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("OMBRIX_CONFIG", (dir_ / "ombrix.ini").c_str(), 1);
    for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) unsetenv(entry.name);
    qputenv("LinkCaption", "访问网站");
    fs::remove_all(ombrix::RunDirectory());
    fs::create_directories(ombrix::CacheFolder());
    ombrix::SetAdminDocumentLoader(nullptr);
    ombrix::SetLauncher(launcher_);
    launcher_->hide();
  }
  // Closing can post deferred deletes, so they are run first. Deleting through the QPointer is a
  // no-op if the window already deleted itself.
  void TearDown() override {
    if (window_) window_->close();
    Settle();
    delete window_.data();
    Settle();
    qunsetenv("LinkCaption");
    fs::remove_all(dir_);
  }
  // Two passes: a deletion delivered in the first pass may post further deletes, which the second
  // pass then delivers.
  static void Settle() {
    for (int i = 0; i < 2; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QTest::qWait(10);
    }
  }
  // Closed means deleted, so the QPointer is null, or merely hidden.
  bool Closed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window_.isNull() || !window_->isVisible();
  }
  // The whole file as bytes; if it cannot be opened, the iterator range is empty and so is the
  // result.
  std::string SettingsFile() {
    std::ifstream in(dir_ / "ombrix.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline QWidget* launcher_ = nullptr;
  fs::path dir_;
  QPointer<QWidget> window_;
  tk::ScopedRecordingPrompts prompts_;
};

class WindowKeyboardTest : public KeyboardSuite, public ::testing::WithParamInterface<size_t> {};

TEST_P(WindowKeyboardTest, IsUsableWithTheKeyboardAlone) {
  const WindowCase& c = kWindows[GetParam()];
  window_ = c.open();
  ASSERT_TRUE(window_);
  ASSERT_TRUE(tk::ShowActive(window_));
  Settle();

  // An empty result means every control has a name a screen reader can say.
  EXPECT_EQ(tk::UnnamedControls(window_), "");

  const QList<QWidget*> controls = tk::Controls(window_);
  const auto listed = [](const std::vector<const char*>& names, const QWidget* w) {
    for (const char* name : names)
      if (w->objectName() == QString::fromUtf8(name)) return true;
    return false;
  };
  // Skipped for windows with neither controls nor extra stops.
  if (!controls.isEmpty() || !c.otherStops.empty()) {
    // The walk starts where the window put the focus.
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "nothing has the focus";
    // Walking types nothing: a field that took Tab or Shift for its text
    // (or for a hotkey) would show it.
    QStringList fieldTexts;
    for (const QLineEdit* field : window_->findChildren<QLineEdit*>()) fieldTexts << field->text();
    const QList<QWidget*> forward = tk::TabStops(window_);
    // Every control must be a forward stop unless it is listed as reached otherwise. Every stop
    // must be a control or a listed extra stop, and a control reached otherwise must never be a
    // stop.
    for (QWidget* control : controls) {
      if (listed(c.reachedOtherwise, control)) continue;
      EXPECT_TRUE(tk::Reached(forward, control))
          << control->objectName().toStdString()
          << " is not reached; stops: " << tk::Names(forward);
    }
    for (QWidget* stop : forward) {
      EXPECT_TRUE(controls.contains(stop) || listed(c.otherStops, stop))
          << tk::Names({stop}) << " takes the focus unseen; stops: " << tk::Names(forward);
      EXPECT_FALSE(listed(c.reachedOtherwise, stop)) << tk::Names({stop});
    }
    // Each stop shows that it has the focus.
    for (QWidget* stop : forward) {
      // The widget's image with the focus must differ in pixels from its image without it.
      stop->setFocus(Qt::TabFocusReason);
      const QImage focused = stop->grab().toImage();
      stop->clearFocus();
      EXPECT_NE(stop->grab().toImage(), focused) << tk::Names({stop}) << " shows no focus";
    }
    forward.first()->setFocus(Qt::TabFocusReason);
    // Shift+Tab walks the same way back.
    const QList<QWidget*> backward = tk::TabStops(window_, true);
    // Shift+Tab from the first stop wraps to the last. For stops A, B, C, D the expected walk back
    // is A, D, C, B.
    QList<QWidget*> reversed{forward.first()};
    for (qsizetype i = forward.size() - 1; i > 0; --i) reversed << forward[i];
    EXPECT_EQ(tk::Names(backward), tk::Names(reversed));
    QStringList textsAfter;
    for (const QLineEdit* field : window_->findChildren<QLineEdit*>()) textsAfter << field->text();
    EXPECT_EQ(textsAfter, fieldTexts);
  }

  // Ctrl+Tab types a tab where Tab moves on.
  for (const char* name : c.tabBoxes) {
    auto* box = tk::Find<QPlainTextEdit>(window_, name);
    ASSERT_NE(box, nullptr) << name;
    box->setFocus(Qt::TabFocusReason);
    box->setPlainText(QStringLiteral("ab"));
    box->moveCursor(QTextCursor::End);
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("ab\t")) << name;
    EXPECT_TRUE(box->hasFocus()) << name;
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("ab\t")) << name;
    EXPECT_FALSE(box->hasFocus()) << name << " keeps the focus on Tab";
  }

  // A spy watches every button's clicked signal. After Enter, the expected button must have
  // exactly one click and all others none; when pressed is null, every count must be zero.
  if (c.enterOn != nullptr) {
    QWidget* at = tk::Find(window_, c.enterOn);
    ASSERT_NE(at, nullptr) << c.enterOn;
    at->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(at->hasFocus()) << c.enterOn;
    QAbstractButton* expected = c.pressed ? tk::Find<QAbstractButton>(window_, c.pressed) : nullptr;
    if (c.pressed) {
      ASSERT_NE(expected, nullptr) << c.pressed;
    }
    const QList<QAbstractButton*> buttons = window_->findChildren<QAbstractButton*>();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QAbstractButton* button : buttons)
      spies.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));
    // Typed first, so that saving writes a value the settings file can be searched for.
    if (expected && c.enterCloses) {
      // The settings: a change typed into the field, saved by Enter.
      auto* field = qobject_cast<QLineEdit*>(at);
      ASSERT_NE(field, nullptr);
      QTest::keyClicks(field, QStringLiteral("http://127.0.0.1:9/api"));
    }
    tk::PressKey(window_, Qt::Key_Return);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
      const int clicks = spies[static_cast<size_t>(i)]->count();
      EXPECT_EQ(clicks, buttons[i] == expected ? 1 : 0)
          << "Enter on " << c.enterOn << ": " << buttons[i]->objectName().toStdString();
    }
    // Enter already closed the window here, so the Escape check is skipped.
    if (c.enterCloses) {
      EXPECT_TRUE(Closed());
      EXPECT_NE(SettingsFile().find("http://127.0.0.1:9/api"), std::string::npos);
      return;
    }
    ASSERT_TRUE(window_) << "Enter closed the window";
    // Whatever Enter opened was answered; the window takes the keys again.
    window_->activateWindow();
  }

  // Escape must reach this window. If the focus is elsewhere or nowhere, the window is activated
  // first, then closing is awaited for up to ten seconds.
  if (QWidget* focus = QApplication::focusWidget(); focus == nullptr || focus->window() != window_)
    window_->activateWindow();
  tk::PressKey(window_, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(Closed(), 10000);
}

// Where a widget is on its window's screen.
QRect Place(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// `a` comes before `b` as the eye reads: wholly above it, or beside it and left of it.
bool ReadBefore(const QWidget* a, const QWidget* b) {
  // E.g. a spans y 0–20 and b spans y 30–50: a's bottom 20 is above 30, so a reads first. Rows
  // that overlap compare their left edges.
  const QRect pa = Place(a), pb = Place(b);
  if (pa.bottom() < pb.top()) return true;
  if (pb.bottom() < pa.top()) return false;
  return pa.left() < pb.left();
}

// For each settings page, Tab must start at the tab bar and end at 保存 then 取消. Between them come
// only that page's controls, all of them, in reading order.
TEST_F(KeyboardSuite, SettingsPagesAreWalkedAsTheyAreLaidOutAndExplainTheirFields) {
  auto* settings = new ombrix::SettingsWindow;
  window_ = settings;
  ASSERT_TRUE(tk::ShowActive(settings));
  auto* tabs = tk::Find<QTabWidget>(settings, "选项卡_设置");
  QWidget* save = tk::Find(settings, "按钮_保存");
  QWidget* cancel = tk::Find(settings, "按钮_取消");
  ASSERT_TRUE(tabs && save && cancel);
  for (int i = 0; i < tabs->count(); ++i) {
    const std::string tab = tabs->tabText(i).toStdString();
    tabs->setCurrentIndex(i);
    QWidget* page = tabs->widget(i);
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> stops = tk::TabStops(settings);
    // The tab bar, the page's controls, then 保存 and 取消: nothing else.
    ASSERT_GE(stops.size(), 3) << tab;
    EXPECT_EQ(stops.first(), tabs->tabBar()) << tab;
    EXPECT_EQ(tk::Names(stops.mid(stops.size() - 2)), tk::Names({save, cancel})) << tab;
    // Drops the tab bar and the last two stops: from 6 stops this keeps indices 1 to 3.
    const QList<QWidget*> onPage = stops.mid(1, stops.size() - 3);
    for (QWidget* stop : onPage) {
      EXPECT_TRUE(page->isAncestorOf(stop) && tk::IsControl(stop))
          << tab << ": " << tk::Names({stop}) << " in " << tk::Names(stops);
    }
    for (QWidget* control : tk::Controls(settings)) {
      if (page->isAncestorOf(control)) {
        EXPECT_TRUE(onPage.contains(control)) << tab << ": " << tk::Names({control});
      }
    }
    for (qsizetype k = 1; k < onPage.size(); ++k) {
      EXPECT_FALSE(ReadBefore(onPage[k], onPage[k - 1]))
          << tab << ": " << tk::Names({onPage[k - 1]}) << " before " << tk::Names({onPage[k]});
    }
    // A page may have a test button named after its tab; when it does, it must be the page's last
    // stop.
    if (auto* check =
            page->findChild<QPushButton*>(QStringLiteral("按钮_测试_") + tabs->tabText(i))) {
      EXPECT_EQ(onPage.last(), check) << tab;
    }
    EXPECT_EQ(tk::UnnamedControls(settings), "") << tab;
  }
  // Each field's explanation is what a screen reader adds to its name.
  for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) {
    const std::string name = entry.name;
    auto* explanation = tk::Find<QLabel>(settings, "说明_" + name);
    ASSERT_NE(explanation, nullptr) << name;
    QWidget* field = tk::Find<QComboBox>(settings, "组合框_" + name);
    if (field == nullptr) field = tk::Find<QLineEdit>(settings, "编辑框_" + name);
    ASSERT_NE(field, nullptr) << name;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(face, nullptr) << name;
    // A value the environment sets also says why it cannot be changed here.
    QString described = explanation->text();
    if (auto* note = tk::Find<QLabel>(settings, "标签_环境_" + name))
      described += QLatin1Char('\n') + note->text();
    EXPECT_EQ(face->text(QAccessible::Description), described) << name;
    EXPECT_EQ(tk::AccessibleName(field), QString::fromUtf8(entry.caption) + QStringLiteral("："))
        << name;
  }
}

TEST_F(KeyboardSuite, SettingsCloseOnEscapeAskingOnlyWhenSomethingChanged) {
  const QString typed = QStringLiteral("http://127.0.0.1:9/api");
  struct Case {
    bool change;
    bool answer;  // to "是否保存？"
    bool saved;
  };
  // Unchanged: no question and nothing saved. Changed and answered no: one question and nothing
  // saved. Changed and answered yes: saved. The window closes in every case.
  for (const Case& c :
       {Case{false, false, false}, Case{true, false, false}, Case{true, true, true}}) {
    SCOPED_TRACE(testing::Message() << "changed " << c.change << ", answered " << c.answer);
    // Removed first, so the search below sees only what this case wrote.
    fs::remove(dir_ / "ombrix.ini");
    prompts_->records.clear();
    prompts_->questionAnswers = {c.answer};
    window_ = new ombrix::SettingsWindow;
    ASSERT_TRUE(tk::ShowActive(window_));
    auto* field = tk::Find<QLineEdit>(window_, "编辑框_YoudaoApiUrl");
    field->setFocus(Qt::TabFocusReason);
    if (c.change) QTest::keyClicks(field, typed);
    tk::PressKey(window_, Qt::Key_Escape);
    EXPECT_EQ(prompts_->OfKind(QStringLiteral("question")).size(), c.change ? 1u : 0u);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(SettingsFile().find(typed.toStdString()) != std::string::npos, c.saved);
    Settle();
  }
}

// The program's own message boxes: Enter presses the default, Escape the
// safe answer; neither leaves the box waiting.
TEST_F(KeyboardSuite, MessageBoxesAnswerEnterAndEscape) {
  std::unique_ptr<ombrix::Prompts> qt = ombrix::MakeQtPrompts();
  const QStringList choices{QStringLiteral("全部覆盖"), QStringLiteral("跳过"),
                            QStringLiteral("取消")};
  struct Case {
    const char* what;
    Qt::Key key;
    std::function<int()> ask;
    // Only "question, Enter" uses -1, which leaves its answer unchecked.
    int expected;  // -1: any
  };
  const Case cases[] = {
      {"message, Enter", Qt::Key_Return,
       [&] {
         qt->Message(nullptr, QStringLiteral("提示"), QStringLiteral("文字"));
         return 0;
       },
       0},
      {"message, Escape", Qt::Key_Escape,
       [&] {
         qt->Message(nullptr, QStringLiteral("提示"), QStringLiteral("文字"));
         return 0;
       },
       0},
      {"question, Escape", Qt::Key_Escape,
       [&] { return int(qt->Question(nullptr, QStringLiteral("提示"), QStringLiteral("是否？"))); },
       0},
      {"question, Enter", Qt::Key_Return,
       [&] { return int(qt->Question(nullptr, QStringLiteral("提示"), QStringLiteral("是否？"))); },
       -1},
      {"choice, Escape", Qt::Key_Escape,
       [&] {
         return qt->Choose(nullptr, QStringLiteral("提示"), QStringLiteral("怎么办？"), choices);
       },
       2},
      {"choice, Enter", Qt::Key_Return,
       [&] {
         return qt->Choose(nullptr, QStringLiteral("提示"), QStringLiteral("怎么办？"), choices);
       },
       2},
  };
  // The ask call blocks inside the box's own event loop, and the 20 ms timer keeps firing there.
  // Once a modal box is active, the key is clicked once. If the box is still open five seconds
  // after the case began, done(-1) ends it and marks the case stuck.
  for (const Case& c : cases) {
    bool pressed = false;
    bool stuck = false;
    QTimer keys;
    QElapsedTimer since;
    since.start();
    QObject::connect(&keys, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      if (!pressed) {
        pressed = true;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, c.key);
      } else if (since.elapsed() > 5000) {
        stuck = true;  // the key did nothing: end the box so that the test goes on
        if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->done(-1);
      }
    });
    keys.start(20);
    const int answer = c.ask();
    keys.stop();
    EXPECT_TRUE(pressed) << c.what;
    EXPECT_FALSE(stuck) << c.what;
    if (c.expected >= 0) {
      EXPECT_EQ(answer, c.expected) << c.what;
    }
  }
}

// Indices 0 up to the size of kWindows, one test per window, each named by the case's name field.
INSTANTIATE_TEST_SUITE_P(Windows, WindowKeyboardTest,
                         ::testing::Range<size_t>(0, std::size(kWindows)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kWindows[info.param].name);
                         });

}  // namespace
