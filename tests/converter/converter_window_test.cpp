#include "converter_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "converter_files.h"
#include "qttext.h"
#include "recording_prompts.h"
#include "text.h"

namespace fs = std::filesystem;
using ombrix::ConverterLabelText;
using ombrix::ConverterOutputPath;
using ombrix::ConverterWindow;
using ombrix::Gbk;
using namespace ombrix::testkit;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

struct NameCase {
  const char* input;  // UTF-8
  const char* extension;
  const char* expected;
};

TEST(ConverterNameRule, ReplacesOnlyTheTextAfterTheLastDot) {
  const NameCase cases[] = {
      {"/music/song.mp3", "wav", "/music/song.wav"},
      {"/music/song.wav", "wma", "/music/song.wma"},
      {"a.b.mp3", "wav", "a.b.wav"},
      {"/音乐/歌曲.三.WMA", "mp3", "/音乐/歌曲.三.mp3"},
      {"/music/noextension", "mp3", "mp3"},
      {"", "wav", "wav"},
  };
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
  EXPECT_EQ(ConverterLabelText(pathOf(80)), "/home/.../song.mp3");
  EXPECT_EQ(ConverterLabelText(pathOf(120)), "/home/.../song.mp3");
  // Bytes of GBK text count, not characters: 32 Chinese characters are 64 bytes.
  const std::string folder = "/音乐/一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二";
  ASSERT_EQ(Gbk(folder + "/歌曲.mp3").size(), 79u);
  EXPECT_EQ(ConverterLabelText(Gbk(folder + "/歌曲.mp3")), Gbk(folder + "/歌曲.mp3"));
  EXPECT_EQ(ConverterLabelText(Gbk(folder + "x/歌曲.mp3")), Gbk("/音乐/.../歌曲.mp3"));
  const std::string shortChinese = Gbk("/音乐/一二三/歌曲.mp3");
  EXPECT_EQ(ConverterLabelText(shortChinese), shortChinese);
}

class ConverterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <class T = QWidget>
  T* Find(const char* name) const {
    return window_->findChild<T*>(Q(name));
  }
  void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
  void Choose(const std::string& utf8Path) {
    prompts_->fileAnswers.push_back(QString::fromStdString(utf8Path));
    Click("按钮1");
  }
  QString Output() const { return Find<QLineEdit>("编辑框1")->text(); }
  std::vector<PromptRecord> Messages() { return prompts_->OfKind(QStringLiteral("message")); }
  // Starts a conversion and waits for the one message that ends it.
  QString ConvertAndWait() {
    const std::size_t before = Messages().size();
    Click("按钮_转换");
    EXPECT_TRUE(WaitUntil([&] { return Messages().size() > before; }));
    return Messages().empty() ? QString() : Messages().back().text;
  }
  void ExpectMessage(const PromptRecord& message, const char* text) {
    EXPECT_EQ(message.text, Q(text));
    EXPECT_EQ(message.title, Q("提示..."));
    EXPECT_EQ(message.icon, ombrix::PromptIcon::Information);
    EXPECT_EQ(message.owner, nullptr);
  }

  ScopedRecordingPrompts prompts_;
  ScratchFolder folder_;
  QPointer<ConverterWindow> window_;
};

TEST_F(ConverterWindowTest, HasItsControlsAtTheirPlaces) {
  EXPECT_EQ(window_->windowTitle(), Q("音频转换"));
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
    if (!e.text) continue;
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    EXPECT_EQ(text, Q(e.text)) << e.name;
  }
  EXPECT_EQ(Find<QRadioButton>("单选框1")->parentWidget(), Find("分组框1"));
  EXPECT_TRUE(Find<QRadioButton>("单选框1")->isChecked());

  ombrix::AudioConverter converter;
  ASSERT_TRUE(converter.ConverterInit());
  auto* codecs = Find<QComboBox>("组合框");
  ASSERT_EQ(codecs->count(), converter.CodecCount());
  for (int i = 0; i < codecs->count(); ++i) {
    EXPECT_EQ(ombrix::FromQString(codecs->itemText(i)), converter.CodecName(i));
    EXPECT_EQ(codecs->itemData(i).toInt(), i);
  }
  EXPECT_EQ(codecs->currentText(), Q("MPEG Layer-3"));
  EXPECT_EQ(ombrix::converterState().selectedCodec, codecs->currentIndex());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ConverterWindowTest, ChoosingAFileAndAFormatSetTheOutputName) {
  Click("单选框3");
  Choose("/music/song.mp3");
  ASSERT_EQ(prompts_->OfKind(QStringLiteral("open")).size(), 1u);
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("open"))[0].text,
            Q("音乐文件 (*.MP3 *.WAV *.WMA *.mp3 *.wav *.wma)"));
  EXPECT_EQ(Find<QLabel>("标签")->text(), Q("/music/song.mp3"));
  EXPECT_EQ(Output(), Q("/music/song.wav"));
  Click("单选框2");
  EXPECT_EQ(Output(), Q("/music/song.wma"));
  EXPECT_EQ(ombrix::converterState().inputPath, "/music/song.mp3");
  EXPECT_EQ(ombrix::converterState().outputPath, "/music/song.wma");

  const std::string longPath = "/home/" + std::string(70, 'x') + "/歌曲 一.mp3";
  Choose(longPath);
  EXPECT_EQ(Find<QLabel>("标签")->text(), Q("/home/.../歌曲 一.mp3"));
  EXPECT_EQ(Output(), QString::fromStdString("/home/" + std::string(70, 'x') + "/歌曲 一.wma"));

  // A cancelled dialog changes nothing.
  Choose("");
  EXPECT_EQ(ombrix::converterState().inputPath, Gbk(longPath));
  // Typing into the box does not change what is written.
  Find<QLineEdit>("编辑框1")->setText(Q("/elsewhere.mp3"));
  EXPECT_EQ(ombrix::converterState().outputPath, Gbk("/home/" + std::string(70, 'x') + "/歌曲 一.wma"));
}

TEST_F(ConverterWindowTest, ConvertsShowingItIsBusyThenTheSuccessMessage) {
  const std::string input = folder_ / "旋律.wav";
  WriteToneWav(input, TestMelody(), 44100, 2);
  Choose(input);
  Click("按钮_转换");
  // Until the worker reports back, the window shows that it is busy.
  EXPECT_TRUE(window_->Converting());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_FALSE(Find<QPushButton>("按钮_转换")->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !Messages().empty(); }));
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "恭喜，转换成功！");
  EXPECT_FALSE(window_->Converting());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Find<QPushButton>("按钮_转换")->isEnabled());
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  const DecodedAudio audio = DecodeFile(folder_ / "旋律.mp3");
  EXPECT_EQ(audio.codec, "mp3");
  ExpectTones(audio, TestMelody());
}

TEST_F(ConverterWindowTest, TheChosenCodecIsTheOneUsed) {
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 22050, 1);
  auto* codecs = Find<QComboBox>("组合框");
  const int wma = codecs->findText(Q("Windows Media Audio 2"));
  ASSERT_GE(wma, 0);
  codecs->setCurrentIndex(wma);
  Q_EMIT codecs->activated(wma);
  EXPECT_EQ(ombrix::converterState().selectedCodec, wma);
  Click("单选框2");
  Choose(input);
  EXPECT_EQ(ConvertAndWait(), Q("恭喜，转换成功！"));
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
  prompts_->questionAnswers.push_back(GetParam().answer);
  Click("按钮_转换");
  const auto questions = prompts_->OfKind(QStringLiteral("question"));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, Q("提示..."));
  EXPECT_EQ(questions[0].text, Q("保存文件已存在，是否覆盖？"));
  EXPECT_EQ(questions[0].owner, nullptr);
  if (!GetParam().answer) {
    // No: nothing is converted and nothing more is said.
    EXPECT_FALSE(window_->Converting());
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
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"song.mp3", "song.wav"}));
}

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
  prompts_->questionAnswers.push_back(true);
  EXPECT_EQ(ConvertAndWait(), Q("转换失败！"));
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "转换失败！");
  EXPECT_EQ(ReadFile(output), "the old file");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"notes.mp3", "notes.wav"}));
}

TEST_F(ConverterWindowTest, ConvertingBeforeChoosingAFileFails) {
  Click("单选框3");
  EXPECT_EQ(Output(), Q("wav"));
  Click("按钮_转换");
  ASSERT_EQ(Messages().size(), 1u);
  ExpectMessage(Messages()[0], "转换失败！");
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("question")).empty());
  EXPECT_FALSE(window_->Converting());
}

TEST_F(ConverterWindowTest, ClosingDuringAConversionStopsItAndLeavesNoFile) {
  const std::string input = folder_ / "long.wav";
  WriteToneWav(input, {{440.0, 240.0}}, 44100, 2);
  Choose(input);
  Click("按钮_转换");
  ASSERT_TRUE(window_->Converting());
  QTest::qWait(100);
  Close();
  EXPECT_TRUE(window_.isNull());
  QTest::qWait(100);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"long.wav"}));
}

TEST_F(ConverterWindowTest, AReopenedWindowKeepsTheChoicesButStartsFresh) {
  Click("单选框3");
  Choose("/music/song.mp3");
  Close();
  Open();
  EXPECT_EQ(ombrix::converterState().inputPath, "/music/song.mp3");
  EXPECT_EQ(ombrix::converterState().outputPath, "/music/song.wav");
  EXPECT_TRUE(Find<QRadioButton>("单选框1")->isChecked());
  EXPECT_EQ(Output(), QString());
  EXPECT_EQ(Find<QLabel>("标签")->text(), QString());
  EXPECT_EQ(Find<QComboBox>("组合框")->currentText(), Q("MPEG Layer-3"));
}

}  // namespace
