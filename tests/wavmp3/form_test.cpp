// The window as a user drives it: its layout, the list handling, the link, and
// whole batches through the installed lame, there and back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "audio_files.h"
#include "cut_controls.h"
#include "find_child.h"
#include "recording_prompts.h"
#include "wavmp3/application.h"
#include "wavmp3/encoder_batch.h"
#include "wavmp3/file_chooser.h"
#include "wavmp3/form1.h"

namespace {

using namespace ombrix::testkit;

// Reads Memo1 as plain text and splits it at newlines. An empty memo gives an empty list, where
// split would give one empty string, so tests for "no lines" can use isEmpty.
QStringList Lines(QWidget* form) {
  const QString text = Find<QPlainTextEdit>(form, "Memo1")->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Summary lines are recognised only by their fixed leading text.
bool IsSummary(const QString& line) { return line.startsWith(QStringLiteral("转换结束: ")); }

// The memo's lines about files, without the batches' summary lines.
QStringList FileLines(QWidget* form) {
  // What remains are the per-file outcome lines, still in memo order.
  QStringList lines = Lines(form);
  lines.removeIf(IsSummary);
  return lines;
}

// Collects ListBox1's item texts from top to bottom, the order the list shows them.
QStringList Items(QWidget* form) {
  QStringList items;
  auto* list = Find<QListWidget>(form, "ListBox1");
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Looks the widget up by object name as any QAbstractButton, so push buttons and radio buttons
// both work. It sends a real mouse click, so the widget's own signals fire as they would for a
// user.
void Click(QWidget* form, const char* name) {
  auto* button = Find<QAbstractButton>(form, name);
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Clears LamePath, LinkAddress and LinkCaption before and after each test, so a value one test
// sets never reaches the next. prompts_ records every dialog the window asks for and hands back
// answers the test queued.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"LamePath", "LinkAddress", "LinkCaption"}) qunsetenv(name);
  }
  void TearDown() override {
    for (const char* name : {"LamePath", "LinkAddress", "LinkCaption"}) qunsetenv(name);
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // Chooses `files` with "添加文件".
  void Choose(ombrix::Form1& form, const QStringList& files) {
    // The queued list answers the next file dialog; an empty list acts as a cancelled dialog.
    prompts_->filesAnswers.push_back(files);
    Click(&form, "Button1");
  }
  // A stand-in encoder, made the one the window uses: it logs each start in
  // `log`, waits `seconds`, then writes "new" into its output (the last argument).
  void UseWriter(const QString& log, double seconds = 0) {
    // The script appends "run" to the log and sleeps. It then walks its arguments with "for a", so
    // that out ends as the last one, and writes "new" there. The log path is single-quoted in the
    // script, so blanks in it survive.
    const QString path = Path(QStringLiteral("writer"));
    WriteFile(path, QStringLiteral("#!/bin/sh\necho run >> '%1'\nsleep %2\n"
                                   "for a; do out=\"$a\"; done\nprintf new > \"$out\"\n")
                        .arg(log)
                        .arg(seconds)
                        .toStdString());
    // Only the owner bits are set, which is enough for the script to run as the test's own user.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("LamePath", path.toUtf8());
  }
  // Counting "run" gives the number of encoder starts; a log that was never written means none.
  static int Runs(const QString& log) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("run")) : 0;
  }
  // A missing file reads as "(none)", so tests can compare absence and content the same way.
  static std::string ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(none)");
  }
  // Waits until `batches` batches have ended with their summary line.
  static bool WaitForBatchEnd(ombrix::Form1& form, int batches = 1, int ms = 60000) {
    // qWaitFor keeps processing events while it polls, so the encoders' finish notices are
    // delivered. Both conditions are needed. Busy is false before a batch starts as well as after
    // it ends. Counting summary lines lets a test wait for a second batch while the first one's
    // summary is already in the memo.
    return QTest::qWaitFor(
        [&] {
          const QStringList lines = Lines(&form);
          return !form.Batch().Busy() &&
                 std::count_if(lines.begin(), lines.end(), IsSummary) >= batches;
        },
        ms);
  }

  QTemporaryDir dir_;
  ScopedRecordingPrompts prompts_;
};

// The window is shown first so its widgets have their real geometry. CutControls returns an empty
// string when no control's caption is clipped.
TEST_F(FormTest, EveryCaptionIsShownWhole) {
  ombrix::Form1 form;
  form.show();
  EXPECT_EQ(ombrix::testkit::CutControls(&form), "");
}

TEST(Wavmp3Application, ItsStandardDialogsSpeakChinese) {
  // After set-up the application is named "wavmp3", and the standard message-box buttons are
  // expected in Chinese.
  ombrix::SetUpWavmp3Application();
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("wavmp3"));
  QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("覆盖吗？"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  // open() shows the box without blocking, so the test can read its buttons and close the box
  // itself.
  box.open();
  ASSERT_TRUE(QTest::qWaitFor([&box] { return box.isVisible(); }, 5000));
  // "是(&Y)": the words without the shortcut mark.
  const auto shown = [&box](QMessageBox::StandardButton which) {
    // Removes either a bracketed shortcut such as "(&Y)" or a bare "&", so "是(&Y)" compares as
    // "是".
    return box.button(which)->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
  };
  EXPECT_EQ(shown(QMessageBox::Yes), QStringLiteral("是"));
  EXPECT_EQ(shown(QMessageBox::No), QStringLiteral("否"));
  EXPECT_EQ(shown(QMessageBox::Cancel), QStringLiteral("取消"));
  box.close();
}

// The program's own file dialog, as a user works it: files marked with
// Ctrl and a click, one with double quotes in its name, then a touch in the
// name field, where the marked files stand as a list of quoted names.
TEST(Wavmp3FileDialog, AddsEveryMarkedFileAlsoOneWithQuotesInItsName) {
  // The files are real short sine WAVs, one with double quotes in its name, so the dialog lists
  // them like any WAV.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList names{QStringLiteral("a.wav"), QStringLiteral("say \"hi\".wav"),
                          QStringLiteral("c.wav")};
  for (const QString& name : names) WriteFile(dir.filePath(name), SineWav(440, 0.05));
  const QString previous = QDir::currentPath();
  QDir::setCurrent(dir.path());  // where the dialog opens
  ombrix::SetUpWavmp3Application();
  ombrix::Form1 form;
  form.show();
  QString failure = QStringLiteral("the dialog never opened");
  // Whatever goes wrong below, no dialog is left open.
  QTimer::singleShot(30000, &form, [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
  });
  // The click on Button1 at the end only returns once the dialog closes, so the driving is queued
  // first and runs from inside the dialog's event loop.
  QTimer::singleShot(0, &form, [&] {
    QFileDialog* dialog = nullptr;
    // Polls for up to 10 seconds for a visible QFileDialog among the top-level widgets. If none
    // shows, the lambda returns with the failure text still set.
    if (!QTest::qWaitFor(
            [&] {
              for (QWidget* widget : QApplication::topLevelWidgets()) {
                dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog && dialog->isVisible()) return true;
              }
              return false;
            },
            10000)) {
      return;
    }
    // The dialog shows its files as a list or as a table ("details").
    QAbstractItemView* view = nullptr;
    // The visible view of the two is used; if both were visible, "treeView", checked last, would
    // win.
    for (const char* name : {"listView", "treeView"}) {
      auto* candidate = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name));
      if (candidate && candidate->isVisible()) view = candidate;
    }
    // fileNameEdit is the object name of the name field in Qt's own file dialog.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!view || !field) {
      failure = QStringLiteral("no file list or name field");
      dialog->reject();
      return;
    }
    // Finds the row under the view's root whose column-0 text equals the name; an invalid index
    // means the name is not listed.
    const auto row = [&](const QString& name) {
      for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
        const QModelIndex index = view->model()->index(r, 0, view->rootIndex());
        if (index.data().toString() == name) return index;
      }
      return QModelIndex();
    };
    // Waits for the last name because the file list fills in after the dialog opens; clicking
    // earlier could miss rows.
    if (!QTest::qWaitFor([&] { return row(names.back()).isValid(); }, 10000)) {
      failure = QStringLiteral("the files were never listed");
      dialog->reject();
      return;
    }
    // Clicks in the list take the focus there, as a mouse does.
    view->setFocus();
    // The first file is clicked without modifiers so it alone is marked. The other two are added
    // with Ctrl, leaving all three marked.
    for (const QString& name : names) {
      QTest::mouseClick(view->viewport(), Qt::LeftButton,
                        name == names.front() ? Qt::NoModifier : Qt::ControlModifier,
                        view->visualRect(row(name)).center());
    }
    field->setFocus();
    // The keys below go to whichever widget has the focus, so the test waits until the field
    // really has it.
    if (!QTest::qWaitFor([&] { return field->hasFocus(); }, 5000)) {
      failure = QStringLiteral("the name field never had the focus");
      dialog->reject();
      return;
    }
    // The failure text is cleared before the keys because Return accepts the dialog and nothing
    // after it runs here. End moves the cursor behind the quoted names, and Space adds a blank
    // there.
    failure.clear();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_Return);
  });
  Click(&form, "Button1");
  // The old current folder is restored before any assertion, since a failing ASSERT returns at
  // once and would leave the process in a folder about to be deleted.
  QDir::setCurrent(previous);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  QStringList expected;
  for (const QString& name : names) expected << dir.filePath(name);
  QStringList items = Items(&form);
  // Both lists are sorted because only which files were added is checked, not their order.
  items.sort();
  expected.sort();
  EXPECT_EQ(items, expected);
}

// SplitQuotedNames is given the names present in the folder and cuts a line of quoted names into
// files. A name can itself hold quote, blank, quote, so only matching present names tells "x" and
// "y.wav" from the one file "x\" \"y.wav". A piece that is not a present name, text without
// quotes, or an unclosed quote gives an empty list. Blanks around the list are ignored.
TEST(Wavmp3FileDialog, TellsQuotedNamesApartByTheFilesThatAreThere) {
  const QStringList there{QStringLiteral("a.wav"), QStringLiteral("say \"hi\".wav"),
                          QStringLiteral("x\" \"y.wav"), QStringLiteral("x")};
  struct Case {
    QString text;
    QStringList names;
  };
  const Case cases[] = {
      {QStringLiteral("\"a.wav\" \"say \"hi\".wav\""),
       {QStringLiteral("a.wav"), QStringLiteral("say \"hi\".wav")}},
      // The longest name that is there wins over a shorter one.
      {QStringLiteral("\"x\" \"y.wav\" \"a.wav\""),
       {QStringLiteral("x\" \"y.wav"), QStringLiteral("a.wav")}},
      {QStringLiteral("  \"a.wav\"  "), {QStringLiteral("a.wav")}},
      // Not a list of names that are there: left to the dialog.
      {QStringLiteral("\"a.wav\" \"gone.wav\""), {}},
      {QStringLiteral("a.wav"), {}},
      {QStringLiteral("\"a.wav"), {}},
      {QString(), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::SplitQuotedNames(c.text, there), c.names) << c.text.toStdString();
}

TEST_F(FormTest, HasTheDesignedControlsAtTheirPlaces) {
  // LinkCaption sets the link label's text, checked below as StaticText1's caption.
  qputenv("LinkCaption", "欢迎访问我们的网站");
  ombrix::Form1 form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("WAV文件与MP3文件互转"));
  // Equal minimum and maximum sizes fix the window at 496 by 377 pixels.
  EXPECT_EQ(form.minimumSize(), QSize(496, 377));
  EXPECT_EQ(form.maximumSize(), QSize(496, 377));
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.font().pixelSize(), 11);

  struct Expected {
    const char* name;
    const char* parent;
    const char* caption;
    QRect geometry;
    int fontPixels;
  };
  // Geometry is relative to the parent named in each row, so the list and the three buttons are
  // placed inside GroupBox1. The radio buttons and the link use 16-pixel fonts, the rest the
  // window's 11.
  const Expected expected[] = {
      {"RadioButton1", "Form1", "WAV转MP3  ", {12, 13, 125, 17}, 16},
      {"RadioButton2", "Form1", "MP3转WAV  ", {146, 13, 122, 17}, 16},
      {"StaticText1", "Form1", "欢迎访问我们的网站", {342, 9, 132, 24}, 16},
      {"GroupBox1", "Form1", "要转换的文件列表", {7, 45, 481, 177}, 11},
      {"ListBox1", "GroupBox1", nullptr, {16, 32, 329, 129}, 11},
      {"Button1", "GroupBox1", "添加文件", {376, 32, 73, 25}, 11},
      {"Button2", "GroupBox1", "删除文件", {376, 83, 73, 25}, 11},
      {"Button3", "GroupBox1", "开始转换", {376, 136, 73, 25}, 11},
      {"Memo1", "Form1", nullptr, {7, 229, 481, 137}, 11},
  };
  for (const Expected& e : expected) {
    QWidget* w = Find(&form, e.name);
    ASSERT_NE(w, nullptr) << e.name;
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(e.parent)) << e.name;
    EXPECT_EQ(w->geometry(), e.geometry) << e.name;
    EXPECT_EQ(w->font().pixelSize(), e.fontPixels) << e.name;
    // The list and the memo have no caption, so only their parent, geometry and font are checked.
    if (!e.caption) continue;
    const QString caption = QString::fromUtf8(e.caption);
    QString shown;
    // The caption is read by widget kind: a button's text, a group box's title, or a label's text.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      shown = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
      shown = g->title();
    else if (auto* l = qobject_cast<QLabel*>(w))
      shown = l->text();
    EXPECT_EQ(shown, caption) << e.name;
  }

  EXPECT_TRUE(Find<QRadioButton>(&form, "RadioButton1")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(&form, "RadioButton2")->isChecked());
  auto* list = Find<QListWidget>(&form, "ListBox1");
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(list->toolTip(), QStringLiteral("拖动或按住Ctrl 多选"));
  EXPECT_EQ(list->count(), 0);
  auto* memo = Find<QPlainTextEdit>(&form, "Memo1");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_TRUE(memo->toPlainText().isEmpty());
  auto* link = Find<QLabel>(&form, "StaticText1");
  // The link is blue with a pointing-hand cursor, and its plain-text format keeps the caption from
  // being read as markup.
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link->textFormat(), Qt::PlainText);

  // Tab order, as the keyboard walks it.
  const QStringList order{QStringLiteral("RadioButton1"), QStringLiteral("RadioButton2"),
                          QStringLiteral("ListBox1"),     QStringLiteral("Button1"),
                          QStringLiteral("Button2"),      QStringLiteral("Button3"),
                          QStringLiteral("Memo1"),        QStringLiteral("StaticText1")};
  // Walks the focus chain from RadioButton1 until it comes back, keeping only listed widgets that
  // accept Tab. The cap of 20 names bounds the walk.
  QStringList walked;
  QWidget* w = Find(&form, "RadioButton1");
  do {
    if (order.contains(w->objectName()) && (w->focusPolicy() & Qt::TabFocus))
      walked << w->objectName();
    w = w->nextInFocusChain();
  } while (w != Find(&form, "RadioButton1") && walked.size() < 20);
  EXPECT_EQ(walked, order);
}

// Each choice replaces the whole list, and a cancelled choice leaves it as it was. The dialog's
// filter follows the direction, and all four dialogs are recorded, the cancelled one included.
TEST_F(FormTest, AddingFilesUsesTheDirectionsFilterAndReplacesTheList) {
  ombrix::Form1 form;
  Choose(form, {QStringLiteral("/a/1.wav"), QStringLiteral("/a/2.wav")});
  Choose(form, {QStringLiteral("/b/3.wav")});
  EXPECT_EQ(Items(&form), QStringList{QStringLiteral("/b/3.wav")});
  Choose(form, {});  // cancelled: the list stays
  EXPECT_EQ(Items(&form), QStringList{QStringLiteral("/b/3.wav")});

  Click(&form, "RadioButton2");
  Choose(form, {QStringLiteral("/c/4.mp3")});
  EXPECT_EQ(Items(&form), QStringList{QStringLiteral("/c/4.mp3")});

  const auto dialogs = prompts_->OfKind(QStringLiteral("openMany"));
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0].text, QStringLiteral("WAV Files(*.wav)"));
  EXPECT_EQ(dialogs[2].text, QStringLiteral("WAV Files(*.wav)"));
  // The MP3 filter is written "*.MP3" in upper case, like the names OutputName gives.
  EXPECT_EQ(dialogs[3].text, QStringLiteral("MP3 Files(*.MP3)"));
  EXPECT_EQ(dialogs[3].owner, &form);
}

// Clicking a direction clears the list and the memo even when that button is already checked. The
// first round clicks RadioButton1, checked from the start, and the third repeats RadioButton2.
TEST_F(FormTest, EitherRadioButtonStartsOverEvenWhenAlreadyChecked) {
  ombrix::Form1 form;
  for (const char* radio : {"RadioButton1", "RadioButton2", "RadioButton2", "RadioButton1"}) {
    Choose(form, {QStringLiteral("/x/1.wav")});
    // A memo line is added each round so that clearing the memo is really tested.
    Find<QPlainTextEdit>(&form, "Memo1")->appendPlainText(QStringLiteral("earlier line"));
    Click(&form, radio);
    EXPECT_TRUE(Find<QRadioButton>(&form, radio)->isChecked()) << radio;
    EXPECT_TRUE(Items(&form).isEmpty()) << radio;
    EXPECT_TRUE(Lines(&form).isEmpty()) << radio;
  }
}

// Deleting with nothing selected changes nothing. Selecting rows 1, 3 and 4 (b, d and e) leaves a
// and c in their order.
TEST_F(FormTest, DeletingRemovesExactlyTheSelectedItemsInOrder) {
  ombrix::Form1 form;
  const QStringList files{QStringLiteral("/m/a.wav"), QStringLiteral("/m/b.wav"),
                          QStringLiteral("/m/c.wav"), QStringLiteral("/m/d.wav"),
                          QStringLiteral("/m/e.wav")};
  Choose(form, files);
  Click(&form, "Button2");  // nothing selected: nothing goes
  EXPECT_EQ(Items(&form), files);
  auto* list = Find<QListWidget>(&form, "ListBox1");
  for (int row : {1, 3, 4}) list->item(row)->setSelected(true);
  Click(&form, "Button2");
  EXPECT_EQ(Items(&form), (QStringList{QStringLiteral("/m/a.wav"), QStringLiteral("/m/c.wav")}));
}

// Each case sets LamePath to something that is not a usable program: a missing path, a relative
// name or a WAV file. The last case has an empty list and still gets the message, so the encoder
// is checked before the list.
TEST_F(FormTest, StartWithoutAUsableEncoderSaysWhyAndStartsNothing) {
  struct Case {
    QByteArray lamePath;
    bool listed;
  };
  const Case cases[] = {
      {"/nonexistent/lame", true},
      {"lame", true},                                            // not a full path
      {QFile::encodeName(Path(QStringLiteral("x.wav"))), true},  // not a program
      {"/nonexistent/lame", false},
  };
  for (const Case& c : cases) {
    qputenv("LamePath", c.lamePath);
    // Rewritten each round because the third case names this file as the encoder.
    WriteFile(Path(QStringLiteral("x.wav")), SineWav(440, 0.05));
    ombrix::Form1 form;
    if (c.listed) Choose(form, {Path(QStringLiteral("x.wav"))});
    // Messages are counted before the click, so only the one this click raises is checked.
    const size_t before = prompts_->OfKind(QStringLiteral("message")).size();
    Click(&form, "Button3");
    const auto messages = prompts_->OfKind(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), before + 1) << c.lamePath.data();
    EXPECT_EQ(messages.back().title, QStringLiteral("错误提示"));
    EXPECT_TRUE(messages.back().text.contains(QStringLiteral("LamePath")));
    EXPECT_EQ(messages.back().owner, &form);
    EXPECT_FALSE(form.Batch().Busy());
    // The short wait lets queued work run, so a late memo line would be caught.
    QTest::qWait(50);
    EXPECT_TRUE(Lines(&form).isEmpty());
  }
}

// LamePath is unset here, so the installed lame is found. An empty list then starts no batch and
// raises no prompt of any kind.
TEST_F(FormTest, EmptyListStartsNothingAndSaysNothing) {
  ombrix::Form1 form;
  Click(&form, "Button3");
  EXPECT_FALSE(form.Batch().Busy());
  QTest::qWait(50);
  EXPECT_TRUE(Lines(&form).isEmpty());
  EXPECT_TRUE(prompts_->records.empty());
}

TEST_F(FormTest, StaysUsableWhileEncodersRun) {
  const QString slow = Path(QStringLiteral("slow-lame"));
  // This encoder sleeps 1.5 seconds before writing its output.
  WriteFile(slow, "#!/bin/sh\nsleep 1.5\nfor a; do out=\"$a\"; done\nprintf new > \"$out\"\n");
  QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("LamePath", slow.toUtf8());
  WriteFile(Path(QStringLiteral("a.wav")), SineWav(440, 0.05));
  ombrix::Form1 form;
  form.show();
  Choose(form, {Path(QStringLiteral("a.wav"))});
  QElapsedTimer clock;
  clock.start();
  Click(&form, "Button3");
  // The click must return well inside the encoder's 1.5 seconds, so the encoder runs without
  // blocking the window.
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_TRUE(form.Batch().Busy());
  EXPECT_TRUE(Lines(&form).isEmpty()) << "no outcome before the encoder has ended";
  // The window still answers: a new list can be chosen while the batch runs.
  Choose(form, {Path(QStringLiteral("b.wav"))});
  EXPECT_EQ(Items(&form), QStringList{Path(QStringLiteral("b.wav"))});
  ASSERT_TRUE(WaitForBatchEnd(form, 1, 20000));
  // The batch still reports a.wav after the list was replaced, so it works from the files it was
  // started with.
  EXPECT_EQ(Lines(&form),
            (QStringList{QStringLiteral("a.wav ---- a.MP3 文件转换成功!"),
                         QStringLiteral("转换结束: 成功 1 个, 跳过 0 个, 失败 0 个")}));
}

TEST_F(FormTest, FailedConversionsAreReportedAsFailures) {
  struct Case {
    const char* what;
    QByteArray lamePath;  // empty: the installed lame
    bool decode;
    QString file;
    std::string content;
    QString line;
  };
  // "/bin/false" plays an encoder that fails with exit code 1. The corrupt WAV must be refused
  // before any encoder runs. The corrupt MP3 is filler bytes on which the installed lame exits
  // with 255.
  const Case cases[] = {
      {"encoder exits 1", "/bin/false", false, QStringLiteral("good one.wav"), SineWav(440, 0.2),
       QStringLiteral("good one.wav ---- good one.MP3 文件转换失败! (编码器退出码 1)")},
      {"corrupt WAV",
       {},
       false,
       QStringLiteral("bad \"one\".wav"),
       // LAME itself would take this for raw samples and report success.
       std::string("RIFF\x24\0\0\0WAVE", 12) + "junk that is not a chunk",
       QStringLiteral("bad \"one\".wav ---- bad \"one\".MP3 文件转换失败! (不是有效的 WAV 文件)")},
      {"corrupt MP3",
       {},
       true,
       QStringLiteral("bad two.MP3"),
       std::string(3000, '\x55'),
       QStringLiteral("bad two.MP3 ---- bad two.wav 文件转换失败! (编码器退出码 255)")},
  };
  for (const Case& c : cases) {
    // An empty setting means the installed lame found through PATH.
    if (c.lamePath.isEmpty()) {
      qunsetenv("LamePath");
    } else {
      qputenv("LamePath", c.lamePath);
    }
    WriteFile(Path(c.file), c.content);
    ombrix::Form1 form;
    if (c.decode) Click(&form, "RadioButton2");
    Choose(form, {Path(c.file)});
    Click(&form, "Button3");
    ASSERT_TRUE(WaitForBatchEnd(form)) << c.what;
    EXPECT_EQ(Lines(&form),
              (QStringList{c.line, QStringLiteral("转换结束: 成功 0 个, 跳过 0 个, 失败 1 个")}))
        << c.what;
  }
  // The refused WAV left no MP3 behind.
  EXPECT_FALSE(QFile::exists(Path(QStringLiteral("bad \"one\".MP3"))));
  // Failures go only to the memo; no message box is raised for them.
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("message")).empty());
}

// Only http and https addresses reach the desktop. Any other address opens nothing and raises a
// message owned by the window.
TEST_F(FormTest, LinkOpensOnlyWebAddresses) {
  struct Case {
    const char* address;
    const char* opened;  // nullptr: a message instead
  };
  const Case cases[] = {
      {"https://example.org/wavmp3", "https://example.org/wavmp3"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"file:///etc/passwd", nullptr},
      {"/usr/bin/xcalc", nullptr},
      {"javascript:alert(1)", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    qputenv("LinkAddress", c.address);
    ombrix::Form1 form;
    // The records are cleared after the window is built, so only what the click causes is counted.
    prompts_->records.clear();
    QTest::mouseClick(Find(&form, "StaticText1"), Qt::LeftButton);
    const auto urls = prompts_->OfKind(QStringLiteral("url"));
    const auto messages = prompts_->OfKind(QStringLiteral("message"));
    if (c.opened) {
      ASSERT_EQ(urls.size(), 1u) << c.address;
      EXPECT_EQ(urls[0].text, QString::fromUtf8(c.opened));
      EXPECT_TRUE(messages.empty()) << c.address;
    } else {
      EXPECT_TRUE(urls.empty()) << c.address;
      ASSERT_EQ(messages.size(), 1u) << c.address;
      EXPECT_EQ(messages[0].owner, &form);
    }
  }
  // The desktop refusing to open it is said too; the keyboard works like a click.
  qputenv("LinkAddress", "https://example.org/");
  // With openUrlResult false the recorded open reports failure, and the message must repeat the
  // address. Space on the label is pressed instead of a click.
  prompts_->openUrlResult = false;
  ombrix::Form1 form;
  prompts_->records.clear();
  QTest::keyClick(Find(&form, "StaticText1"), Qt::Key_Space);
  ASSERT_EQ(prompts_->OfKind(QStringLiteral("url")).size(), 1u);
  const auto messages = prompts_->OfKind(QStringLiteral("message"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("https://example.org/")));
}

// The real thing: sine WAVs with awkward names become MP3s through the installed
// lame, and those MP3s become WAVs again, each checked as a file.
TEST_F(FormTest, ConvertsABatchToMp3AndBackWithTheInstalledLame) {
  // The names carry blanks, quotes, an apostrophe, a leading "-V0", shell characters and non-ASCII
  // letters; each must still reach lame as one plain argument.
  struct Tone {
    QString base;
    double frequency;
    double seconds;
  };
  const Tone tones[] = {
      {QStringLiteral("tone one"), 440, 1.0},
      {QStringLiteral("say \"hi\" it's"), 660, 1.5},
      {QStringLiteral("-V0 $HOME;`id`"), 880, 1.0},
      {QStringLiteral("歌 曲"), 550, 2.0},
  };
  QStringList wavs, mp3s, expectedLines;
  for (const Tone& t : tones) {
    wavs << Path(t.base + QStringLiteral(".wav"));
    mp3s << Path(t.base + QStringLiteral(".MP3"));
    WriteFile(wavs.back(), SineWav(t.frequency, t.seconds));
    expectedLines << t.base + QStringLiteral(".wav ---- ") + t.base +
                         QStringLiteral(".MP3 文件转换成功!");
  }
  ombrix::Form1 form;
  form.show();
  Choose(form, wavs);
  Click(&form, "Button3");
  ASSERT_TRUE(WaitForBatchEnd(form));
  // Four successes, no skips, no failures.
  EXPECT_EQ(Lines(&form).back(), QStringLiteral("转换结束: 成功 4 个, 跳过 0 个, 失败 0 个"));
  QStringList lines = FileLines(&form);
  lines.sort();
  expectedLines.sort();
  // Sorted because the encoders may finish in any order; only the set of lines is checked.
  EXPECT_EQ(lines, expectedLines);
  for (size_t i = 0; i < std::size(tones); ++i) {
    const Mp3File mp3 = ReadMp3(mp3s[int(i)]);
    ASSERT_TRUE(mp3.ok) << mp3s[int(i)].toStdString() << ": " << mp3.problem;
    // Each MP3 must be 44100 Hz mono, and its length may exceed the tone's by at most 0.1 seconds.
    EXPECT_EQ(mp3.rate, 44100u);
    EXPECT_EQ(mp3.channels, 1);
    // LAME adds its encoder delay and pads the last frame: a little longer.
    EXPECT_GE(mp3.Seconds(), tones[i].seconds) << mp3s[int(i)].toStdString();
    EXPECT_LE(mp3.Seconds(), tones[i].seconds + 0.1) << mp3s[int(i)].toStdString();
    // Removing the WAVs keeps the decoding batch from finding existing outputs, which would raise
    // the overwrite question with no answer queued.
    ASSERT_TRUE(QFile::remove(wavs[int(i)]));  // so the WAVs below are new
  }

  Click(&form, "RadioButton2");
  Choose(form, mp3s);
  Click(&form, "Button3");
  ASSERT_TRUE(WaitForBatchEnd(form));
  expectedLines.clear();
  for (const Tone& t : tones)
    expectedLines << t.base + QStringLiteral(".MP3 ---- ") + t.base +
                         QStringLiteral(".wav 文件转换成功!");
  lines = FileLines(&form);
  lines.sort();
  expectedLines.sort();
  EXPECT_EQ(lines, expectedLines);
  for (size_t i = 0; i < std::size(tones); ++i) {
    const WavFile wav = ReadWav(wavs[int(i)]);
    ASSERT_TRUE(wav.ok) << wavs[int(i)].toStdString();
    // Format tag 1 with 16 bits, one channel at 44100 Hz.
    EXPECT_EQ(wav.tag, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.bits, 16);
    // The decoded length must be within 0.05 seconds of the tone, and its measured pitch within 2
    // percent, for example 440 Hz within 8.8 Hz.
    EXPECT_NEAR(wav.Seconds(), tones[i].seconds, 0.05) << wavs[int(i)].toStdString();
    EXPECT_NEAR(ToneFrequency(wav), tones[i].frequency, tones[i].frequency * 0.02)
        << wavs[int(i)].toStdString();
  }
}

// An output already beside its input is the user's file (the original
// recording next to its MP3, an earlier encoding): one question for the
// batch decides, and nothing is replaced without it.
TEST_F(FormTest, ExistingOutputsAreReplacedOnlyWhenTheUserSaysSo) {
  // Each round has its own folder and log. a already has an output holding "the user's file"; b
  // has none.
  struct Case {
    const char* what;
    bool decode;
    int answer;  // 0 "全部覆盖", 1 "跳过已有文件", 2 "取消"
  };
  const Case cases[] = {
      {"encode, overwrite all", false, 0}, {"encode, skip existing", false, 1},
      {"encode, cancel", false, 2},        {"decode, overwrite all", true, 0},
      {"decode, skip existing", true, 1},  {"decode, cancel", true, 2},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Separate folders keep outputs from earlier rounds from counting as existing here.
    const QString folder = Path(QStringLiteral("round%1").arg(++round));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString log = folder + QStringLiteral("/runs.log");
    UseWriter(log);
    const QString in = c.decode ? QStringLiteral(".MP3") : QStringLiteral(".wav");
    const QString out = c.decode ? QStringLiteral(".wav") : QStringLiteral(".MP3");
    const QString a = folder + QStringLiteral("/a") + in, b = folder + QStringLiteral("/b") + in;
    const QString aOut = folder + QStringLiteral("/a") + out,
                  bOut = folder + QStringLiteral("/b") + out;
    WriteFile(a, SineWav(440, 0.05));
    WriteFile(b, SineWav(440, 0.05));
    WriteFile(aOut, "the user's file");

    ombrix::Form1 form;
    if (c.decode) Click(&form, "RadioButton2");
    Choose(form, {a, b});
    prompts_->records.clear();
    // The answer is queued before the click because the question is asked within the click, before
    // any encoder starts.
    prompts_->choiceAnswers.push_back(c.answer);
    Click(&form, "Button3");
    const auto choices = prompts_->OfKind(QStringLiteral("choice"));
    ASSERT_EQ(choices.size(), 1u) << c.what;
    EXPECT_EQ(choices[0].title, QStringLiteral("提示信息"));
    EXPECT_EQ(choices[0].owner, &form);
    EXPECT_EQ(choices[0].buttons,
              (QStringList{QStringLiteral("全部覆盖"), QStringLiteral("跳过已有文件"),
                           QStringLiteral("取消")}));
    // The question names a's output and not b's, since only a's already exists.
    EXPECT_TRUE(choices[0].text.contains(QStringLiteral("a") + out))
        << choices[0].text.toStdString();
    EXPECT_FALSE(choices[0].text.contains(QStringLiteral("b") + out))
        << choices[0].text.toStdString();

    const QString aName = QStringLiteral("a") + in, bName = QStringLiteral("b") + in;
    QStringList expected;
    if (c.answer == 0) {
      expected << ombrix::SuccessLine(aName, QStringLiteral("a") + out)
               << ombrix::SuccessLine(bName, QStringLiteral("b") + out);
    } else if (c.answer == 1) {
      expected << ombrix::SkippedLine(aName, QStringLiteral("a") + out)
               << ombrix::SuccessLine(bName, QStringLiteral("b") + out);
    }
    // Cancelling starts no batch and writes no summary, so there is nothing to wait for; a short
    // wait then shows the memo stayed empty.
    if (expected.isEmpty()) {
      QTest::qWait(100);
      EXPECT_TRUE(Lines(&form).isEmpty()) << c.what;
    } else {
      ASSERT_TRUE(WaitForBatchEnd(form)) << c.what;
      EXPECT_EQ(Lines(&form).back(),
                ombrix::SummaryLine(c.answer == 0 ? 2 : 1, c.answer == 1 ? 1 : 0, 0))
          << c.what;
    }
    QStringList lines = FileLines(&form);
    lines.sort();
    EXPECT_EQ(lines, expected) << c.what;
    // Overwriting replaces the user's file with "new"; skipping or cancelling keeps it, and
    // cancelling leaves b without an output.
    EXPECT_EQ(ReadAll(aOut), c.answer == 0 ? "new" : "the user's file") << c.what;
    EXPECT_EQ(ReadAll(bOut), c.answer == 2 ? "(none)" : "new") << c.what;
    // Encoder starts: two when overwriting, one when skipping, none when cancelling.
    EXPECT_EQ(Runs(log), c.answer == 0 ? 2 : c.answer == 1 ? 1 : 0) << c.what;
    // The start button is usable again after every outcome, cancel included.
    EXPECT_TRUE(Find<QPushButton>(&form, "Button3")->isEnabled()) << c.what;
  }
}

TEST_F(FormTest, StartIsOffWhileABatchRunsSoOneBatchRunsAtATime) {
  const QString log = Path(QStringLiteral("runs.log"));
  // Each run sleeps 1.5 seconds, long enough for the clicks below to land while it runs.
  UseWriter(log, 1.5);
  WriteFile(Path(QStringLiteral("a.wav")), SineWav(440, 0.05));
  ombrix::Form1 form;
  form.show();
  Choose(form, {Path(QStringLiteral("a.wav"))});
  auto* start = Find<QPushButton>(&form, "Button3");
  Click(&form, "Button3");
  // Start is disabled as soon as the click returns, so the clicks below are ignored.
  EXPECT_FALSE(start->isEnabled());
  // A double click and one more click, while the first encoder still runs.
  QTest::mouseDClick(start, Qt::LeftButton);
  Click(&form, "Button3");
  ASSERT_TRUE(WaitForBatchEnd(form));
  EXPECT_TRUE(start->isEnabled());
  // The extra wait gives a wrongly started second batch time to show.
  QTest::qWait(100);
  EXPECT_EQ(FileLines(&form), QStringList{QStringLiteral("a.wav ---- a.MP3 文件转换成功!")});
  EXPECT_EQ(Runs(log), 1);
  // a.MP3 did not exist, so no overwrite question was asked.
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("choice")).empty());

  // Two inputs with one output name: the second is not given an encoder.
  WriteFile(Path(QStringLiteral("b.wav")), SineWav(440, 0.05));
  WriteFile(Path(QStringLiteral("b.WAV")), SineWav(440, 0.05));
  Choose(form, {Path(QStringLiteral("b.wav")), Path(QStringLiteral("b.WAV"))});
  Click(&form, "Button3");
  ASSERT_TRUE(WaitForBatchEnd(form, 2));
  EXPECT_EQ(Lines(&form).mid(2),
            (QStringList{QStringLiteral(
                             "b.WAV ---- b.MP3 文件转换失败! (与列表中前面的文件输出到同一个文件)"),
                         QStringLiteral("b.wav ---- b.MP3 文件转换成功!"),
                         QStringLiteral("转换结束: 成功 1 个, 跳过 0 个, 失败 1 个")}));
  // Only b.wav's encoder ran, making two starts in all.
  EXPECT_EQ(Runs(log), 2);

  // A batch whose every file is refused at once leaves the button usable.
  WriteFile(Path(QStringLiteral("broken.wav")), "RIFF");
  Choose(form, {Path(QStringLiteral("broken.wav"))});
  Click(&form, "Button3");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(Runs(log), 2);
  EXPECT_EQ(Lines(&form).back(), QStringLiteral("转换结束: 成功 0 个, 跳过 0 个, 失败 1 个"));
}

}  // namespace
