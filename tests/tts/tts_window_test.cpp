// TtsWindow driven through its controls on the offscreen platform, with the
// real speech and audio engines (sound goes to SDL's disk driver in real
// time): the controls of the design, the sound option, "找到保存文件",
// play/save with pause, resume and stop, a new text after a stop, every
// offered encoding, characters that cannot be spoken or be in a file name,
// refused input, and closing the window while it speaks or runs.
#include "tts/tts_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "cut_controls.h"
#include "find_child.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "tts/tts_runner.h"
#include "tts_test_support.h"
#include "tts_window_fixture.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testkit::ParseWav;
using testkit::ReadFile;

// gtest takes ownership of the environment. Binding the returned pointer to a constant makes the
// registration happen during static initialization, before any test of this file runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testkit::TtsEnvironment);

using testkit::Find;

// The status bar's current message is the text the window shows for the state of its run. It reads
// empty after clearMessage until the window posts again.
QString Status(QWidget* window) { return Find<QStatusBar>(window, "状态条1")->currentMessage(); }

// QTest::mouseClick sends the press and release to the named child itself, at its centre, so
// widgets stacked above it do not take the click. Find must return a widget here.
void Click(QWidget* window, const char* name) {
  QTest::mouseClick(Find(window, name), Qt::LeftButton);
}

// QWidget::isEnabled is false whenever an ancestor is disabled. A control inside 分组框1 therefore
// reads disabled while the group is.
bool Enabled(QWidget* window, const char* name) { return Find(window, name)->isEnabled(); }

class TtsWindowTest : public testkit::TtsWindowFixture {
 protected:
  static void SetText(QWidget* w, const QString& text) {
    Find<QPlainTextEdit>(w, "编辑框1")->setPlainText(text);
  }
  // The play/save button being enabled again is taken as the end of a run. It is also enabled
  // while paused, so callers use this only where nothing is paused. qWaitFor returns false on
  // timeout, and callers assert on the result.
  static bool WaitIdle(QWidget* w, int seconds = 60) {
    return QTest::qWaitFor([w] { return Find(w, "超级按钮1")->isEnabled(); }, seconds * 1000);
  }
  // The default name is the design's initial caption of 编辑框2, so a test that never edits the save
  // name finds its file here.
  static std::string Saved(const std::string& utf8Name = "音频文件") {
    return AudioOutputFolder() + "/" + utf8Name + ".wav";
  }
};

TEST_F(TtsWindowTest, HasEveryControlOfTheDesign) {
  TtsWindow* w = Open();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("文本转语音"));
  EXPECT_EQ(w->pos(), QPoint(50, 50));
  EXPECT_EQ(w->size(), QSize(494, 404));

  // Each row gives the object name, the parent's object name, the caption as read for the widget's
  // class, and the geometry in the parent's coordinates.
  struct Control {
    const char* name;
    const char* parent;  // object name of the parent
    const char* caption;
    QRect geometry;
  };
  const Control controls[] = {
      {"编辑框1", "TtsWindow", "欢迎使用Dravik编译的讯飞语音模块", {3, 2, 352, 302}},
      {"标签6", "TtsWindow", "保存名称：", {364, 31, 56, 24}},
      {"编辑框2", "TtsWindow", "音频文件", {420, 32, 60, 24}},
      {"选择框2", "TtsWindow", "使用语音提示", {376, 8, 104, 16}},
      {"超级按钮6", "TtsWindow", "使用语音提示", {392, 6, 90, 20}},
      {"超级按钮1", "TtsWindow", "播放/保存", {384, 67, 96, 40}},
      {"超级按钮2", "TtsWindow", "暂停", {384, 127, 96, 40}},
      {"超级按钮3", "TtsWindow", "停止", {384, 187, 96, 40}},
      {"超级按钮4", "TtsWindow", "找到保存文件", {384, 247, 96, 40}},
      {"分组框1", "TtsWindow", "语音设置", {2, 304, 492, 80}},
      {"标签1", "分组框1", "发音人列表：", {8, 14, 66, 24}},
      {"组合框1", "分组框1", "普通话_小燕_青年女声", {74, 17, 206, 20}},
      {"标签5", "分组框1", "编码格式：", {284, 14, 56, 24}},
      {"组合框2", "分组框1", "GB2312", {340, 17, 76, 20}},
      {"标签2", "分组框1", "语速：", {332, 47, 36, 16}},
      {"编辑框_语速", "分组框1", "50", {368, 44, 32, 24}},
      {"标签3", "分组框1", "语调：", {412, 47, 36, 16}},
      {"编辑框_语调", "分组框1", "50", {448, 44, 32, 24}},
      {"标签4", "分组框1", "音量：", {8, 48, 36, 16}},
      {"滑块条1", "分组框1", "", {44, 42, 280, 26}},
      {"状态条1", "TtsWindow", "", {0, 384, 494, 20}},
  };
  // The ASSERT ends the whole test at the first missing control, because the checks after it would
  // dereference a null pointer.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Find(w, c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(c.parent));
    EXPECT_EQ(widget->geometry(), c.geometry);
    // At most one cast succeeds per widget. The slider and the status bar match none, which is why
    // their expected caption is empty.
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) caption = b->text();
    if (auto* l = qobject_cast<QLabel*>(widget)) caption = l->text();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) caption = e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) caption = e->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(widget)) caption = g->title();
    // For a combo box the caption is the current item, so the rows pin the default voice and
    // encoding.
    if (auto* c2 = qobject_cast<QComboBox*>(widget)) caption = c2->currentText();
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
  }
  // These five are checked as FlatButton, the class whose ClickSound the sound-option tests read.
  for (const char* flat : {"超级按钮1", "超级按钮2", "超级按钮3", "超级按钮4", "超级按钮6"})
    EXPECT_NE(Find<FlatButton>(w, flat), nullptr) << flat;
  EXPECT_TRUE(Find<QCheckBox>(w, "选择框2")->isChecked());
  // The flat button covers the check box but for its box at the left edge.
  EXPECT_EQ(w->childAt(380, 12), Find(w, "选择框2"));
  EXPECT_EQ(w->childAt(420, 12), Find(w, "超级按钮6"));

  auto* voices = Find<QComboBox>(w, "组合框1");
  // The engine-call suite expects indices 4 and 16 to map to the voice names donaldduck and john.
  ASSERT_EQ(voices->count(), 17);
  EXPECT_EQ(voices->itemText(4), QStringLiteral("普通话_唐老鸭_卡通"));
  EXPECT_EQ(voices->itemText(16), QStringLiteral("美式纯英文_John_青年男声"));
  auto* encodings = Find<QComboBox>(w, "组合框2");
  QStringList items;
  for (int i = 0; i < encodings->count(); ++i) items << encodings->itemText(i);
  EXPECT_EQ(items, QStringList({"GB2312", "GBK", "BIG5", "UNICODE", "GB18030", "UTF8"}));
  auto* volume = Find<QSlider>(w, "滑块条1");
  // The range starts at 1, so the volume slider can never send 0.
  EXPECT_EQ(volume->minimum(), 1);
  EXPECT_EQ(volume->maximum(), 100);
  EXPECT_EQ(volume->value(), 50);
  EXPECT_EQ(volume->tickInterval(), 10);
  EXPECT_EQ(volume->pageStep(), 5);
  EXPECT_EQ(volume->singleStep(), 1);
}

TEST_F(TtsWindowTest, EveryCaptionFieldAndListItemIsShownWhole) {
  // CutControls is given 选择框2 to pass over. Every other control's text must be shown whole, so the
  // result is expected to be empty.
  TtsWindow* w = Open();
  // The check box's caption lies under 超级按钮6 by design: only its box shows.
  EXPECT_EQ(testkit::CutControls(w, {QStringLiteral("选择框2")}), "");
}

TEST_F(TtsWindowTest, SoundOptionSwitchesTheClickSoundOfAllFiveButtons) {
  TtsWindow* w = Open();
  const char* const buttons[] = {"超级按钮1", "超级按钮2", "超级按钮3", "超级按钮4", "超级按钮6"};
  // Returns true only when every one of the five buttons has ClickSound equal to on. A single
  // mismatch makes it false.
  const auto sounds = [&](bool on) {
    for (const char* b : buttons)
      if (Find<FlatButton>(w, b)->ClickSound() != on) return false;
    return true;
  };
  EXPECT_TRUE(sounds(true)) << "checked at the start";
  auto* box = Find<QCheckBox>(w, "选择框2");
  // Point (6, 8) lies inside the 16-pixel strip of the box, at window x 382. 超级按钮6 does not cover
  // that strip, so a user could click there.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 8));  // its visible box
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(sounds(false));
  // Clicking the flat button also toggles the check box, so both controls drive one setting and
  // must stay in step.
  Click(w, "超级按钮6");
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(sounds(true));
  Click(w, "超级按钮6");
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(sounds(false));
}

TEST_F(TtsWindowTest, TheSoundOptionsTickStandsBesideWhatItMeans) {
  TtsWindow* w = Open();
  auto* box = Find<QCheckBox>(w, "选择框2");
  auto* caption = Find<FlatButton>(w, "超级按钮6");
  // What the user sees: the box at the left edge, the flat button's caption
  // right beside it.
  ASSERT_EQ(w->childAt(380, 12), box);
  // x 394 is two pixels into 超级按钮6, so the caption the user reads sits directly right of the
  // visible box.
  ASSERT_EQ(w->childAt(394, 12), caption);
  // Three clicks go through on, off and on again. Each round checks that the box matches
  // ClickSound and that the caption keeps the positive wording.
  for (int click = 0; click < 3; ++click) {
    SCOPED_TRACE(click);
    const bool on = caption->ClickSound();
    EXPECT_EQ(box->isChecked(), on);
    // A ticked box beside "不使用…" would say the prompts are off.
    EXPECT_EQ(caption->text(), QStringLiteral("使用语音提示"));
    Click(w, "超级按钮6");
    EXPECT_NE(caption->ClickSound(), on);
  }
}

TEST_F(TtsWindowTest, TheVoicesNamedAfterARegionSayTheySpeakStandardMandarin) {
  TtsWindow* w = Open();
  auto* voices = Find<QComboBox>(w, "组合框1");
  const struct {
    int index;
    const char* says;
  } regional[] = {
      {8, "没有台湾口音"},  {9, "不会说东北话"},  {10, "不会说四川话"},
      {11, "不会说河南话"}, {12, "不会说湖南话"},
  };
  for (int i = 0; i < voices->count(); ++i) {
    SCOPED_TRACE(voices->itemText(i).toStdString());
    const QString tip = voices->itemData(i, Qt::ToolTipRole).toString();
    // find_if returns the end pointer for any index outside 8 to 12. Those voices must carry no
    // tooltip data at all.
    const auto* region = std::find_if(std::begin(regional), std::end(regional),
                                      [i](const auto& r) { return r.index == i; });
    if (region == std::end(regional)) {
      EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
      continue;
    }
    // In the list, where the voice is picked ...
    EXPECT_TRUE(tip.contains(QStringLiteral("标准普通话"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8(region->says))) << tip.toStdString();
    // ... and once it is picked, in the box's tip and the status bar.
    voices->setFocus();
    // The change comes from a key press, as a user's would. Because i is at least 8, index i - 1
    // always exists.
    voices->setCurrentIndex(i - 1);
    QTest::keyClick(voices, Qt::Key_Down);
    ASSERT_EQ(voices->currentIndex(), i);
    EXPECT_EQ(voices->toolTip(), tip);
    EXPECT_EQ(Status(w), tip);
  }
  // Back on a voice of its own, the box no longer carries the note.
  voices->setCurrentIndex(6);
  QTest::keyClick(voices, Qt::Key_Down);
  EXPECT_TRUE(voices->toolTip().isEmpty());
  // The items themselves are the design's; every one still fits the box.
  EXPECT_EQ(voices->itemText(9), QStringLiteral("东北话_晓倩_青年女声"));
}

TEST_F(TtsWindowTest, FindSavedFileShowsTheFolderOrSaysThereIsNone) {
  TtsWindow* w = Open();
  const QString folder = QString::fromStdString(AudioOutputFolder());
  struct Case {
    const char* name;
    bool folderExists;
    bool showFolderWorks;
    const char* message;  // "" when none
  };
  // Three cases are covered. With no folder, only a message appears. With the folder present, only
  // a folder request appears. When the folder is present but the file manager fails, the folder
  // request is still recorded and a message follows it.
  const Case cases[] = {
      {"nothing saved yet", false, true, "没有音频文件！"},
      {"the folder is there", true, true, ""},
      {"the file manager cannot be started", true, false, "无法打开文件夹："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(AudioOutputFolder());
    if (c.folderExists) fs::create_directories(AudioOutputFolder());
    prompts_->records.clear();
    // The recording prompts report this value as the outcome of showing the folder, so the failure
    // case needs no real file manager.
    prompts_->showFolderResult = c.showFolderWorks;
    Click(w, "超级按钮4");
    const auto messages = prompts_->OfKind("message");
    const auto folders = prompts_->OfKind("folder");
    EXPECT_EQ(folders.size(), c.folderExists ? 1u : 0u);
    if (c.folderExists) {
      EXPECT_EQ(folders[0].text, folder);
    }
    // An empty expected message means the case must raise no message at all.
    if (*c.message == '\0') {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].title, QStringLiteral("提示信息"));
      EXPECT_TRUE(messages[0].text.startsWith(QString::fromUtf8(c.message)))
          << messages[0].text.toStdString();
      EXPECT_EQ(messages[0].owner, w);
    }
  }
}

TEST_F(TtsWindowTest, PlayOrSaveReadsAloudAndSavesUnderTheChosenName) {
  TtsWindow* w = Open();
  SetText(w, QStringLiteral("我们一起去公园散步吧。湖边的柳树发芽了"));
  Click(w, "超级按钮1");
  EXPECT_EQ(Status(w), QStringLiteral("正在工作中请稍后......"));
  EXPECT_FALSE(Enabled(w, "超级按钮1"));
  EXPECT_FALSE(Enabled(w, "分组框1"));
  EXPECT_FALSE(Enabled(w, "超级按钮4"));
  EXPECT_TRUE(Enabled(w, "超级按钮2"));
  EXPECT_TRUE(Enabled(w, "超级按钮3"));
  // The file appears before the run ends. Playback continues after saving, and 超级按钮4 is released
  // at that point, not at the end.
  ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(Saved()); }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([w] { return Enabled(w, "超级按钮4"); }, 2000))
      << "find saved file is free once the file is saved";
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_TRUE(Enabled(w, "分组框1"));
  EXPECT_EQ(Status(w), QStringLiteral("已经全部缓存到本地了"));
  const testkit::WavFile first = ParseWav(ReadFile(Saved()));
  EXPECT_TRUE(testkit::IsSpeechWav(first));
  EXPECT_GT(first.Seconds(), 3.0);
  // Once the run is idle, no cached 下载 file may be left behind.
  EXPECT_FALSE(fs::exists(CachePath("下载")));

  // Another name while idle: a second file, the first one stays.
  Find<QLineEdit>(w, "编辑框2")->setText(QStringLiteral("第二段"));
  SetText(w, QStringLiteral("孩子们在放风筝"));
  Click(w, "超级按钮1");
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_TRUE(testkit::IsSpeechWav(ParseWav(ReadFile(Saved("第二段")))));
  // The second run must leave the first file's audio data byte for byte as it was.
  EXPECT_EQ(ParseWav(ReadFile(Saved())).data, first.data);
}

TEST_F(TtsWindowTest, PauseResumeAndStopThroughTheButtons) {
  TtsWindow* w = Open();
  SetText(w, QStringLiteral("我们一起去公园散步吧。湖边的柳树发芽了。孩子们在放风筝。"));
  Click(w, "超级按钮1");
  // Some audio must already have played, so that the pause lands in the middle of the speech.
  ASSERT_TRUE(QTest::qWaitFor([] { return ttsRunner().PlayedBytes() > 3200; }, 20000));

  Click(w, "超级按钮2");
  EXPECT_EQ(Status(w), QStringLiteral("暂停播放状态"));
  EXPECT_TRUE(Enabled(w, "超级按钮1")) << "play/save resumes";
  EXPECT_TRUE(ttsRunner().Paused());
  // The count must stay the same across 400 ms. That shows playback is really frozen, not just
  // flagged as paused.
  const std::uint64_t held = ttsRunner().PlayedBytes();
  QTest::qWait(400);
  EXPECT_EQ(ttsRunner().PlayedBytes(), held);

  Click(w, "超级按钮1");
  EXPECT_EQ(Status(w), QStringLiteral("正在工作中请稍后......"));
  EXPECT_FALSE(Enabled(w, "超级按钮1"));
  EXPECT_FALSE(ttsRunner().Paused());
  // Resuming continues from the held position, so the count climbs past it within three seconds.
  EXPECT_TRUE(QTest::qWaitFor([held] { return ttsRunner().PlayedBytes() > held + 3200; }, 3000));

  // Pause, then stop: the next click starts afresh instead of resuming.
  Click(w, "超级按钮2");
  Click(w, "超级按钮3");
  EXPECT_EQ(Status(w), QStringLiteral("已经停止播放"));
  for (const char* name : {"超级按钮1", "超级按钮4", "分组框1"})
    EXPECT_TRUE(Enabled(w, name)) << name;
  EXPECT_FALSE(ttsRunner().Paused());
  // Playback may end a little after the stop, hence the wait and not a single check.
  EXPECT_TRUE(QTest::qWaitFor([] { return !ttsRunner().Playing(); }, 1000));
  // The stop left the synthesis going: it saves the whole speech (a new run
  // asked for before that would stop it).
  ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(Saved()); }, 20000));

  Find<QLineEdit>(w, "编辑框2")->setText(QStringLiteral("重新开始"));
  SetText(w, QStringLiteral("孩子们在放风筝"));
  Click(w, "超级按钮1");
  // Playback is expected to be running as soon as the click returns.
  EXPECT_TRUE(ttsRunner().Playing());
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_TRUE(fs::exists(Saved("重新开始"))) << "a new run, not a resume of the stopped one";
  EXPECT_TRUE(fs::exists(Saved())) << "the stopped run still saved its speech";
}

TEST_F(TtsWindowTest, InputThatCannotBeSpokenOrSavedIsRefusedWithAMessage) {
  TtsWindow* w = Open();
  // 2,500,000 characters at 2 bytes each in GBK make 5,000,000 bytes.
  const QString fiveMegabytes = QString(2'500'000, QChar(0x8BED));  // "语", 2 bytes in GBK
  struct Case {
    const char* name;
    QString text;
    QString saveName;
    const char* message;
  };
  const Case cases[] = {
      {"empty text", "", "音频文件", "请先输入要转换的文字！"},
      {"only blanks and line breaks", QStringLiteral(" \n\t\u3000\r\n"), "音频文件",
       "请先输入要转换的文字！"},
      {"a 5 MB text", fiveMegabytes, "音频文件", "文字太长了！"},
      {"no save name", "你好", "", "请填写保存名称！"},
      {"a save name leading elsewhere", "你好", "../../etc/x", "保存名称里不能有“/”！"},
      {"a save name too long for a file", "你好", QString(100, QChar(0x5B57)), "保存名称太长了！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_->records.clear();
    SetText(w, c.text);
    Find<QLineEdit>(w, "编辑框2")->setText(c.saveName);
    Click(w, "超级按钮1");
    const auto messages = prompts_->OfKind("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("提示信息"));
    EXPECT_TRUE(messages[0].text.startsWith(QString::fromUtf8(c.message)))
        << messages[0].text.toStdString();
    EXPECT_TRUE(Enabled(w, "超级按钮1"));
    EXPECT_FALSE(ttsRunner().Busy());
    // Nothing has been saved in this test, so the folder is absent. Every refused click must leave
    // it absent.
    EXPECT_FALSE(fs::exists(AudioOutputFolder()));
  }
}

TEST_F(TtsWindowTest, PlayAfterStopStartsTheNewTextAtOnce) {
  TtsWindow* w = Open();
  testkit::PlaybackLog log(CachePath("下载"));
  // Each sentence number the runner reports goes to the log, which records the order and time of
  // each sentence start. The lambda holds log by reference.
  ttsRunner().SetProbe({[&log](int n) { log(n); }, {}});
  // Tens of seconds of synthesis left when the stop comes.
  QString longText;
  // The sentence is 28 characters long. It is repeated 358 times, giving 10,024 characters,
  // because 357 copies make only 9,996.
  while (longText.size() < 10000)
    longText += QStringLiteral("我们一起去公园散步吧。湖边的柳树发芽了。孩子们在放风筝。");
  SetText(w, longText);
  Find<QLineEdit>(w, "编辑框2")->setText(QStringLiteral("长文"));
  Click(w, "超级按钮1");
  // Stopping only after sentence 1 has started ensures that synthesis is under way and has most of
  // the text still ahead.
  ASSERT_TRUE(log.WaitForSentence(1, std::chrono::seconds(20)));
  Click(w, "超级按钮3");
  ASSERT_TRUE(ttsRunner().Busy()) << "the long text should still be synthesising";

  SetText(w, QStringLiteral("孩子们在放风筝。"));
  Find<QLineEdit>(w, "编辑框2")->setText(QStringLiteral("短文"));
  const auto clicked = std::chrono::steady_clock::now();
  Click(w, "超级按钮1");
  // The new text's first sentence plays without waiting for the old
  // synthesis, which had far longer to go.
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.started().size() >= 2; }, 60000));
  // times()[1] is the second start the log recorded, which is the new text's first sentence. It
  // must come within eight seconds of the click.
  EXPECT_LT(log.times()[1] - clicked, std::chrono::seconds(8));
  ASSERT_TRUE(WaitIdle(w));
  // The probe is removed after the runner is idle and before log goes out of scope, so no later
  // report can reach a destroyed log.
  ttsRunner().WaitIdle();
  ttsRunner().SetProbe({});
  EXPECT_EQ(Status(w), QStringLiteral("已经全部缓存到本地了"));
  EXPECT_TRUE(testkit::IsSpeechWav(ParseWav(ReadFile(Saved("短文")))));
  // A stopped run replaced by a new one must not leave a partial file under its own name.
  EXPECT_FALSE(fs::exists(Saved("长文")))
      << "the stopped text was cut short, not saved as if whole";
}

TEST_F(TtsWindowTest, EveryOfferedEncodingSpeaksTheTypedText) {
  TtsWindow* w = Open();
  // Characters that every offered encoding holds, BIG5 included.
  SetText(w, QStringLiteral("我在大山上看日出"));
  double reference = 0;
  // The index into kEncodings matches the order of 组合框2, which HasEveryControlOfTheDesign pins.
  for (int i = 0; i < 6; ++i) {
    const QString encoding = QString::fromUtf8(TtsWindow::kEncodings[i]);
    SCOPED_TRACE(encoding.toStdString());
    Find<QComboBox>(w, "组合框2")->setCurrentIndex(i);
    // Each encoding saves under its own name, so every file can be read separately.
    Find<QLineEdit>(w, "编辑框2")->setText(encoding);
    Click(w, "超级按钮1");
    // The speech file is written long before it has played: stop there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(w, "超级按钮4"); }, 20000));
    Click(w, "超级按钮3");
    ttsRunner().WaitIdle();
    const testkit::WavFile saved = ParseWav(ReadFile(Saved(encoding.toStdString())));
    ASSERT_TRUE(testkit::IsSpeechWav(saved));
    // The first encoding, GB2312, sets the reference length. Each other encoding must come within
    // 10 % of it, because the words are the same.
    if (i == 0) reference = saved.Seconds();
    EXPECT_GT(saved.Seconds(), 1.0);
    EXPECT_NEAR(saved.Seconds(), reference, 0.1 * reference) << "the same words";
  }
  EXPECT_TRUE(prompts_->OfKind("message").empty());
}

TEST_F(TtsWindowTest, CharactersBeyondGbkAreNamedAndKeptOutOfTheFileName) {
  TtsWindow* w = Open();
  SetText(w, QStringLiteral("我们一起去公园😀散步吧𠮷"));
  // The emoji cannot go into the file name. The window replaces it with "_" and writes the changed
  // name back into 编辑框2.
  Find<QLineEdit>(w, "编辑框2")->setText(QStringLiteral("散步😀"));
  Click(w, "超级按钮1");
  const auto messages = prompts_->OfKind("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("提示信息"));
  EXPECT_EQ(messages[0].owner, w);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("“散步_.wav”")))
      << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("语音里略过了它们：😀𠮷")))
      << messages[0].text.toStdString();
  EXPECT_EQ(Find<QLineEdit>(w, "编辑框2")->text(), QStringLiteral("散步_"));
  ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(Saved("散步_")); }, 20000));
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_TRUE(testkit::IsSpeechWav(ParseWav(ReadFile(Saved("散步_")))));
  // No saved name may contain "?", the mark a lossy conversion would leave.
  for (const auto& entry : fs::directory_iterator(AudioOutputFolder()))
    EXPECT_EQ(entry.path().filename().string().find('?'), std::string::npos)
        << entry.path().filename().string();
}

TEST_F(TtsWindowTest, ATextOfOnlyMarksIsRefusedAndTheSavedFileStaysAsItWas) {
  TtsWindow* w = Open();
  // A good file saved earlier under the same name.
  SetText(w, QStringLiteral("孩子们在放风筝"));
  Click(w, "超级按钮1");
  ASSERT_TRUE(WaitIdle(w));
  ttsRunner().WaitIdle();
  const std::string earlier = ReadFile(Saved());
  ASSERT_TRUE(testkit::IsSpeechWav(ParseWav(earlier)));

  // Punctuation only, in both full-width and ASCII forms, with line breaks and blanks mixed in.
  for (const char* text : {"，。！？……", "。", "……\n！？\n  “”", "..., !?;"}) {
    SCOPED_TRACE(text);
    prompts_->records.clear();
    // Clearing the status makes the check below meaningful: a stale "已经全部缓存到本地了" from the earlier
    // run cannot be mistaken for a new one.
    Find<QStatusBar>(w, "状态条1")->clearMessage();
    SetText(w, QString::fromUtf8(text));
    Click(w, "超级按钮1");
    const auto messages = prompts_->OfKind("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("提示信息"));
    EXPECT_EQ(messages[0].text, QStringLiteral("文字里只有标点符号，没有可以朗读的内容！"));
    EXPECT_EQ(messages[0].owner, w);
    EXPECT_TRUE(Enabled(w, "超级按钮1"));
    EXPECT_FALSE(ttsRunner().Busy());
    // Gives any late report from a run that should not exist time to reach the status bar.
    QTest::qWait(200);
    EXPECT_NE(Status(w), QStringLiteral("已经全部缓存到本地了"));
    // The file saved earlier under the same name must stay byte for byte as it was.
    EXPECT_EQ(ReadFile(Saved()), earlier) << "written over";
    EXPECT_FALSE(fs::exists(CachePath("下载")));
  }
}

TEST_F(TtsWindowTest, ClosingDuringARunSaysGoodbyeAndTheRunGoesOnToItsEnd) {
  TtsWindow* w = Open();
  // Some 15 seconds of speech: still playing after the farewell and the
  // greeting of the window opened again, also on a slow machine.
  SetText(w,
          QStringLiteral("我们一起去公园散步吧。湖边的柳树发芽了。孩子们在放风筝。").repeated(2));
  Click(w, "超级按钮1");
  ASSERT_TRUE(QTest::qWaitFor([] { return ttsRunner().PlayedBytes() > 0; }, 20000));
  // The context object w cancels the timer if the window is deleted before it fires. Otherwise the
  // timer makes a second close request while the farewell is speaking.
  QTimer::singleShot(300, w, [w] { w->close(); });  // a second request during the farewell
  w->close();
  Settle();
  // window_ is a QPointer, so it reads null once the closed window has been deleted.
  EXPECT_TRUE(window_.isNull()) << "the window is gone";
  EXPECT_TRUE(launcher_->isVisible());
  EXPECT_TRUE(ttsRunner().Playing()) << "the run plays on without its window";

  // A window opened again shows the run and can stop it.
  TtsWindow* again = Open();
  EXPECT_FALSE(Enabled(again, "超级按钮1"));
  EXPECT_EQ(Status(again), QStringLiteral("正在工作中请稍后......"));
  // A window opened during a run it did not start can still stop that run. The play/save button is
  // released at once.
  Click(again, "超级按钮3");
  EXPECT_TRUE(Enabled(again, "超级按钮1"));
  ttsRunner().WaitIdle();
  // As in PauseResumeAndStopThroughTheButtons, a stop still leads to the whole speech being saved.
  EXPECT_TRUE(testkit::IsSpeechWav(ParseWav(ReadFile(Saved()))));
}

TEST_F(TtsWindowTest, ClosingDuringTheGreetingNeverCrashes) {
  window_ = new TtsWindow;
  window_->show();
  // The QPointer lets the timer callback see whether the window is already gone before it calls
  // close.
  QPointer<TtsWindow> w = window_;
  QTimer::singleShot(300, window_, [w] {
    if (w) w->close();
  });
  // The timer fires inside this wait, while the greeting is speaking, so the farewell starts
  // before the greeting has finished.
  QTest::qWait(20);  // greeting, farewell inside it, then the rest of the greeting
  Settle();
  EXPECT_TRUE(w.isNull());
  EXPECT_TRUE(launcher_->isVisible());
}

}  // namespace
}  // namespace ombrix
