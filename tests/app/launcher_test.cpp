/*
 * Tests for the launcher window: its button layout and enabling, switching between the launcher
 * and one fresh tool window at a time, the update-check prompts, the settings dialog, and the
 * cache folder (how it is created, its permissions, its lock and its removal at close).
 * LauncherTest resets the run directory, the admin document loader and the FakeTool counters
 * before each test. ScopedRecordingPrompts records every prompt instead of showing it, and tests
 * script the answers through questionAnswers and choiceAnswers. OneToolAtATime builds a launcher
 * whose tool factories store each new window in a QPointer, so a null pointer shows that the
 * window was deleted. Closed windows are deleted later, so tests flush DeferredDelete events
 * before they count or look.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "app/launcher_events.h"
#include "app/main_window.h"
#include "app/settings_window.h"
#include "app/startup.h"
#include "base/folders.h"
#include "cut_controls.h"
#include "find_child.h"
#include "recording_prompts.h"
#include "remote/admin_info.h"
#include "ui/settings_opener.h"
#include "ui/tool_window.h"

namespace fs = std::filesystem;
using ombrix::MainWindow;
using ombrix::ToolSet;

namespace {

// A stand-in tool window with some input, to tell a fresh window from an old one.
class FakeTool : public ombrix::ToolWindow {
 public:
  // Starts with an empty line edit, so text typed earlier can only appear again if an old window
  // is reused. Each construction adds one to the static counter, which SetUp sets back to zero.
  FakeTool() : ToolWindow(QStringLiteral("有道翻译"), 200, 100) {
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("编辑框1"));
    ++created;
  }
  // Counts deletions; tests compare this count with `created` to prove that each closed window was
  // actually deleted.
  ~FakeTool() override { ++destroyed; }
  QLineEdit* edit;
  static inline int created = 0;
  static inline int destroyed = 0;

 protected:
  // Counted apart from deletions, so a test can check that the closing hook ran once for each
  // close.
  void OnClosing() override { ++closings; }

 public:
  static inline int closings = 0;
};

using ombrix::testkit::Find;

// Returns null both when nothing is visible and when two or more windows are visible, so a
// non-null result also proves that exactly one window is on screen.
QWidget* VisibleTopLevel() {
  QWidget* shown = nullptr;
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) {
      shown = w;
      ++count;
    }
  return count == 1 ? shown : nullptr;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the run directory so cache folders and files from an earlier test cannot affect this
    // one; TearDown removes it again.
    fs::remove_all(ombrix::RunDirectory());
    fs::create_directories(ombrix::RunDirectory());
    // One test installs a counting loader, so each test starts with none installed.
    ombrix::SetAdminDocumentLoader(nullptr);
    FakeTool::created = FakeTool::destroyed = FakeTool::closings = 0;
  }
  void TearDown() override { fs::remove_all(ombrix::RunDirectory()); }

  // Only the translate factory is set and the other entries stay empty, which leaves their buttons
  // disabled.
  static ToolSet WithTranslate() {
    ToolSet tools;
    tools.translate = [] { return new FakeTool; };
    return tools;
  }
  // Replaces real dialogs: each prompt becomes an entry in `records`, and its answer comes from
  // the scripted answer lists.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
};

TEST_F(LauncherTest, HasItsButtonsAtTheirPlaces) {
  MainWindow launcher(ToolSet{});
  EXPECT_EQ(launcher.windowTitle(), QStringLiteral("Ombrix"));
  EXPECT_EQ(launcher.size(), QSize(361, 231));
  struct Expected {
    const char* name;
    const char* caption;
    QRect geometry;
  };
  // Geometry is x, y, width, height: six tool buttons in two rows of three, and four 64-wide flat
  // buttons side by side along the top edge at x = 0, 64, 128 and 192.
  const Expected expected[] = {
      {"按钮1", "文字转语音", {18, 39, 94, 45}},   {"按钮2", "语音转文字", {132, 39, 94, 45}},
      {"按钮3", "图片转文字", {246, 39, 94, 45}},  {"按钮4", "有道翻译", {18, 123, 94, 45}},
      {"按钮5", "音频转换", {132, 123, 94, 45}},   {"按钮6", "录音机", {246, 123, 94, 45}},
      {"超级按钮1", "关于软件", {0, 0, 64, 24}},   {"超级按钮2", "使用留言", {64, 0, 64, 24}},
      {"超级按钮3", "检测更新", {128, 0, 64, 24}}, {"超级按钮4", "设置", {192, 0, 64, 24}},
  };
  for (const Expected& e : expected) {
    auto* button = Find<QAbstractButton>(&launcher, e.name);
    ASSERT_NE(button, nullptr) << e.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(e.caption)) << e.name;
    EXPECT_EQ(button->geometry(), e.geometry) << e.name;
  }
  EXPECT_NE(Find<ombrix::FlatButton>(&launcher, "超级按钮1"), nullptr);
  EXPECT_NE(Find<ombrix::FlatButton>(&launcher, "超级按钮4"), nullptr);
  // The settings button ends at x = 192 + 64 = 256 and y = 24, inside the 361 × 231 window.
  EXPECT_TRUE(QRect(0, 0, 361, 231).contains(Find<QWidget>(&launcher, "超级按钮4")->geometry()));
}

TEST_F(LauncherTest, EveryCaptionFitsItsButton) {
  MainWindow launcher(WithTranslate());
  launcher.show();
  // An empty string means no control was found whose caption is cut off.
  EXPECT_EQ(ombrix::testkit::CutControls(&launcher), "");
}

// Only translate has a factory. The about and feedback buttons are disabled as well, while the
// update check stays enabled without any factory because it only prompts.
TEST_F(LauncherTest, ToolsWithoutAWindowAreDisabled) {
  MainWindow launcher(WithTranslate());
  EXPECT_TRUE(Find<QPushButton>(&launcher, "按钮4")->isEnabled());
  for (const char* name : {"按钮1", "按钮2", "按钮3", "按钮5", "按钮6", "超级按钮1", "超级按钮2"})
    EXPECT_FALSE(Find<QAbstractButton>(&launcher, name)->isEnabled()) << name;
  EXPECT_TRUE(Find<QAbstractButton>(&launcher, "超级按钮3")->isEnabled());
}

TEST_F(LauncherTest, SwitchesBetweenLauncherAndAFreshToolWindow) {
  MainWindow launcher(WithTranslate());
  launcher.show();
  // Moved to a known place so each round can check that the launcher comes back exactly there.
  launcher.move(120, 80);
  // Two rounds: in round 2, `created` must reach 2 and the edit must be empty again, which fails
  // if the round-1 window were shown again.
  for (int round = 1; round <= 2; ++round) {
    QTest::mouseClick(Find<QPushButton>(&launcher, "按钮4"), Qt::LeftButton);
    QWidget* shown = VisibleTopLevel();
    ASSERT_NE(shown, nullptr) << "exactly one window on screen";
    auto* tool = dynamic_cast<FakeTool*>(shown);
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(launcher.isHidden());
    EXPECT_EQ(FakeTool::created, round);
    EXPECT_TRUE(tool->edit->text().isEmpty()) << "a fresh window each opening";
    tool->edit->setText(QStringLiteral("earlier input"));

    EXPECT_TRUE(tool->close());
    // Runs the pending deleteLater of the closed window, so `destroyed` can be checked at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FakeTool::destroyed, round);
    EXPECT_EQ(FakeTool::closings, round);
    EXPECT_EQ(VisibleTopLevel(), &launcher);
    EXPECT_EQ(launcher.pos(), QPoint(120, 80));
  }
}

// A start handed over right after the tool window closed, before the closed
// window is gone: the tool opens afresh and stays, rather than the closing
// window being shown again and deleted, which left no window at all.
TEST_F(LauncherTest, ToolOpenedAgainWhileItsClosedWindowIsStillAboutOpensAFreshOne) {
  MainWindow launcher(WithTranslate());
  launcher.show();
  auto* button = Find<QPushButton>(&launcher, "按钮4");
  QTest::mouseClick(button, Qt::LeftButton);
  auto* first = dynamic_cast<FakeTool*>(VisibleTopLevel());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->close());
  // The second click comes while the first window is closed but not yet deleted. `destroyed` == 1
  // together with `created` == 2 shows that the pending window was not brought back.
  QTest::mouseClick(button, Qt::LeftButton);  // before the closed window is deleted
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(FakeTool::destroyed, 1);
  auto* second = dynamic_cast<FakeTool*>(VisibleTopLevel());
  ASSERT_NE(second, nullptr) << "a tool window is on screen";
  EXPECT_EQ(FakeTool::created, 2);
  EXPECT_TRUE(launcher.isHidden());
  second->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(VisibleTopLevel(), &launcher);
}

// "Up to date" is said only when the start-up read found the published version.
TEST_F(LauncherTest, UpdateButtonSaysOnlyWhatTheStartUpReadKnows) {
  struct Case {
    const char* what;
    const char* address;  // AdminDocumentUrl
    const char* latest;   // what the start-up read found
    const char* kind;
    const char* told;  // how the text starts
  };
  // Three cases: no address set, an address with no version read at start-up, and an address with
  // version 5.0 read at start-up. Port 9 on the local host gives an address that is set.
  const Case cases[] = {
      {"no address", "", "", "question", "还没有设置管理文档地址，无法检测更新。"},
      {"nothing read", "http://127.0.0.1:9/admin", "", "message",
       "启动时没有读到最新版本信息，无法确定是否为最新版本。"},
      {"read at start-up", "http://127.0.0.1:9/admin", "5.0", "message", "已经是最新版本了"},
  };
  std::vector<std::string> opened;
  // Records which setting the opener was asked to show; a null name is recorded as an empty
  // string.
  ombrix::SetSettingsOpener(
      [&](QWidget*, const char* name) { opened.emplace_back(name ? name : ""); });
  for (const Case& c : cases) {
    // The third argument 1 overwrites any value, so each case sees only its own address, including
    // the empty one.
    setenv("AdminDocumentUrl", c.address, 1);
    ombrix::AdminInfo info;
    info.latestVersion = c.latest;
    ombrix::SetCurrentAdminInfo(info);
    MainWindow launcher(ToolSet{});
    prompts_->records.clear();
    // Answers yes to the first question, which in the "no address" case leads on to the settings.
    prompts_->questionAnswers = {true};
    opened.clear();
    QTest::mouseClick(Find<QToolButton>(&launcher, "超级按钮3"), Qt::LeftButton);
    ASSERT_EQ(prompts_->records.size(), 1u) << c.what;
    const auto& told = prompts_->records[0];
    EXPECT_EQ(told.kind, QString::fromUtf8(c.kind)) << c.what;
    EXPECT_EQ(told.title, QStringLiteral("提示信息"));
    EXPECT_TRUE(told.text.startsWith(QString::fromUtf8(c.told)))
        << c.what << ": " << told.text.toStdString();
    EXPECT_EQ(told.owner, &launcher);
    // Only the "no address" case opens the settings, and it opens them at the AdminDocumentUrl
    // entry.
    EXPECT_EQ(opened, std::string(c.what) == "no address"
                          ? std::vector<std::string>{"AdminDocumentUrl"}
                          : std::vector<std::string>{})
        << c.what;
  }
  // Puts back the environment variable, the admin info and the opener so that later tests see the
  // defaults.
  unsetenv("AdminDocumentUrl");
  ombrix::SetCurrentAdminInfo({});
  ombrix::SetSettingsOpener(nullptr);
}

TEST_F(LauncherTest, SettingsButtonOpensTheSettingsOverTheLauncher) {
  // Called so that the settings button can show a real SettingsWindow, which the loop below
  // searches for among the top-level widgets.
  ombrix::InstallSettingsWindow();
  MainWindow launcher(WithTranslate());
  launcher.show();
  QTest::mouseClick(Find<QToolButton>(&launcher, "超级按钮4"), Qt::LeftButton);
  ombrix::SettingsWindow* settings = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<ombrix::SettingsWindow*>(w); s && s->isVisible()) settings = s;
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("设置"));
  EXPECT_TRUE(launcher.isVisible()) << "the launcher stays where it is";
  EXPECT_EQ(settings->parentWidget(), &launcher);
  EXPECT_TRUE(settings->isModal()) << "the tools wait until the settings are closed";
  EXPECT_TRUE(settings->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(VisibleTopLevel(), &launcher);
  ombrix::SetSettingsOpener(nullptr);
}

TEST_F(LauncherTest, CreationAppliesTheLookLoadsAdminDocumentAndMakesTheCache) {
  int loads = 0;
  // Called once while the launcher is built. Its false result makes ShowAtStart false, as for a
  // newer version whose update window takes the launcher's place.
  ombrix::SetAdminDocumentLoader([&](QWidget*) {
    ++loads;
    return false;  // a newer version: the update window takes the launcher's place
  });
  MainWindow launcher(ToolSet{});
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(launcher.ShowAtStart());
  EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));
  // The look is set on the whole application's style sheet, not only on the launcher.
  EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("rgb(164, 185, 127)")));
}

// Recordings and screen captures live under the cache: no one else may enter
// it, also when an older run left it open, whatever the umask says.
TEST_F(LauncherTest, TheCacheIsClosedToOthers) {
  // With umask 022 a new folder would get 0755, so owner_all (0700) proves the mode is set
  // explicitly. umask returns the old mask, which is put back at the end.
  const mode_t mask = ::umask(022);
  // The second pass creates the folder at 0755 first, to check that an existing open folder is
  // closed too.
  for (const bool leftOpen : {false, true}) {
    SCOPED_TRACE(leftOpen ? "left open by an older run" : "new");
    fs::remove_all(ombrix::CacheFolder());
    if (leftOpen) {
      fs::create_directories(ombrix::CacheFolder());
      fs::permissions(ombrix::CacheFolder(), fs::perms(0755));
    }
    MainWindow launcher(ToolSet{});
    EXPECT_EQ(fs::status(ombrix::CacheFolder()).permissions(), fs::perms::owner_all);
  }
  // The tools' folders in it are made the same way, the cache too when missing.
  fs::remove_all(ombrix::CacheFolder());
  // Creates the subfolder and also the missing cache above it, and both end up 0700.
  EXPECT_TRUE(ombrix::MakePrivateFolder(ombrix::CachePath("录音")));
  for (const std::string& folder : {ombrix::CacheFolder(), ombrix::CachePath("录音")})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  ::umask(mask);
}

TEST_F(LauncherTest, ClosingTheLauncherDeletesTheCacheButKeepsSavedAudio) {
  // A folder inside the run directory but outside the cache, which a link inside the cache points
  // to.
  const fs::path outside = fs::path(ombrix::RunDirectory()) / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  {
    MainWindow launcher(ToolSet{});
    fs::create_directories(ombrix::CachePath("图片"));
    fs::create_directories(ombrix::CachePath("下载/深/更深"));
    std::ofstream(ombrix::CachePath("图片/1.bmp")) << "BM";
    std::ofstream(ombrix::CachePath("下载/深/更深/3")) << "RIFF";
    // Deleting the cache must remove this link itself and leave the target's file in place.
    fs::create_directory_symlink(outside, ombrix::CachePath("link"));
    fs::create_directories(ombrix::AudioOutputFolder());
    std::ofstream(ombrix::AudioOutputFolder() + "/saved.wav") << "RIFF";
    launcher.show();
    EXPECT_TRUE(launcher.close());
  }
  EXPECT_FALSE(fs::exists(ombrix::CacheFolder()));
  // The saved file outlives the cache, so the audio output folder lies outside it.
  EXPECT_TRUE(fs::exists(ombrix::AudioOutputFolder() + "/saved.wav"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "links are removed, never followed";
}

// Another Ombrix running from the same folder holds the cache as this one does.
TEST_F(LauncherTest, ClosingLeavesTheCacheToAnotherOmbrixThatHoldsIt) {
  const std::string recording = ombrix::CachePath("录音/1");
  {
    MainWindow launcher{ToolSet{}};
    ASSERT_TRUE(fs::is_directory(ombrix::CacheFolder()));
    fs::create_directories(ombrix::CachePath("录音"));
    std::ofstream(recording) << "still recording";
    // Opens the cache folder separately and takes a shared lock, as a second running instance
    // would hold it; while that lock is held, closing must keep the cache.
    const int other = ::open(ombrix::CacheFolder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    launcher.close();
    EXPECT_TRUE(fs::exists(recording)) << "in use by the other instance";
    ::close(other);
  }
  {
    MainWindow launcher{ToolSet{}};
    // With no other lock on it, this close deletes the folder.
    launcher.close();  // the last one out
    EXPECT_FALSE(fs::exists(ombrix::CacheFolder()));
  }
  {
    // After a deletion of its own, a new launcher holds a new folder.
    MainWindow launcher{ToolSet{}};
    ASSERT_TRUE(fs::is_directory(ombrix::CacheFolder()));
    // A separate open file description, so an exclusive non-blocking lock fails only if this
    // launcher already holds a lock on the newly created folder.
    const int other = ::open(ombrix::CacheFolder().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by this process";
    ::close(other);
    launcher.close();
    EXPECT_FALSE(fs::exists(ombrix::CacheFolder()));
  }
}

// ---- one tool window at a time, also through the command line ----------------------

// A tool window that may be busy (recording, converting) and notes when it goes.
class BusyTool : public ombrix::ToolWindow {
 public:
  // `work_` describes the work this tool does. WorkInProgress reports it only while `busy` is set,
  // and otherwise returns an empty ToolWork.
  BusyTool(const char* title, ombrix::ToolWork work)
      : ToolWindow(QString::fromUtf8(title), 200, 100), work_(std::move(work)) {}
  ombrix::ToolWork WorkInProgress() const override { return busy ? work_ : ombrix::ToolWork{}; }
  bool busy = false;
  // Whether the cache was still there when the window stopped its work.
  bool stoppedBeforeTheCacheWent = false;
  bool closed = false;

 protected:
  // Records whether the cache still existed at this moment and clears `busy`, as a real tool
  // stopping its work would.
  void OnClosing() override {
    stoppedBeforeTheCacheWent = fs::exists(ombrix::CacheFolder());
    busy = false;
    closed = true;
  }

 private:
  ombrix::ToolWork work_;
};

// Counts how often the launcher came on screen.
class ShowCounter : public QObject {
 public:
  // Returning false lets each Show event still reach the watched widget.
  explicit ShowCounter(QWidget* watched) { watched->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
  int shows = 0;
};

class OneToolAtATime : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    ombrix::ToolSet tools;
    // Each factory keeps the latest window in its QPointer, which becomes null once that window is
    // deleted.
    tools.translate = [this]() -> QWidget* { return translate_ = new BusyTool("有道翻译", {}); };
    tools.about = [this]() -> QWidget* { return about_ = new BusyTool("关于软件", {}); };
    tools.recorder = [this]() -> QWidget* {
      // The recorder's work is built with false and the converter's with true; only the
      // converter's prompt at close offers to wait for the work to finish.
      return recorder_ = new BusyTool("录音机", {QStringLiteral("录音"), false});
    };
    tools.converter = [this]() -> QWidget* {
      return converter_ = new BusyTool("音频转换", {QStringLiteral("转换"), true});
    };
    // Built without a parent and not on the stack; TearDown deletes it with the other top-level
    // windows.
    launcher_ = new MainWindow(tools);
    launcher_->show();
  }
  void TearDown() override {
    // Guarded pointers are collected first because deleting one window can delete another listed
    // after it; deleting a null pointer does nothing.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows) delete w.data();
    LauncherTest::TearDown();
  }
  // As a later start hands it over: the launcher may be hidden.
  void Ask(const char* tool) {
    // Hands over a tool start as a later run would, then deletes the windows that the request
    // closed before the test looks.
    ombrix::RunStartRequest(launcher_, {ombrix::StartRequest::Kind::Tool, tool}, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::vector<QWidget*> Shown() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) shown.push_back(w);
    return shown;
  }

  QPointer<MainWindow> launcher_;
  QPointer<BusyTool> translate_, about_, recorder_, converter_;
};

// `ombrix --tool translate`, `--tool about`, `--tool recorder` left three tool
// windows on screen, and closing one brought the launcher back beside the others.
TEST_F(OneToolAtATime, ASecondToolReplacesTheFirstWithoutTheLauncherComingBack) {
  Ask("translate");
  ASSERT_TRUE(translate_);
  // Installed after the first tool is open, so only shows that come between tools are counted.
  ShowCounter counter(launcher_);
  Ask("about");
  EXPECT_TRUE(translate_.isNull()) << "the first tool window is closed";
  ASSERT_TRUE(about_);
  Ask("recorder");
  EXPECT_TRUE(about_.isNull());
  ASSERT_TRUE(recorder_);
  // The only visible window is the recorder; both earlier tool windows and the launcher are gone
  // from the screen.
  EXPECT_EQ(Shown(), std::vector<QWidget*>{recorder_.data()});
  EXPECT_EQ(counter.shows, 0) << "the launcher never came between them";
  EXPECT_TRUE(prompts_->records.empty()) << "nothing was busy: nothing to ask";

  recorder_->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Shown(), std::vector<QWidget*>{launcher_.data()});
}

// A busy tool gives way only when the user agrees; kept, it comes forward and
// the other tool does not open.
TEST_F(OneToolAtATime, ABusyToolIsAskedAboutFirst) {
  const struct {
    const char* busy;  // the tool at work
    const char* doing;
  } cases[] = {{"recorder", "录音"}, {"converter", "转换"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy);
    Ask(c.busy);
    // Picks the guarded pointer of the tool this case makes busy.
    QPointer<BusyTool> working = std::string(c.busy) == "recorder" ? recorder_ : converter_;
    ASSERT_TRUE(working);
    working->busy = true;
    const QString doing = QString::fromUtf8(c.doing);

    prompts_->records.clear();
    // With no answer scripted, the choice keeps the work going, so the busy tool stays and
    // translate is not built.
    Ask("translate");  // no answer scripted: the safe one, keep working
    ASSERT_EQ(prompts_->records.size(), 1u);
    const auto& asked = prompts_->records[0];
    EXPECT_EQ(asked.kind, QStringLiteral("choice"));
    EXPECT_EQ(asked.title, QStringLiteral("提示信息"));
    EXPECT_EQ(asked.owner, working.data());
    EXPECT_TRUE(
        asked.text.startsWith(QStringLiteral("“%1”正在%2。").arg(working->windowTitle(), doing)))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(QStringLiteral("“有道翻译”"))) << asked.text.toStdString();
    // Button 0 stops the work and opens the other tool, and button 1 continues the work; the next
    // request answers 0.
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("停止%1并打开").arg(doing),
                                          QStringLiteral("继续%1").arg(doing)}));
    EXPECT_TRUE(working && working->busy) << "kept at work";
    EXPECT_TRUE(translate_.isNull()) << "the other tool did not open";
    EXPECT_EQ(Shown(), std::vector<QWidget*>{working.data()});

    prompts_->choiceAnswers = {0};
    Ask("translate");
    EXPECT_TRUE(working.isNull()) << "stopped and closed";
    ASSERT_TRUE(translate_);
    EXPECT_EQ(Shown(), std::vector<QWidget*>{translate_.data()});
    translate_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The end of the run deletes the cache: never under a recording, a
// conversion or a save. (Closing the launcher during a recording left a
// 44-byte file.)
TEST_F(OneToolAtATime, TheRunDoesNotEndUnderWorkThatIsNotDone) {
  // Set up on the launcher before it is closed, and the close then checks the busy recorder first.
  ombrix::WatchLauncherClose(*launcher_);
  Ask("recorder");
  ASSERT_TRUE(recorder_);
  recorder_->busy = true;
  // The tool request hid the launcher, and the close below acts on it shown.
  launcher_->show();  // as the command line could leave it, before one tool at a time

  prompts_->records.clear();
  // Refused: with no scripted answer the prompt keeps the recording going, and the cache stays.
  EXPECT_FALSE(launcher_->close()) << "the default answer stays";
  ASSERT_EQ(prompts_->records.size(), 1u);
  EXPECT_EQ(prompts_->records[0].owner, launcher_.data());
  EXPECT_TRUE(prompts_->records[0].text.startsWith(QStringLiteral("“录音机”正在录音。")))
      << prompts_->records[0].text.toStdString();
  EXPECT_EQ(prompts_->records[0].buttons,
            (QStringList{QStringLiteral("停止并退出"), QStringLiteral("不退出")}))
      << "a recording does not end by itself: there is nothing to wait for";
  EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));
  EXPECT_TRUE(recorder_ && recorder_->busy);

  prompts_->choiceAnswers = {0};
  // Answer 0 is "stop and exit". The recorder's closing runs while the cache still exists, and
  // only after that is the cache deleted.
  EXPECT_TRUE(launcher_->close());
  ASSERT_TRUE(recorder_);
  EXPECT_TRUE(recorder_->closed);
  EXPECT_TRUE(recorder_->stoppedBeforeTheCacheWent);
  EXPECT_FALSE(fs::exists(ombrix::CacheFolder()));
}

TEST_F(OneToolAtATime, AConversionCanBeWaitedForBeforeTheRunEnds) {
  ombrix::WatchLauncherClose(*launcher_);
  Ask("converter");
  ASSERT_TRUE(converter_);
  converter_->busy = true;
  launcher_->show();
  // Here answer 0 is "exit when done", the first of three buttons; close still returns false
  // because the exit waits for the conversion.
  prompts_->choiceAnswers = {0};
  EXPECT_FALSE(launcher_->close());
  ASSERT_EQ(prompts_->records.size(), 1u);
  EXPECT_EQ(prompts_->records[0].buttons,
            (QStringList{QStringLiteral("完成后退出"), QStringLiteral("停止并退出"),
                         QStringLiteral("不退出")}));
  // While it waits, the launcher stays visible but disabled, and the cache is kept.
  QTest::qWait(300);
  EXPECT_TRUE(launcher_->isVisible()) << "waiting for the conversion";
  EXPECT_FALSE(launcher_->isEnabled());
  EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));

  converter_->busy = false;  // the conversion is done
  // Polls for up to 5000 ms: once `busy` is cleared, the launcher hides and the cache is deleted
  // without asking again.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !launcher_->isVisible(); }, 5000));
  EXPECT_FALSE(fs::exists(ombrix::CacheFolder()));
  EXPECT_EQ(prompts_->records.size(), 1u) << "asked once";
  // The converter is not closed at the end of the run, so its result stays on screen.
  EXPECT_TRUE(converter_ && !converter_->closed) << "its result stays on screen until the end";
}

}  // namespace
