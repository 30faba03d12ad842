/*
 * Tests the converter window end to end: the output name and label rules on their own, the layout,
 * and real conversions driven by simulated clicks and typing. Dialogs are answered by a recording
 * prompt double whose answers are queued before the click that uses them. The fixture clears the
 * shared converterState and opens a new window for each test. Conversions finish asynchronously,
 * so tests poll the event loop until a message is recorded. They then decode the files written in
 * a scratch folder and check tones, WAV format tags and the names left behind.
 */
#include "converter/converter_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "converter_files.h"
#include "cut_controls.h"
#include "find_child.h"
#include "recording_prompts.h"
#include "text/text.h"
#include "ui/qttext.h"

namespace fs = std::filesystem;
using ombrix::ConverterLabelText;
using ombrix::ConverterOutputPath;
using ombrix::ConverterWindow;
using ombrix::Gbk;
using namespace ombrix::testkit;

namespace {

using ::ombrix::Utf8;

// Runs the event loop in slices of up to 20 ms so signals from the worker get delivered. It
// returns true at once if done already holds, and false once the time limit passes with done still
// false.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// input and expected are passed through Gbk on both sides, so the rule is tested on GBK bytes
// while the table stays readable.
struct NameCase {
  const char* input;  // UTF-8
  const char* extension;
  const char* expected;
};

TEST(ConverterNameRule, ReplacesOnlyTheTextAfterTheFileNamesLastDot) {
  const NameCase cases[] = {
      {"/music/song.mp3", "wav", "/music/song.wav"},
      {"/music/song.wav", "wma", "/music/song.wma"},
      {"a.b.mp3", "wav", "a.b.wav"},
      {"/音乐/歌曲.三.WMA", "mp3", "/音乐/歌曲.三.mp3"},
      // A dot in a folder's name is no extension: the output stays beside
      // the input, under the input's name.
      {"/x/my.music/recording", "mp3", "/x/my.music/recording.mp3"},
      {"/x/my.music/song.wav", "mp3", "/x/my.music/song.mp3"},
      {"/music/noextension", "mp3", "/music/noextension.mp3"},
      {"/music/.hidden", "wav", "/music/.hidden.wav"},
      {"/music/song.", "wav", "/music/song.wav"},
      // Nothing chosen yet.
      {"", "wav", "wav"},
  };
  // The cases cover several dots, non-ASCII names, a dot only in a folder, a hidden file, a
  // trailing dot and an empty input. For the empty input the result is just the extension.
  for (const NameCase& c : cases)
    EXPECT_EQ(ConverterOutputPath(Gbk(c.input), c.extension), Gbk(c.expected)) << c.input;
}

TEST(ConverterLabelRule, ShortensPathsOf80BytesAndMore) {
  const std::string name = "song.mp3";
  // "/home/" then folders filling up to the wanted length, then the name.
  const auto pathOf = [&](std::size_t bytes) {
    std::string path = "/home/";
    while (path.size() + 1 + name.size() < bytes) path += 'x';
    return path + "/" + name;
  };
  ASSERT_EQ(pathOf(79).size(), 79u);
  EXPECT_EQ(ConverterLabelText(pathOf(79)), pathOf(79));
  // From 80 bytes on, the folders after the first are replaced by "..." while the first folder and
  // the file name stay.
  EXPECT_EQ(ConverterLabelText(pathOf(80)), "/home/.../song.mp3");
  EXPECT_EQ(ConverterLabelText(pathOf(120)), "/home/.../song.mp3");
  // Bytes of GBK text count, not characters: 32 Chinese characters are 64 bytes.
  const std::string folder =
      "/音乐/一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二";
  // In GBK, "/音乐/" takes 6 bytes, the 32 characters 64 and "/歌曲.mp3" 9, making 79. The extra "x"
  // below makes 80 and triggers the shortening.
  ASSERT_EQ(Gbk(folder + "/歌曲.mp3").size(), 79u);
  EXPECT_EQ(ConverterLabelText(Gbk(folder + "/歌曲.mp3")), Gbk(folder + "/歌曲.mp3"));
  EXPECT_EQ(ConverterLabelText(Gbk(folder + "x/歌曲.mp3")), Gbk("/音乐/.../歌曲.mp3"));
  const std::string shortChinese = Gbk("/音乐/一二三/歌曲.mp3");
  EXPECT_EQ(ConverterLabelText(shortChinese), shortChinese);
}

// Each test gets a cleared converterState and a new window. window_ is a QPointer, so tests can
// see it become null once the window is deleted.
class ConverterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // converterState outlives windows, and a reopened window reads it, so it is reset here to keep
    // each test independent of the ones before it.
    ombrix::converterState() = {};
    Open();
  }
  void TearDown() override { Close(); }

  void Open() {
    window_ = new ConverterWindow;
    window_->show();
  }
  void Close() {
    if (window_) window_->close();
    // Deletion after close arrives as a posted DeferredDelete event. Sending those events now lets
    // window_ become null before the test continues or TearDown ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <class T = QWidget>
  T* Find(const char* name) const {
    return ombrix::testkit::Find<T>(window_, name);
  }
  void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
  void Choose(const std::string& utf8Path) {
    // The answer is queued before the click because the file prompt is consumed during the click.
    // An empty string plays a cancelled dialog.
    prompts_->fileAnswers.push_back(QString::fromStdString(utf8Path));
    Click("按钮1");
  }
  QString Output() const { return Find<QLineEdit>("编辑框1")->text(); }
  // Types `text` over what the box shows, as from the keyboard, and leaves it.
  void Type(const char* text) {
    auto* box = Find<QLineEdit>("编辑框1");
    // Selecting everything first makes the typed text replace what the box showed. An empty text
    // becomes a single Delete press.
    box->selectAll();
    if (*text) {
      QTest::keyClicks(box, QString::fromUtf8(text));
    } else {
      QTest::keyClick(box, Qt::Key_Delete);
    }
    // Emitting editingFinished by hand stands in for the user leaving the box.
    Q_EMIT box->editingFinished();
  }
  QString CodecShown() const { return Find<QComboBox>("组合框")->currentText(); }
  std::vector<PromptRecord> Messages() { return prompts_->OfKind(QStringLiteral("message")); }
  // Starts a conversion and waits for the one message that ends it.
  QString ConvertAndWait() {
    // Counting messages before the click lets the wait notice a new one even when older messages
    // are recorded. On timeout the last message, or an empty string, is returned.
    const std::size_t before = Messages().size();
    Click("按钮_转换");
    EXPECT_TRUE(WaitUntil([&] { return Messages().size() > before; }));
    return Messages().empty() ? QString() : Messages().back().text;
  }
  void ExpectMessage(const PromptRecord& message, const char* text) {
    EXPECT_EQ(message.text, Utf8(text));
    EXPECT_EQ(message.title, Utf8("提示..."));
    EXPECT_EQ(message.icon, ombrix::PromptIcon::Information);
    EXPECT_EQ(message.owner, nullptr);
  }

  ScopedRecordingPrompts prompts_;
  ScratchFolder folder_;
  QPointer<ConverterWindow> window_;
};

TEST_F(ConverterWindowTest, EveryCaptionIsShownWhole) {
  EXPECT_EQ(ombrix::testkit::CutControls(window_), "");
}

TEST_F(ConverterWindowTest, HasItsControlsAtTheirPlaces) {
  EXPECT_EQ(window_->windowTitle(), Utf8("音频转换"));
  // Geometries are in parent coordinates: the radio buttons at y 13 lie inside 分组框1, not at the
  // window's top edge.
  EXPECT_EQ(window_->size(), QSize(341, 169));
  struct Expected {
    const char* name;
    const char* text;
    QRect geometry;
  };
  const Expected expected[] = {
      {"按钮1", "选择文件", {8, 8, 64, 24}},     {"标签", "", {80, 8, 248, 24}},
      {"标签1", "音频编码", {8, 40, 48, 16}},    {"组合框", nullptr, {64, 40, 256, 20}},
      {"分组框1", "", {8, 66, 152, 32}},         {"单选框1", "MP3", {8, 13, 40, 12}},
      {"单选框2", "WMA", {56, 13, 40, 12}},      {"单选框3", "WAV", {104, 13, 40, 12}},
      {"按钮_转换", "转换", {184, 63, 136, 42}}, {"标签2", "保存文件", {7, 109, 48, 24}},
      {"编辑框1", "", {56, 109, 272, 24}},
  };
  for (const Expected& e : expected) {
    QWidget* widget = Find(e.name);
    ASSERT_NE(widget, nullptr) << e.name;
    EXPECT_EQ(widget->geometry(), e.geometry) << e.name;
    // A null text skips the caption check, used for the combo box whose text comes from the codec
    // list.
    if (!e.text) continue;
    QString text;
    // Each cast is tried because the caption lives in a different property for each widget kind.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    EXPECT_EQ(text, Utf8(e.text)) << e.name;
  }
  EXPECT_EQ(Find<QRadioButton>("单选框1")->parentWidget(), Find("分组框1"));
  EXPECT_TRUE(Find<QRadioButton>("单选框1")->isChecked());

  // A separate AudioConverter supplies the expected codec list. The combo must list the codecs in
  // that order, with each item's data equal to its index.
  ombrix::AudioConverter converter;
  ASSERT_TRUE(converter.ConverterInit());
  auto* codecs = Find<QComboBox>("组合框");
  ASSERT_EQ(codecs->count(), converter.CodecCount());
  for (int i = 0; i < codecs->count(); ++i) {
    EXPECT_EQ(ombrix::FromQString(codecs->itemText(i)), converter.CodecName(i));
    EXPECT_EQ(codecs->itemData(i).toInt(), i);
  }
  EXPECT_EQ(codecs->currentText(), Utf8("MPEG Layer-3"));
  // selectedCodec in the shared state must already match the combo before any user action.
  EXPECT_EQ(ombrix::converterState().selectedCodec, codecs->currentIndex());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ConverterWindowTest, ChoosingAFileAndAFormatSetTheOutputName) {
  // WAV is chosen before any file, so the output name first appears when a file is chosen.
  Click("单选框3");
  Choose("/music/song.mp3");
  ASSERT_EQ(prompts_->OfKind(QStringLiteral("open")).size(), 1u);
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("open"))[0].text,
            Utf8("音乐文件 (*.MP3 *.WAV *.WMA *.FLAC *.OGG *.mp3 *.wav *.wma *.flac *.ogg)"));
  EXPECT_EQ(Find<QLabel>("标签")->text(), Utf8("/music/song.mp3"));
  EXPECT_EQ(Output(), Utf8("/music/song.wav"));
  // A later format click rewrites only the extension of the output already derived.
  Click("单选框2");
  EXPECT_EQ(Output(), Utf8("/music/song.wma"));
  // The state holds GBK bytes. These ASCII paths read the same in both encodings, so they compare
  // as plain strings.
  EXPECT_EQ(ombrix::converterState().inputPath, "/music/song.mp3");
  EXPECT_EQ(ombrix::converterState().outputPath, "/music/song.wma");

  // This path is over 80 bytes, so the label is shortened while the output box shows the full
  // derived name.
  const std::string longPath = "/home/" + std::string(70, 'x') + "/歌曲 一.mp3";
  Choose(longPath);
  EXPECT_EQ(Find<QLabel>("标签")->text(), Utf8("/home/.../歌曲 一.mp3"));
  EXPECT_EQ(Output(), QString::fromStdString("/home/" + std::string(70, 'x') + "/歌曲 一.wma"));

  // A cancelled dialog changes nothing.
  Choose("");
  // The state input is compared with the GBK form of the long path, since the chosen UTF-8 name is
  // stored converted.
  EXPECT_EQ(ombrix::converterState().inputPath, Gbk(longPath));
  // What is typed into the box is the output; a format button then changes
  // only its extension.
  Type("/elsewhere/mine.mp3");
  EXPECT_EQ(ombrix::converterState().outputPath, "/elsewhere/mine.mp3");
  Click("单选框3");
  EXPECT_EQ(Output(), Utf8("/elsewhere/mine.wav"));
  // A new input starts from its own name again.
  Choose("/music/next.mp3");
  EXPECT_EQ(Output(), Utf8("/music/next.wav"));
}

TEST_F(ConverterWindowTest, ConvertsShowingItIsBusyThenTheSuccessMessage) {
  const std::string input = folder_ / "旋律.wav";
  // A 44100 Hz stereo input. With MP3 checked by default, the result is 旋律.mp3 beside it.
  WriteToneWav(input, TestMelody(), 44100, 2);
  Choose(input);
  Click("按钮_转换");
  // Until the worker reports back, the window shows that it is busy, and
  // another tool or the end of the run asks before stopping it.
  EXPECT_TRUE(window_->Converting());
  EXPECT_EQ(window_->WorkInProgress().doing, QStringLiteral("转换"));
  EXPECT_TRUE(window_->WorkInProgress().endsByItself);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_FALSE(Find<QPushButton>("按钮_转换")->isEnabled());
  // ASSERT here because indexing Messages()[0] below needs at least one message.
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }));
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "恭喜，转换成功！");
  EXPECT_FALSE(window_->Converting());
  EXPECT_TRUE(window_->WorkInProgress().doing.isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Find<QPushButton>("按钮_转换")->isEnabled());
  // No overwrite question was asked, because no output existed beforehand.
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  const DecodedAudio audio = DecodeFile(folder_ / "旋律.mp3");
  EXPECT_EQ(audio.codec, "mp3");
  ExpectTones(audio, TestMelody());
}

TEST_F(ConverterWindowTest, TheChosenCodecIsTheOneUsed) {
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 22050, 1);
  auto* codecs = Find<QComboBox>("组合框");
  const int wma = codecs->findText(Utf8("Windows Media Audio 2"));
  ASSERT_GE(wma, 0);
  codecs->setCurrentIndex(wma);
  // setCurrentIndex alone is not a user choice, so the test emits activated as the combo does when
  // a user picks an item.
  Q_EMIT codecs->activated(wma);
  EXPECT_EQ(ombrix::converterState().selectedCodec, wma);
  // The WMA format fits the chosen codec, so no replacement question comes up.
  Click("单选框2");
  Choose(input);
  // The test would fail if the codec chosen in the list were not the one written: the decoded
  // stream must be wmav2 in an asf container.
  EXPECT_EQ(ConvertAndWait(), Utf8("恭喜，转换成功！"));
  const DecodedAudio audio = DecodeFile(folder_ / "in.wma");
  EXPECT_EQ(audio.container, "asf");
  EXPECT_EQ(audio.codec, "wmav2");
  ExpectTones(audio, TestMelody());
}

struct OverwriteCase {
  const char* label;
  bool answer;
};

class ConverterOverwrite : public ConverterWindowTest,
                           public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(ConverterOverwrite, AsksFirstAndReplacesOnlyOnYes) {
  const std::string input = folder_ / "song.wav";
  const std::string output = folder_ / "song.mp3";
  WriteToneWav(input, TestMelody(), 44100, 2);
  ASSERT_TRUE(WriteFile(output, "the old file"));
  Choose(input);
  // The queued answer is taken by the overwrite question that the click raises. The question is
  // already recorded when the click returns.
  prompts_->questionAnswers.push_back(GetParam().answer);
  Click("按钮_转换");
  const auto questions = prompts_->OfKind(QStringLiteral("question"));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, Utf8("提示..."));
  EXPECT_EQ(questions[0].text,
            Utf8("保存文件已存在，是否覆盖？\n") + QString::fromStdString(output));
  EXPECT_EQ(questions[0].owner, nullptr);
  if (!GetParam().answer) {
    // No: nothing is converted and nothing more is said.
    EXPECT_FALSE(window_->Converting());
    // The wait gives any stray worker message time to arrive before checking that none came.
    QTest::qWait(200);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadFile(output), "the old file");
    return;
  }
  // Yes: the old file stays until the new one replaces it.
  EXPECT_EQ(ReadFile(output), "the old file");
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }));
  ExpectMessage(Messages()[0], "恭喜，转换成功！");
  ExpectTones(DecodeFile(output), TestMelody());
  // Only the two names remain, so no temporary or partial file is left beside the output.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"song.mp3", "song.wav"}));
}

// Each label becomes the test's name suffix, for example
// ConverterOverwrite.AsksFirstAndReplacesOnlyOnYes/Yes.
INSTANTIATE_TEST_SUITE_P(Converter, ConverterOverwrite,
                         ::testing::Values(OverwriteCase{"No", false}, OverwriteCase{"Yes", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConverterWindowTest, AFailedConversionSaysSoAndKeepsTheOldFile) {
  const std::string input = folder_ / "notes.mp3";
  ASSERT_TRUE(WriteFile(input, "these are notes, not music\n"));
  const std::string output = folder_ / "notes.wav";
  ASSERT_TRUE(WriteFile(output, "the old file"));
  Click("单选框3");
  Choose(input);
  // PCM in place of the MP3 codec that no WAV can hold, then overwrite.
  prompts_->questionAnswers = {true, true};
  EXPECT_EQ(ConvertAndWait(), Utf8("转换失败！\n要转换的文件不是能识别的音频文件"));
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "转换失败！\n要转换的文件不是能识别的音频文件");
  // The failed conversion leaves the old output unchanged and creates no other file.
  EXPECT_EQ(ReadFile(output), "the old file");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"notes.mp3", "notes.wav"}));
}

TEST_F(ConverterWindowTest, ConvertingBeforeChoosingAFileFails) {
  Click("单选框3");
  // With no input the output box shows just the extension, as in the name rule's empty case.
  EXPECT_EQ(Output(), Utf8("wav"));
  Click("按钮_转换");
  // The message is checked without waiting, so the missing input must be reported during the
  // click, before any worker starts.
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "转换失败！\n还没有选择要转换的文件");
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  EXPECT_FALSE(window_->Converting());
}

// A FIFO would keep a conversion at 0 % and its window from closing: it is
// refused at once, with what it is.
TEST_F(ConverterWindowTest, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = folder_ / "pipe.mp3";
  // The FIFO sits in the scratch folder with owner-only access. The destructor removes it along
  // with everything else.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {fifo, "转换失败！\n要转换的不是普通文件，而是一个命名管道（FIFO）"},
      {"/dev/zero", "转换失败！\n要转换的不是普通文件，而是一个设备文件"},
  };
  for (const auto& c : cases) {
    // Records are cleared each round, so Messages counts only this case's message.
    prompts_->records.clear();
    Choose(c.input);
    // A typed output in the scratch folder gives /dev/zero, which lies outside it, a writable
    // place for its result.
    Type((folder_ / "out.mp3").c_str());
    Click("按钮_转换");
    if (window_->Converting()) {
      // Only so that a wrong build ends: the conversion waits for a writer.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      WaitUntil([&] { return !Messages().empty(); }, 5000);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(window_->Converting()) << c.input;
    ASSERT_EQ(Messages().size(), 1u) << c.input;
    ExpectMessage(Messages()[0], c.message);
  }
  // After closing, only the FIFO remains: neither refused case created out.mp3.
  Close();
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"pipe.mp3"}));
}

TEST_F(ConverterWindowTest, ClosingDuringAConversionStopsItAndLeavesNoFile) {
  const std::string input = folder_ / "long.wav";
  // 240 s of stereo tone keeps the conversion running long enough to close the window during it.
  WriteToneWav(input, {{440.0, 240.0}}, 44100, 2);
  Choose(input);
  Click("按钮_转换");
  ASSERT_TRUE(window_->Converting());
  QTest::qWait(100);
  Close();
  EXPECT_TRUE(window_.isNull());
  // The second wait gives a late worker report time to appear, so its absence is meaningful.
  QTest::qWait(100);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The partly written output has been removed, leaving only the input.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"long.wav"}));
}

TEST_F(ConverterWindowTest, AReopenedWindowKeepsTheChoicesButStartsFresh) {
  Click("单选框3");
  Choose("/music/song.mp3");
  Close();
  Open();
  // converterState survives the window, but the new window shows defaults: MP3 checked, an empty
  // output box and an empty label.
  EXPECT_EQ(ombrix::converterState().inputPath, "/music/song.mp3");
  EXPECT_EQ(ombrix::converterState().outputPath, "/music/song.wav");
  EXPECT_TRUE(Find<QRadioButton>("单选框1")->isChecked());
  EXPECT_EQ(Output(), QString());
  EXPECT_EQ(Find<QLabel>("标签")->text(), QString());
  EXPECT_EQ(Find<QComboBox>("组合框")->currentText(), Utf8("MPEG Layer-3"));
}

// The window's own spellings of one file: the output it derives from the
// input is the input itself, directly or through a link.
struct SameFileCase {
  const char* label;
  const char* format;  // the format button
  const char* file;    // the real input, in the scratch folder
  const char* chosen;  // the name chosen, in the scratch folder
  const char* link;    // a link made to `file` under this name first; nullptr: none
  bool hard;           // a hard link rather than a symbolic one
};

class ConverterSameFile : public ConverterWindowTest,
                          public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(ConverterSameFile, IsRefusedBeforeAnyQuestionAndTheInputStays) {
  const SameFileCase& c = GetParam();
  // sub has to exist so that "sub/.././song.wav" resolves through real folders.
  fs::create_directory(folder_.path() / "sub");
  WriteToneWav(folder_ / c.file, TestMelody(), 22050, 1);
  if (c.link && c.hard) fs::create_hard_link(folder_ / c.file, folder_ / c.link);
  // The symlink target is relative and resolves against the link's own folder, the scratch folder.
  if (c.link && !c.hard) fs::create_symlink(c.file, folder_ / c.link);
  // The input's bytes and the folder listing are saved to prove afterwards that nothing was
  // touched.
  const std::string original = ReadFile(folder_ / c.file);
  const std::vector<std::string> names = folder_.Names();
  // A fitting codec, so that nothing but the name decides.
  auto* codecs = Find<QComboBox>("组合框");
  const int pcm = codecs->findText(Utf8("PCM signed 16-bit little-endian"));
  ASSERT_GE(pcm, 0);
  codecs->setCurrentIndex(pcm);
  Q_EMIT codecs->activated(pcm);
  Click(c.format);
  Choose(folder_ / c.chosen);
  // Two yes answers are queued. Any question would consume them and let the conversion go ahead,
  // so the empty question list proves the refusal came first.
  prompts_->questionAnswers = {true, true};
  Click("按钮_转换");
  EXPECT_FALSE(window_->Converting());
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0],
                "保存文件就是要转换的文件本身，转换结果不能覆盖原文件。\n"
                "请选择另一种格式，或先把原文件改个名字。");
  // Waiting after the message shows that no second message follows, so no worker was started.
  QTest::qWait(100);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(ReadFile(folder_ / c.file), original);
  EXPECT_EQ(folder_.Names(), names);
}

// In every case the derived output names the input file itself. The link cases can only be caught
// by looking at what the names lead to in the file system, not by comparing their text.
INSTANTIATE_TEST_SUITE_P(
    Converter, ConverterSameFile,
    ::testing::Values(
        SameFileCase{"SamePath", "单选框3", "song.wav", "song.wav", nullptr, false},
        SameFileCase{"DotsInThePath", "单选框3", "song.wav", "sub/.././song.wav", nullptr, false},
        // "song.wma" leads to the input whose other name was chosen.
        SameFileCase{"OutputNameIsALink", "单选框2", "song.wav", "song.wav", "song.wma", false},
        SameFileCase{"OutputNameIsAHardLink", "单选框1", "song.wav", "song.wav", "song.mp3", true}),
    [](const auto& info) { return std::string(info.param.label); });

// The WAV's format tag and sample size, from its "fmt " chunk: what sox,
// Python's wave module and players look at first.
std::pair<int, int> WavTagAndBits(const std::string& bytes) {
  // The bytes are read as unsigned and joined little-endian, so values above 0x7F do not
  // sign-extend.
  const auto u16 = [&](std::size_t at) {
    return int(static_cast<unsigned char>(bytes[at])) |
           int(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) {
    return std::size_t(u16(at)) | std::size_t(u16(at + 2)) << 16;
  };
  // Anything without the RIFF and WAVE marks at offsets 0 and 8 gives {-1, -1}.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return {-1, -1};
  // Each chunk has a 4-byte id and a 32-bit size, and an odd size is padded by one byte. A chunk
  // of size 5 at offset 12 moves the walk to 12 + 8 + 5 + 1 = 26.
  for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
    // Inside "fmt " the format tag is 8 bytes in and bits per sample 22 bytes in. The bounds check
    // makes sure both fields are present.
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size())
      return {u16(at + 8), u16(at + 22)};
  }
  return {-1, -1};
}

struct WavCodecCase {
  const char* codec;
  bool offered;  // the codec does not fit a WAV: PCM is offered instead
  bool accept;   // the answer to that offer
  int tag;       // the format tag written; 0: no file
  int bits;
};

class ConverterWavCodec : public ConverterWindowTest,
                          public ::testing::WithParamInterface<WavCodecCase> {};

TEST_P(ConverterWavCodec, WritesOnlyWavsThatPlayersRead) {
  const WavCodecCase& c = GetParam();
  const std::string source = folder_ / "source.wav";
  const std::string input = folder_ / "旋律.mp3";
  const std::string output = folder_ / "旋律.wav";
  WriteToneWav(source, TestMelody(), 44100, 2);
  ASSERT_TRUE(LameEncode(source, input));
  // The format first: choosing it chooses the codec WAV files hold; the
  // user's choice in the list comes after.
  Click("单选框3");
  EXPECT_EQ(CodecShown(), Utf8("PCM signed 16-bit little-endian"));
  auto* codecs = Find<QComboBox>("组合框");
  const int chosen = codecs->findText(Utf8(c.codec));
  ASSERT_GE(chosen, 0) << c.codec;
  codecs->setCurrentIndex(chosen);
  Q_EMIT codecs->activated(chosen);
  Choose(input);
  // The queued answer goes to the PCM offer when one is made. When none is made it stays unused.
  prompts_->questionAnswers.push_back(c.accept);
  Click("按钮_转换");
  const auto questions = prompts_->OfKind(QStringLiteral("question"));
  if (c.offered) {
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, Utf8("提示..."));
    EXPECT_EQ(questions[0].text,
              Utf8("WAV 文件只能保存 PCM、ADPCM 或 G.711 编码的声音，播放器打不开“") +
                  Utf8(c.codec) +
                  Utf8("”编码的 WAV 文件。\n改用“PCM signed 16-bit little-endian”编码保存吗？"));
  } else {
    EXPECT_TRUE(questions.empty());
  }
  // Tag 0 marks the declined offer: no conversion starts and no output appears.
  if (!c.tag) {
    EXPECT_FALSE(window_->Converting());
    QTest::qWait(100);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(fs::exists(output));
    return;
  }
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }));
  ExpectMessage(Messages()[0], "恭喜，转换成功！");
  // In the WAV format tag, 1 is PCM and 6 is A-law. A-law is stored at 8 bits, PCM here at 16
  // bits.
  EXPECT_EQ(WavTagAndBits(ReadFile(output)), std::make_pair(c.tag, c.bits));
  const DecodedAudio audio = DecodeFile(output);
  EXPECT_EQ(audio.container, "wav");
  ExpectTones(audio, TestMelody(), 0.08);
  // The choice in the list stays what the user made it.
  EXPECT_EQ(codecs->currentText(), Utf8(c.codec));
}

INSTANTIATE_TEST_SUITE_P(
    Converter, ConverterWavCodec,
    ::testing::Values(WavCodecCase{"MPEG Layer-3", true, true, 1, 16},
                      WavCodecCase{"MPEG Layer-3", true, false, 0, 0},
                      WavCodecCase{"Windows Media Audio 2", true, true, 1, 16},
                      WavCodecCase{"PCM A-law / G.711 A-law", false, false, 6, 8},
                      WavCodecCase{"PCM signed 16-bit little-endian", false, false, 1, 16}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so only the codec's
      // alphanumerics follow the index: case 0 is named "0_MPEGLayer3".
      std::string name = std::to_string(info.index) + "_";
      for (const char* c = info.param.codec; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// Folders this process cannot write, also when it runs as root: root's
// effective user is changed for the time of the conversion.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const fs::path& folder) : folder_(folder) {
    // The folder is first set to owner rwx and read/exec for group and others, giving a known
    // starting mode.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Root ignores the write bit, so as root the effective user is switched to 65534 instead.
    // switched_ records whether that worked.
    if (::geteuid() == 0) {
      switched_ = ::seteuid(65534) == 0;
    } else {
      fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    }
  }
  ~UnwritableFolder() {
    if (switched_) {
      // Returning to uid 0 comes before the permission change, which the switched user may not be
      // allowed to make.
      [[maybe_unused]] const int back = ::seteuid(0);
    }
    // Owner write is added back so the scratch folder can be emptied and removed later.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
  }

 private:
  fs::path folder_;
  bool switched_ = false;
};

struct FailureCase {
  const char* label;
  const char* input;  // "tone", "text", "missing"
  const char* codec;
  const char* format;
  bool unwritable;
  const char* reason;
  bool asked;  // the overwrite question comes first (an old output is there)
};

class ConverterFailure : public ConverterWindowTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConverterFailure, SaysWhyUnderTheCaption) {
  const FailureCase& c = GetParam();
  const std::string input = folder_ / "in.wma";
  const std::string kind = c.input;
  if (kind == "tone") WriteToneWav(input, TestMelody(), 22050, 1);
  if (kind == "text") {
    ASSERT_TRUE(WriteFile(input, "these are notes, not music\n"));
  }
  if (kind != "missing") {
    // Group and others get read access, so the input stays readable after the effective user is
    // switched away from root.
    fs::permissions(input, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  }
  Click(c.format);
  auto* codecs = Find<QComboBox>("组合框");
  const int chosen = codecs->findText(Utf8(c.codec));
  ASSERT_GE(chosen, 0) << c.codec;
  codecs->setCurrentIndex(chosen);
  Q_EMIT codecs->activated(chosen);
  Choose(input);
  if (c.asked) {
    // The state holds the output path as GBK, so it is converted back before writing. An old file
    // there makes the overwrite question come first.
    ASSERT_TRUE(WriteFile(ombrix::GbkToUtf8(ombrix::converterState().outputPath), "old"));
  }
  // Yes is queued for the overwrite question. It stays unused when none is asked.
  prompts_->questionAnswers.push_back(true);
  QString text;
  {
    // The block scope ends the lock, which restores the user and the folder's write bit, right
    // after the wait and before the expectations.
    std::optional<UnwritableFolder> locked;
    if (c.unwritable) locked.emplace(folder_.path());
    text = ConvertAndWait();
  }
  EXPECT_EQ(text, Utf8("转换失败！\n") + Utf8(c.reason));
  // The question count shows whether the overwrite question came before the failure was detected.
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("question")).size(), c.asked ? 1u : 0u);
  EXPECT_TRUE(Find<QPushButton>("按钮_转换")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Converter, ConverterFailure,
    ::testing::Values(FailureCase{"NotAudio", "text", "MPEG Layer-3", "单选框1", false,
                                  "要转换的文件不是能识别的音频文件", true},
                      FailureCase{"MissingInput", "missing", "MPEG Layer-3", "单选框1", false,
                                  "找不到要转换的文件", false},
                      FailureCase{"UnwritableFolder", "tone", "MPEG Layer-3", "单选框1", true,
                                  "没有在保存文件夹里写文件的权限", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConverterWindowTest, ShowsTheWayThroughALongConversionBelowTheControls) {
  const std::string input = folder_ / "long.wav";
  // 90 s of mono tone at 22050 Hz runs long enough to produce many progress steps.
  WriteToneWav(input, {{440.0, 90.0}}, 22050, 1);
  Choose(input);
  auto* bar = Find<QProgressBar>("进度条");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isVisible());
  // Inside the window, under every control of the design.
  EXPECT_TRUE(window_->rect().contains(bar->geometry()));
  // Only direct children are checked, because those share the window's coordinates with the bar.
  for (QWidget* control : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (control == bar) continue;
    EXPECT_FALSE(control->geometry().intersects(bar->geometry()))
        << control->objectName().toStdString();
  }
  std::vector<int> values;
  // Values are recorded only while converting, so changes after the conversion ends are not
  // counted.
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    if (window_->Converting()) values.push_back(value);
  });
  Click("按钮_转换");
  EXPECT_TRUE(bar->isVisible());
  // The bar appears and starts at 0 as soon as the click returns.
  EXPECT_EQ(bar->value(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }, 120000));
  ExpectMessage(Messages()[0], "恭喜，转换成功！");
  EXPECT_FALSE(bar->isVisible());
  // Many steps on the way, never backwards, and the end reached.
  ASSERT_GT(values.size(), 10u);
  // is_sorted allows repeated values but fails on any step backwards.
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 100);
}

// Each format button chooses a codec its files hold: WMA files get Windows
// Media Audio, not the MP3 chosen at the start inside an ASF file.
TEST_F(ConverterWindowTest, EachFormatGetsACodecItsFilesHold) {
  const struct {
    const char* button;
    const char* codec;
  } steps[] = {
      {"单选框2", "Windows Media Audio 2"},
      {"单选框3", "PCM signed 16-bit little-endian"},
      {"单选框1", "MPEG Layer-3"},
      {"单选框2", "Windows Media Audio 2"},
  };
  for (const auto& step : steps) {
    Click(step.button);
    EXPECT_EQ(CodecShown(), Utf8(step.codec)) << step.button;
    // Each format click must also store the chosen codec's index, held as item data, in
    // selectedCodec.
    EXPECT_EQ(ombrix::converterState().selectedCodec,
              Find<QComboBox>("组合框")->currentData().toInt());
  }
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 44100, 2);
  Choose(input);
  // The last step left WMA checked, so the output is in.wma.
  EXPECT_EQ(ConvertAndWait(), Utf8("恭喜，转换成功！"));
  const DecodedAudio audio = DecodeFile(folder_ / "in.wma");
  EXPECT_EQ(audio.container, "asf");
  EXPECT_EQ(audio.codec, "wmav2");
  ExpectTones(audio, TestMelody());

  // A codec chosen in the list afterwards that such files do not hold is
  // replaced only when the user agrees.
  auto* codecs = Find<QComboBox>("组合框");
  const int mp3 = codecs->findText(Utf8("MPEG Layer-3"));
  codecs->setCurrentIndex(mp3);
  Q_EMIT codecs->activated(mp3);
  // The replacement offer is declined, so nothing is converted.
  prompts_->questionAnswers = {false};
  Click("按钮_转换");
  const auto questions = prompts_->OfKind(QStringLiteral("question"));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, Utf8("“MPEG Layer-3”编码不能保存为 WMA 文件。\n"
                                    "改用“Windows Media Audio 2”编码保存吗？"));
  EXPECT_FALSE(window_->Converting());
}

struct TypedCase {
  const char* label;
  const char* typed;    // into 保存文件; "@" stands for the other folder
  const char* written;  // the file made, in the scratch folder
  const char* container;
  const char* codec;
  const char* button;  // the format button then checked; nullptr: none
  const char* codecShown;
};

class ConverterTypedName : public ConverterWindowTest,
                           public ::testing::WithParamInterface<TypedCase> {};

// The name typed into 保存文件 is where the result goes, in the format its
// extension names, and the file first shown there is not touched.
TEST_P(ConverterTypedName, IsTheOutputInTheFormatItsExtensionNames) {
  const TypedCase& c = GetParam();
  const std::string source = folder_ / "source.wav";
  const std::string input = folder_ / "song.mp3";
  WriteToneWav(source, TestMelody(), 44100, 2);
  ASSERT_TRUE(LameEncode(source, input));
  fs::create_directory(folder_.path() / "sub");
  fs::create_directory(folder_.path() / "other");
  const std::string shown = folder_ / "song.wav";
  // A file under the derived name must stay untouched and must not raise an overwrite question,
  // since the typed name replaces it.
  ASSERT_TRUE(WriteFile(shown, "the file of the name shown first"));
  Click("单选框3");
  Choose(input);
  ASSERT_EQ(Output(), QString::fromStdString(shown));
  std::string typed = c.typed;
  // An "@" prefix is replaced by the other folder's path: "@/mine.mp3" becomes the scratch
  // folder's other/mine.mp3.
  if (typed.front() == '@') typed = folder_ / ("other" + typed.substr(1));
  Type(typed.c_str());
  EXPECT_EQ(ConvertAndWait(), Utf8("恭喜，转换成功！"));
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  const std::string written = folder_ / c.written;
  // After conversion the box shows the full path of the file actually written, even when a
  // relative name was typed.
  EXPECT_EQ(Output(), QString::fromStdString(written)) << "the box shows where it went";
  const DecodedAudio audio = DecodeFile(written);
  ASSERT_TRUE(audio.ok) << written;
  EXPECT_EQ(audio.container, c.container);
  EXPECT_EQ(audio.codec, c.codec);
  ExpectTones(audio, TestMelody(), 0.08);
  EXPECT_EQ(ReadFile(shown), "the file of the name shown first");
  // A format button is checked only when the typed extension matches one of them. flac and ogg
  // leave all three unchecked, and "WMA" in upper case still checks the WMA button.
  for (const char* name : {"单选框1", "单选框2", "单选框3"}) {
    EXPECT_EQ(Find<QRadioButton>(name)->isChecked(), c.button && std::string(c.button) == name)
        << name;
  }
  // The codec shown follows the typed extension's format, not the WAV choice made before typing.
  EXPECT_EQ(CodecShown(), Utf8(c.codecShown));

  // Typed again, the name is now a file: the question names it.
  prompts_->questionAnswers = {true};
  // Typing the same name again makes the file just written the existing output, so the one queued
  // yes answers its overwrite question.
  Type(typed.c_str());
  EXPECT_EQ(ConvertAndWait(), Utf8("恭喜，转换成功！"));
  const auto questions = prompts_->OfKind(QStringLiteral("question"));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text,
            Utf8("保存文件已存在，是否覆盖？\n") + QString::fromStdString(written));
  EXPECT_EQ(ReadFile(shown), "the file of the name shown first");
}

INSTANTIATE_TEST_SUITE_P(
    Converter, ConverterTypedName,
    ::testing::Values(TypedCase{"Flac", "edited.flac", "edited.flac", "flac", "flac", nullptr,
                                "FLAC (Free Lossless Audio Codec)"},
                      TypedCase{"Ogg", "edited.ogg", "edited.ogg", "ogg", "vorbis", nullptr,
                                "Vorbis"},
                      TypedCase{"WmaInASubfolder", "sub/edited.WMA", "sub/edited.WMA", "asf",
                                "wmav2", "单选框2", "Windows Media Audio 2"},
                      TypedCase{"AnotherFolder", "@/mine.mp3", "other/mine.mp3", "mp3", "mp3",
                                "单选框1", "MPEG Layer-3"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConverterWindowTest, ATypedNameItCannotWriteIsRefusedWithTheReason) {
  const std::string input = folder_ / "song.wav";
  WriteToneWav(input, TestMelody(), 22050, 1);
  // A folder named like an MP3 output makes the name-taken case.
  fs::create_directory(folder_.path() / "a folder.mp3");
  const struct {
    const char* typed;
    std::string reason;
  } cases[] = {
      {"edited.aac", "保存文件的扩展名不是 mp3、wma、wav、flac 或 ogg，不知道要保存成哪种格式"},
      {"edited", "保存文件的扩展名不是 mp3、wma、wav、flac 或 ogg，不知道要保存成哪种格式"},
      {"no such folder/edited.mp3", "保存文件夹不存在：" + (folder_ / "no such folder")},
      {"a folder.mp3", "保存文件的名字已被一个文件夹占用"},
      {"", "没有保存文件的名字"},
  };
  Choose(input);
  // The names are taken after choosing the input, so the final check proves no refused case wrote
  // anything.
  const std::vector<std::string> before = folder_.Names();
  for (const auto& c : cases) {
    // Records are cleared each round, so each case sees only its own message.
    prompts_->records.clear();
    Type(c.typed);
    Click("按钮_转换");
    // Each refusal comes during the click, so no worker is running afterwards and no question
    // precedes it.
    EXPECT_FALSE(window_->Converting()) << c.typed;
    ASSERT_EQ(Messages().size(), 1u) << c.typed;
    EXPECT_EQ(Messages()[0].text, Utf8("转换失败！\n") + Utf8(c.reason.c_str())) << c.typed;
    EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty()) << c.typed;
  }
  EXPECT_EQ(folder_.Names(), before);
}

}  // namespace
