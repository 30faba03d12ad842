// AsrWindow driven through its controls on the offscreen platform with the
// real speech engine: the controls of the design, the language it starts on,
// the hotkey failure messages and key choice, WAV upload of every layout with
// its checks, push-to-talk and the stop hotkey (from the capture file a
// recording left), what a language without a model says, one recognition at
// a time, copying, the reading hint, and closing the window while it
// recognises. There is no recording device here: a start touches no file,
// so a stop uploads the capture file the test left.
#include "asr/asr_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/asr_recognition.h"
#include "asr/hotkeys.h"
#include "asr_test_support.h"
#include "base/folders.h"
#include "base/settings.h"
#include "cut_controls.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "sound/speech_service.h"
#include "ui/qttext.h"
#include "ui/settings_opener.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testkit::Find;
using testkit::LabelText;
using testkit::WaitUntil;

// AddGlobalTestEnvironment runs during static initialisation, before main, so AsrEnvironment's
// SetUp has made the private TMPDIR and dropped the model settings before any test opens a window;
// googletest takes ownership of the pointer, and the constant exists only to force that call.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testkit::AsrEnvironment);

using ::ombrix::Utf8;
// The hint texts the window shows: kReady when idle, kConverting while an upload or recording is
// recognised, and kRecording while the talk button is held; kHeard is the words of the test
// recording.
const QString kReady = Utf8("时刻准备…");
const QString kConverting = Utf8("正在转换…");
const QString kRecording = Utf8("正在获取…");
const QString kHeard = Utf8("go forward ten meters");
// Pointing a Chinese setting at this English model gives that language a model folder that exists,
// which is enough to change the language the window starts on.
constexpr const char* kDebianEnglishModel = "/usr/share/pocketsphinx/model/en-us";

// Sets (or with nullopt unsets) a setting's environment variable for a scope.
class ScopedSetting {
 public:
  // The old value is saved before the change, so the destructor can put back exactly what the
  // process had, including "unset".
  ScopedSetting(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // name_ is kept as a raw pointer, so the name must outlive this object; every use here passes a
  // string literal.
  ~ScopedSetting() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // Copying is deleted so that one saved value is restored exactly once.
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AsrWindowTest : public testkit::AsrWindowFixture {
 protected:
  // Each test starts from an empty run directory, so files and FIFOs left by an earlier test
  // cannot answer a later upload; the launcher is hidden so that the close tests can check it
  // reappears.
  void SetUp() override {
    fs::remove_all(RunDirectory());
    fs::create_directories(CacheFolder());
    launcher_->hide();
  }

  // A window as the launcher opens it, once its hotkey registration is over.
  AsrWindow* Open() {
    // The window is held through a QPointer, so it reads as null once a close deletes it.
    window_ = new AsrWindow;
    window_->show();
    // Both hotkeys fail on the offscreen platform; once their two messages are in, the records are
    // cleared so each test counts only the prompts it causes.
    EXPECT_TRUE(WaitUntil([&] { return Messages(Utf8("热键注册失败！")).size() == 2; },
                          std::chrono::seconds(5)));
    prompts_->records.clear();
    return window_;
  }

  // Only prompts of kind "message" whose text matches exactly are returned, so a test can count
  // one message while others are also recorded.
  std::vector<testkit::PromptRecord> Messages(const QString& text) {
    std::vector<testkit::PromptRecord> out;
    for (const auto& r : prompts_->OfKind(Utf8("message")))
      if (r.text == text) out.push_back(r);
    return out;
  }

  QPlainTextEdit* Result() { return Find<QPlainTextEdit>(window_, "编辑框1"); }
  QString Hint() { return LabelText(window_, "提示标签"); }
  // Index 2 of 组合框2 is the third item of the design's language list.
  void ChooseEnglish() { Find<QComboBox>(window_, "组合框2")->setCurrentIndex(2); }
  void Choose(int language, int accent) {
    Find<QComboBox>(window_, "组合框2")->setCurrentIndex(language);
    Find<QComboBox>(window_, "组合框3")->setCurrentIndex(accent);
  }

  // Files go into the run directory, which SetUp empties, and the path is returned for Upload.
  std::string WriteFile(const char* name, const std::string& bytes) {
    const std::string path = RunDirectory() + "/" + name;
    EXPECT_TRUE(testkit::WriteFile(path, bytes));
    return path;
  }
  std::string GoForwardWav() {
    // AddWavHeader turns the headerless recording into a WAV file; its 89160 sample bytes plus the
    // 44-byte header give the 89204 bytes the upload tests measure.
    return WriteFile("goforward.wav", SpeechService::AddWavHeader(testkit::GoForwardRaw()));
  }
  void LeaveCaptureFile() {
    // The capture file stands in for the microphone's output: with no recording device, a stop
    // uploads whatever this file holds.
    ASSERT_TRUE(
        testkit::WriteFile(CachePath("上传/1"), testkit::AsCaptureFile(testkit::GoForwardRaw())));
  }
  // Chooses `path` with "直接上传音频文件" and waits until the file is read.
  void Upload(const std::string& path) {
    // The answer is queued before the click because the recording prompts answer the file dialog
    // from fileAnswers; an empty queue reads as a cancelled dialog.
    prompts_->fileAnswers.push_back(QString::fromStdString(path));
    QTest::mouseClick(Find(window_, "按钮2"), Qt::LeftButton);
    // The wait also ends when the window has gone, so closing tests do not dereference a deleted
    // window.
    EXPECT_TRUE(WaitUntil([&] { return !window_ || !window_->ReadingUpload(); }));
  }
  // Press and release with nothing between record nothing new; the release uploads the capture
  // file left earlier.
  void PushToTalk() {
    QWidget* talk = Find(window_, "按钮1");
    QTest::mousePress(talk, Qt::LeftButton);
    QTest::mouseRelease(talk, Qt::LeftButton);
  }
  // Upload at speaking pace plus decoding, which a loaded machine stretches.
  bool WaitForReady() {
    // Both conditions are needed: the hint can return to kReady before the recognition's worker
    // has ended.
    return WaitUntil([&] { return Hint() == kReady && !AsrRecognitionRunning(); },
                     std::chrono::seconds(90));
  }

  // Every dialog, message, question and clipboard write the window makes is recorded here and
  // answered from its queues.
  testkit::ScopedRecordingPrompts prompts_;
};

struct ControlCase {
  const char* name;
  const char* kind;
  QRect geometry;
  // Combo boxes carry nullptr because their items are checked separately, item by item.
  const char* text;  // caption or content; nullptr: not compared
};

QString TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  // Any other kind of widget gives an empty string, which matches only a case whose text is "".
  return {};
}

TEST_F(AsrWindowTest, HasTheControlsOfTheDesign) {
  // With a model for 简体中文 the window starts on the design's first item.
  const ScopedSetting chinese("AsrModel_zh_cn", kDebianEnglishModel);
  Open();
  EXPECT_EQ(window_->windowTitle(), Utf8("语音转文字"));
  // Size and position are exact pixel values from the design, as are the geometries in the table
  // below.
  EXPECT_EQ(window_->size(), QSize(389, 364));
  EXPECT_EQ(window_->pos(), QPoint(50, 50));
  const ControlCase cases[] = {
      {"编辑框1", "QPlainTextEdit", {8, 36, 200, 268}, ""},
      {"提示标签", "QLabel", {9, 306, 80, 24}, "时刻准备…"},
      {"标签2", "QLabel", {97, 312, 120, 16}, "预计用时："},
      {"标签1", "QLabel", {217, 312, 144, 16}, "本次音频："},
      {"标签4", "QLabel", {8, 8, 60, 16}, "键盘开启："},
      {"标签10", "QLabel", {166, 8, 36, 16}, "关闭："},
      {"编辑框3", "QLineEdit", {68, 4, 90, 24}, "Home键"},
      {"编辑框4", "QLineEdit", {202, 4, 90, 24}, "End键"},
      {"按钮1", "QPushButton", {216, 40, 70, 52}, "按住说话\r\n放开识别"},
      {"按钮2", "QPushButton", {305, 40, 70, 52}, "直接上传\r\n音频文件"},
      {"选择框1", "QCheckBox", {216, 101, 144, 24}, "每次清空"},
      {"按钮3", "QPushButton", {296, 102, 80, 24}, "复制文本"},
      {"标签3", "QLabel", {216, 135, 160, 16}, "设置上传流量：          KB"},
      {"编辑框2", "QLineEdit", {301, 131, 36, 24}, "5"},
      {"标签5", "QLabel", {216, 160, 48, 24}, "采样率："},
      {"组合框1", "QComboBox", {264, 161, 112, 20}, nullptr},
      {"标签6", "QLabel", {216, 184, 48, 24}, "语言："},
      {"组合框2", "QComboBox", {264, 185, 112, 20}, nullptr},
      {"标签7", "QLabel", {216, 208, 48, 24}, "口音："},
      {"组合框3", "QComboBox", {264, 209, 112, 20}, nullptr},
      {"标签8", "QLabel", {216, 232, 48, 24}, "标点："},
      {"组合框4", "QComboBox", {264, 233, 112, 20}, nullptr},
      {"标签9", "QLabel", {216, 256, 144, 24}, "音频编码格式和压缩等级："},
      {"编辑框5", "QLineEdit", {216, 280, 152, 24}, "speex-wb;7"},
  };
  // ASSERT stops the loop at a missing control, since every later check would dereference a null
  // widget.
  for (const ControlCase& c : cases) {
    QWidget* w = Find(window_, c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_TRUE(w->inherits(c.kind)) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    EXPECT_TRUE(w->isEnabled()) << c.name;
    if (c.text) {
      EXPECT_EQ(TextOf(w), Utf8(c.text)) << c.name;
    }
  }
  EXPECT_TRUE(Find<QCheckBox>(window_, "选择框1")->isChecked());
  const std::vector<std::pair<const char*, QStringList>> lists = {
      {"组合框1", {Utf8("16000"), Utf8("8000")}},
      {"组合框2", {Utf8("简体中文"), Utf8("繁体中文"), Utf8("英语")}},
      {"组合框3", {Utf8("普通话"), Utf8("粤语"), Utf8("四川话")}},
      {"组合框4", {Utf8("有标点符号"), Utf8("无标点符号")}},
  };
  for (const auto& [name, items] : lists) {
    auto* combo = Find<QComboBox>(window_, name);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    EXPECT_EQ(shown, items) << name;
    EXPECT_EQ(combo->currentIndex(), 0) << name;
  }
}

TEST_F(AsrWindowTest, EveryCaptionFieldAndListItemIsShownWhole) {
  Open();
  // CutControls returns an empty string when no caption, field or list item is clipped; any other
  // result names what was cut.
  EXPECT_EQ(ombrix::testkit::CutControls(window_), "");
  // Whichever key is chosen, its name is shown whole.
  auto* start = Find<QLineEdit>(window_, "编辑框3");
  // Key codes 1 to 255 are tried; codes without a name are skipped, and each name is written into
  // the start field and measured.
  for (int key = 1; key < 256; ++key) {
    const std::string name = ombrix::KeyName(key);
    if (name.empty()) continue;
    start->setText(ombrix::ToQString(name));
    EXPECT_EQ(ombrix::testkit::CutControls(window_), "") << key;
  }
}

TEST_F(AsrWindowTest, TellsOnceForEachHotkeyThatCannotBeRegistered) {
  // Open is not used here because it clears the records this test counts.
  window_ = new AsrWindow;
  window_->show();
  ASSERT_TRUE(WaitUntil([&] { return Messages(Utf8("热键注册失败！")).size() == 2; }));
  // The extra wait lets a third, duplicate message arrive if one were coming, so the count of
  // exactly two means once per hotkey.
  QTest::qWait(100);
  const auto failures = Messages(Utf8("热键注册失败！"));
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& r : failures) {
    EXPECT_EQ(r.title, Utf8("错误提示"));
    EXPECT_EQ(r.owner, window_.data());
  }
  // HotkeyTable stays empty because no grab succeeded.
  EXPECT_TRUE(HotkeyTable().empty());  // the offscreen platform grabs nothing
}

TEST_F(AsrWindowTest, AKeyThatCannotBeGrabbedEmptiesItsFieldAndTakesTheFocusAway) {
  Open();
  const struct {
    const char* field;
    Qt::Key key;
  } cases[] = {{"编辑框3", Qt::Key_F2}, {"编辑框4", Qt::Key_A}, {"编辑框3", Qt::Key_Home}};
  for (const auto& c : cases) {
    auto* field = Find<QLineEdit>(window_, c.field);
    window_->activateWindow();
    field->setFocus();
    // Records are cleared per key, so each case must bring exactly one failure message of its own.
    prompts_->records.clear();
    QTest::keyClick(field, c.key);
    const auto failures = Messages(Utf8("热键注册失败！"));
    ASSERT_EQ(failures.size(), 1u) << c.field;
    EXPECT_EQ(failures[0].title, Utf8("错误提示"));
    EXPECT_EQ(field->text(), QString()) << c.field;  // neither the name nor the typed text
    EXPECT_FALSE(field->hasFocus()) << c.field;
  }
  // The other field is left as it was.
  EXPECT_TRUE(HotkeyTable().empty());
}

TEST_F(AsrWindowTest, AnUploadedWavFileIsRecognisedIntoTheResultBox) {
  Open();
  ChooseEnglish();
  // The upload keeps this text and appends its result on a new line, which the later check
  // expects.
  Result()->setPlainText(Utf8("前文："));  // an upload never empties the box
  Upload(GoForwardWav());
  // 89204 bytes divided by 1024 is 87.1, shown as 87KB; the upload is about 2.8 seconds of 16 kHz
  // audio, shown as 3 seconds.
  EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频：87KB"));  // 89204 bytes
  EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：3秒"));
  EXPECT_EQ(Hint(), kConverting);
  ASSERT_TRUE(WaitForReady());
  // but its text starts on a line of its own.
  EXPECT_EQ(Result()->toPlainText(), Utf8("前文：\n") + kHeard);
  const auto opens = prompts_->OfKind(Utf8("open"));
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, Utf8("*.wav"));
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
}

TEST_F(AsrWindowTest, EitherSampleRateChoiceHearsTheWordsOfAFileAndARecording) {
  Open();
  ChooseEnglish();
  auto* rate = Find<QComboBox>(window_, "组合框1");
  EXPECT_FALSE(rate->toolTip().isEmpty()) << "the box says what its choice does";
  LeaveCaptureFile();
  // 8000 is tried first and 16000 second; the same 16 kHz file and the same capture file must give
  // the same words under each choice.
  for (int choice : {1, 0}) {
    SCOPED_TRACE(rate->itemText(choice).toStdString());
    rate->setCurrentIndex(choice);
    Result()->clear();
    Upload(GoForwardWav());
    ASSERT_TRUE(WaitForReady());
    EXPECT_EQ(Result()->toPlainText(), kHeard) << "the uploaded 16 kHz file";
    PushToTalk();
    ASSERT_TRUE(WaitForReady());
    EXPECT_EQ(Result()->toPlainText(), kHeard) << "the recording";
  }
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
}

TEST_F(AsrWindowTest, SilenceIsSaidToHoldNoWords) {
  Open();
  ChooseEnglish();
  // Three seconds of a silent recording, then of a silent file.
  const std::string silence(3 * 32000, '\0');
  ASSERT_TRUE(testkit::WriteFile(CachePath("上传/1"), testkit::AsCaptureFile(silence)));
  const struct {
    const char* name;
    std::function<void()> start;
    const char* message;
  } cases[] = {
      {"held button", [&] { PushToTalk(); }, "没有听到说话声，没有识别出文字。请对着麦克风说话。"},
      {"stop key", [&] { window_->StopSpeaking(AsrWindow::RecognitionThread::Window); },
       "没有听到说话声，没有识别出文字。请对着麦克风说话。"},
      {"uploaded file",
       [&] { Upload(WriteFile("silence.wav", SpeechService::AddWavHeader(silence))); },
       "这段音频里没有听到说话声，没有识别出文字。"},
  };
  // Each path must give exactly one message with an empty result: a recording gets a message about
  // the microphone, a file a different one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_->records.clear();
    c.start();
    ASSERT_TRUE(WaitForReady());
    // The message can come after the hint turns ready, so it is waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return !prompts_->OfKind(Utf8("message")).empty(); },
                          std::chrono::seconds(5)));
    EXPECT_EQ(Result()->toPlainText(), QString());
    const auto messages = prompts_->OfKind(Utf8("message"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, Utf8(c.message));
    EXPECT_EQ(messages[0].title, Utf8("提示信息"));
    EXPECT_EQ(messages[0].owner, window_.data());
  }
}

TEST_F(AsrWindowTest, TheUploadDialogOpensInTheProgramsFolder) {
  Open();
  QTest::mouseClick(Find(window_, "按钮2"), Qt::LeftButton);
  // The dialog's starting folder is recorded even though no answer is queued and the dialog counts
  // as cancelled.
  ASSERT_EQ(prompts_->openFolders.size(), 1u);
  EXPECT_EQ(prompts_->openFolders[0], QString::fromStdString(RunDirectory()));
}

TEST_F(AsrWindowTest, EveryPcmLayoutIsRecognisedEachResultOnALineOfItsOwn) {
  Open();
  ChooseEnglish();
  Result()->setPlainText(Utf8("前文："));
  // Copies of the 16 kHz mono recording as other programs save them.
  const struct {
    const char* file;
    testkit::WavShape shape;
  } copies[] = {
      {"stereo44k.wav", {1, 2, 44100, 16}},
      {"float48k.wav", {3, 1, 48000, 32}},
      {"stereo22k24bit.wav", {1, 2, 22050, 24, true}},
  };
  // Each upload appends a new line with the words, so after three files the box holds the prefix
  // and three lines.
  QString expected = Utf8("前文：");
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.file);
    // Each copy is the same recording resampled to the shape's rate and channel count, then
    // written in that shape's layout.
    const std::vector<double> frames =
        testkit::Resampled(testkit::GoForwardRaw(), copy.shape.rate, copy.shape.channels);
    Upload(WriteFile(copy.file, testkit::MakeWav(copy.shape, frames)));
    // Measured as the 16 kHz mono recording it becomes: 2.8 seconds.
    EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：3秒"));
    ASSERT_TRUE(WaitForReady());
    expected += Utf8("\n") + kHeard;
    EXPECT_EQ(Result()->toPlainText(), expected);
  }
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
}

// The window never reads a file on its own thread: the click returns at once
// and the file's result comes later. A FIFO (which blocks whoever opens it
// until a writer comes) and a device are refused before anything opens them.
TEST_F(AsrWindowTest, AnUploadIsReadOffTheWindowThreadAndOnlyFromARegularFile) {
  Open();
  ChooseEnglish();
  prompts_->fileAnswers.push_back(QString::fromStdString(GoForwardWav()));
  QTest::mouseClick(Find(window_, "按钮2"), Qt::LeftButton);
  EXPECT_TRUE(window_->ReadingUpload());
  EXPECT_EQ(Hint(), Utf8("正在读取…"));
  ASSERT_TRUE(WaitUntil([&] { return !window_->ReadingUpload(); }));
  EXPECT_EQ(Hint(), kConverting);
  ASSERT_TRUE(WaitForReady());
  EXPECT_EQ(Result()->toPlainText(), kHeard);

  const std::string fifo = RunDirectory() + "/pipe.wav";
  // Opening a FIFO for reading blocks until a writer opens it, so a reader that opened this path
  // would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Only so that a wrong build ends: a writer for a reader stuck in its opening.
  std::atomic<bool> done{false};
  // The watchdog sleeps in 100 ms steps for up to ten seconds; if the test has not finished, it
  // opens the write end without blocking, releasing a reader stuck in open so the run ends instead
  // of hanging.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  });
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "命名管道（FIFO）"}, {"/dev/zero", "设备文件"}};
  for (const auto& c : cases) {
    prompts_->records.clear();
    const auto start = std::chrono::steady_clock::now();
    Upload(c.path);
    // A reply under five seconds shows the FIFO was refused without waiting for the watchdog's
    // writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    // NotAFileText builds the refusal from the kind of file, here a named pipe and then a device.
    const auto refused = Messages(AsrWindow::NotAFileText(Utf8(c.kind)));
    EXPECT_EQ(refused.size(), 1u) << c.path;
    EXPECT_EQ(prompts_->OfKind(Utf8("message")).size(), 1u) << c.path;
    EXPECT_FALSE(AsrRecognitionRunning()) << c.path;
    EXPECT_EQ(Hint(), kReady) << c.path;
  }
  done = true;
  watchdog.join();
  ::unlink(fifo.c_str());
}

TEST_F(AsrWindowTest, AFileIsMeasuredByItsSecondsNotItsBytes) {
  Open();
  ChooseEnglish();
  // Twenty seconds of 44.1 kHz stereo: 3.5 MB, which the byte rule alone
  // would take for over a minute.
  const testkit::WavShape stereo{1, 2, 44100, 16};
  // 2 × 44100 × 20 zero samples at 16 bits are 3,528,000 bytes; the label's 625KB is 640000 bytes,
  // twenty seconds as 16 kHz 16-bit mono.
  Upload(WriteFile("twenty.wav", testkit::MakeWav(stereo, std::vector<double>(2 * 44100 * 20))));
  EXPECT_TRUE(Messages(Utf8("文件过长，测试文件不得超过60秒。")).empty());
  EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频：625KB"));
  EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：21秒"));
  EXPECT_TRUE(AsrRecognitionRunning());
  // The recognition is cancelled and then waited for, so the next upload does not meet a busy
  // recognition.
  CancelAsrRecognition();
  FinishAsrRecognition();

  prompts_->records.clear();
  // Sixty-one seconds in the same shape cross the sixty-second limit and are refused before any
  // recognition starts.
  Upload(WriteFile("long.wav", testkit::MakeWav(stereo, std::vector<double>(2 * 44100 * 61))));
  EXPECT_EQ(Messages(Utf8("文件过长，测试文件不得超过60秒。")).size(), 1u);
  EXPECT_FALSE(AsrRecognitionRunning());
}

TEST_F(AsrWindowTest, RefusesWavFilesWhoseSamplesItCannotRead) {
  Open();
  ChooseEnglish();
  const std::string samples(8000, '\x11');
  // MakeWav with no frames writes a data chunk of size 0 at byte 40 (12 bytes of RIFF header, 24
  // of a 16-byte format chunk, 4 of "data"); that size is overwritten with 8000 and the 8000
  // sample bytes are appended.
  const auto header = [&](int tag, int channels, int bits) {
    testkit::WavShape shape{tag, channels, 16000, bits};
    std::string wav = testkit::MakeWav(shape, {});
    std::string size;
    testkit::PutLe(size, samples.size(), 4);
    wav.replace(40, 4, size);
    return wav + samples;
  };
  const struct {
    const char* file;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"adpcm.wav", header(2, 1, 4),
       "只能识别未压缩（PCM）或浮点格式的WAV文件，这个文件是MS ADPCM格式（格式代码 0x0002）。"},
      {"alaw.wav", header(6, 1, 8),
       "只能识别未压缩（PCM）或浮点格式的WAV文件，这个文件是A-law格式（格式代码 0x0006）。"},
      {"surround.wav", header(1, 6, 16), "只能识别单声道或双声道的WAV文件，这个文件有6个声道。"},
      {"12bit.wav", header(1, 1, 12), "不支持这个WAV文件的采样格式（12位PCM）。"},
      {"nothing.wav", testkit::MakeWav({}, {}), "这个WAV文件里没有声音数据。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    prompts_->records.clear();
    Upload(WriteFile(c.file, c.bytes));
    const auto messages = prompts_->OfKind(Utf8("message"));
    ASSERT_EQ(messages.size(), 1u);
    // startsWith is used because the message may continue after the part being checked.
    EXPECT_TRUE(messages[0].text.startsWith(Utf8(c.message))) << messages[0].text.toStdString();
    EXPECT_EQ(messages[0].title, Utf8("提示信息"));
    EXPECT_FALSE(AsrRecognitionRunning());
    EXPECT_EQ(Hint(), kReady);
    EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频："));
  }
}

TEST_F(AsrWindowTest, RefusesAFileEstimatedOverSixtySeconds) {
  Open();
  ChooseEnglish();
  // The file is 1875000 bytes in all, with its 44-byte header: about 58.6 seconds at 32000 bytes a
  // second, and the window's estimate must still refuse it.
  const std::string longest = SpeechService::AddWavHeader(std::string(1875000 - 44, '\0'));
  Upload(WriteFile("long.wav", longest));
  const auto refused = Messages(Utf8("文件过长，测试文件不得超过60秒。"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].title, Utf8("提示信息"));
  EXPECT_EQ(refused[0].owner, window_.data());
  EXPECT_FALSE(AsrRecognitionRunning());
  EXPECT_EQ(Hint(), kReady);
  EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频："));
  EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时："));
}

TEST_F(AsrWindowTest, RefusesFilesThatAreNotWav) {
  Open();
  // Text, an empty file, headerless samples, a 5 MB text file and a missing path must all get the
  // same not-WAV refusal.
  const std::string files[] = {
      WriteFile("text.wav", "这不是声音文件\n"),
      WriteFile("empty.wav", ""),
      WriteFile("raw.wav", testkit::GoForwardRaw()),
      WriteFile("big.txt", std::string(5 * 1024 * 1024, 'x')),
      RunDirectory() + "/missing.wav",
  };
  for (const std::string& file : files) {
    prompts_->records.clear();
    Upload(file);
    const auto refused = Messages(AsrWindow::NotWavText());
    ASSERT_EQ(refused.size(), 1u) << file;
    EXPECT_EQ(refused[0].title, Utf8("提示信息"));
    EXPECT_FALSE(AsrRecognitionRunning()) << file;
    EXPECT_EQ(Hint(), kReady) << file;
    EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频：")) << file;
  }
}

TEST_F(AsrWindowTest, ACancelledFileDialogDoesNothing) {
  Open();
  // No file answer is queued, so the dialog returns as if cancelled.
  QTest::mouseClick(Find(window_, "按钮2"), Qt::LeftButton);  // no answer: cancelled
  EXPECT_EQ(prompts_->OfKind(Utf8("open")).size(), 1u);
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
  EXPECT_EQ(Hint(), kReady);
  EXPECT_FALSE(AsrRecognitionRunning());
}

TEST_F(AsrWindowTest, StartsOnEnglishWhenThereIsAModelForItButNotForChinese) {
  const struct {
    const char* name;
    std::optional<std::string> chinese, english;
    int language;
  } cases[] = {
      {"only Debian's English model", std::nullopt, std::nullopt, 2},
      {"a Chinese model", kDebianEnglishModel, std::nullopt, 0},
      {"no model at all", std::nullopt, "/nonexistent/en-us", 0},
      {"a Chinese setting that names no folder", "/nonexistent/zh", std::nullopt, 2},
  };
  // Each case sets both settings for its own scope and reopens the window, because the starting
  // language is chosen when the window is built.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedSetting chinese("AsrModel_zh_cn", c.chinese);
    const ScopedSetting english("AsrModel_en_us", c.english);
    if (window_) {
      window_->close();
      // The earlier window must be gone before the next Open, so the next case starts from a fresh
      // window.
      ASSERT_TRUE(WaitUntil([&] { return window_.isNull(); }));
    }
    Open();
    EXPECT_EQ(Find<QComboBox>(window_, "组合框2")->currentIndex(), c.language);
    EXPECT_EQ(Find<QComboBox>(window_, "组合框3")->currentIndex(), 0);
  }
}

TEST_F(AsrWindowTest, ALanguageWithoutAModelSaysWhichSettingToSetAndIsReadyAgain) {
  Open();
  Result()->setPlainText(Utf8("旧"));
  const struct {
    int language, accent;
    const char* says;
  } cases[] = {
      {0, 0, "未配置简体中文识别模型（AsrModel_zh_cn）"},
      {1, 0, "未配置繁体中文识别模型（AsrModel_zh_tw）"},
      {0, 1, "未配置粤语识别模型（AsrModel_cantonese）"},
      {0, 2, "未配置四川话识别模型（AsrModel_lmz）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    prompts_->records.clear();
    // Each language and accent pair names its own setting, so the message must name that pair's
    // model.
    Choose(c.language, c.accent);
    Upload(GoForwardWav());
    ASSERT_TRUE(WaitUntil([&] { return !AsrRecognitionRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return !prompts_->OfKind(Utf8("question")).empty(); }));
    // Said, with the offer to open the settings at that model.
    const auto messages = prompts_->OfKind(Utf8("question"));
    ASSERT_EQ(messages.size(), 1u);
    const QString text = messages[0].text;
    EXPECT_TRUE(text.endsWith(Utf8("是否现在打开设置？"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(Utf8(c.says))) << text.toStdString();
    // What to do: the setting to set, where, and the language that works.
    const QString setting = Utf8(c.says).section(Utf8("（"), 1).section(Utf8("）"), 0, 0);
    EXPECT_TRUE(text.contains(Utf8("把 ") + setting + Utf8(" 设为 pocketsphinx 模型文件夹")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(SettingsFilePath()))) << text.toStdString();
    EXPECT_TRUE(text.contains(Utf8("改为“英语”"))) << text.toStdString();
    EXPECT_EQ(messages[0].title, Utf8("提示信息"));
    EXPECT_EQ(messages[0].owner, window_.data());
    EXPECT_EQ(Hint(), kReady);
    EXPECT_EQ(Result()->toPlainText(), Utf8("旧"));
  }

  // A setting that names a folder without a model says that instead.
  {
    const ScopedSetting chinese("AsrModel_zh_cn", RunDirectory());
    prompts_->records.clear();
    Choose(0, 0);
    std::vector<std::string> opened;
    // The opener records the name it is asked to open, and the queued yes answers the question, so
    // the test sees where a yes leads.
    SetSettingsOpener([&](QWidget*, const char* name) { opened.push_back(name ? name : ""); });
    prompts_->questionAnswers.push_back(true);
    Upload(GoForwardWav());
    ASSERT_TRUE(WaitUntil([&] { return !prompts_->OfKind(Utf8("question")).empty(); }));
    // The opener is reset before the lambda's captured vector goes out of scope.
    SetSettingsOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"AsrModel_zh_cn"})
        << "a yes opens the settings there";
    EXPECT_TRUE(prompts_->OfKind(Utf8("question"))[0].text.startsWith(
        Utf8("简体中文识别模型（AsrModel_zh_cn）的文件夹“") +
        QString::fromStdString(RunDirectory()) + Utf8("”里没有完整的 pocketsphinx 模型")));
  }

  // Refused for a reason the engine does not name: the design's message.
  // English with an encoding the engine refuses, then the retry on the
  // defaults, which has no model either.
  ASSERT_TRUE(WaitUntil([&] { return !AsrRecognitionRunning(); }));
  ChooseEnglish();
  // The encoding field decides the engine's format; "mp3" is refused, and the retry on the
  // defaults then finds no model either.
  Find<QLineEdit>(window_, "编辑框5")->setText(Utf8("mp3"));
  prompts_->records.clear();
  Upload(GoForwardWav());
  ASSERT_TRUE(WaitUntil([&] { return !Messages(Utf8("语音识别_sessionID失败！")).empty(); }));
  EXPECT_EQ(Hint(), kReady);

  // English with its model works and brings its text.
  Find<QLineEdit>(window_, "编辑框5")->setText(Utf8("speex-wb;7"));
  ASSERT_TRUE(WaitUntil([&] { return !AsrRecognitionRunning(); }));
  Upload(GoForwardWav());
  ASSERT_TRUE(WaitForReady());
  // The earlier refusals left the result box untouched, so the words follow the old text on a line
  // of their own.
  EXPECT_EQ(Result()->toPlainText(), Utf8("旧\n") + kHeard);
}

TEST_F(AsrWindowTest, EventsOtherThanMouseClicksOnTheTalkButtonDoNothing) {
  Open();
  QWidget* talk = Find(window_, "按钮1");
  // The button sees every kind of event; none of these is a mouse event.
  QEvent enter(QEvent::Enter);
  QEvent hover(QEvent::HoverMove);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QEvent focus(QEvent::FocusIn);
  // Only mouse events start a recording; these events are sent straight to the button and must
  // change nothing.
  for (QEvent* event : std::initializer_list<QEvent*>{&enter, &hover, &key, &focus})
    QCoreApplication::sendEvent(talk, event);
  EXPECT_EQ(Hint(), kReady);
  EXPECT_FALSE(AsrRecognitionRunning());
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
}

TEST_F(AsrWindowTest, PushToTalkRecognisesTheCaptureFileOnAWorker) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  Result()->setPlainText(Utf8("旧"));
  QWidget* talk = Find(window_, "按钮1");
  QTest::mousePress(talk, Qt::LeftButton);
  // The press shows the recording hint and empties the result at once because 选择框1 is checked.
  EXPECT_EQ(Hint(), kRecording);
  EXPECT_EQ(Result()->toPlainText(), QString());  // 每次清空
  QTest::mouseRelease(talk, Qt::LeftButton);
  // The capture file's 89160 bytes divided by 1024 also give 87KB, and about 2.8 seconds give the
  // 3-second estimate.
  EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频：87KB"));  // 89160 bytes
  EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：3秒"));
  EXPECT_EQ(Hint(), kConverting);
  EXPECT_TRUE(AsrRecognitionRunning());  // the window thread goes on meanwhile
  ASSERT_TRUE(WaitForReady());
  EXPECT_EQ(Result()->toPlainText(), kHeard);
  EXPECT_TRUE(prompts_->OfKind(Utf8("message")).empty());
  // The capture file stays where it is, in a folder that is the user's alone.
  EXPECT_TRUE(fs::exists(CachePath("上传/1")));
  // owner_all is read, write and execute for the owner only, with nothing for the group or others.
  EXPECT_EQ(fs::status(CachePath("上传")).permissions(), fs::perms::owner_all);
}

TEST_F(AsrWindowTest, WithoutClearingSuccessiveRecordingsAccumulate) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  Find<QCheckBox>(window_, "选择框1")->setChecked(false);
  Result()->setPlainText(Utf8("旧"));
  for (int i = 0; i < 2; ++i) {
    PushToTalk();
    ASSERT_TRUE(WaitForReady());
  }
  // Recordings without clearing are joined directly, with no line break between them.
  EXPECT_EQ(Result()->toPlainText(), Utf8("旧") + kHeard + kHeard);
}

TEST_F(AsrWindowTest, APieceSizeWithoutANumberFallsBackToTheDefault) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  // A non-number, zero, an empty field and a negative value each fall back to the default piece
  // size, so the estimate stays 3 seconds.
  for (const char* text : {"abc", "0", "", "-5"}) {
    Find<QLineEdit>(window_, "编辑框2")->setText(Utf8(text));
    PushToTalk();
    EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：3秒")) << text;
    ASSERT_TRUE(WaitForReady()) << text;
    EXPECT_EQ(Result()->toPlainText(), kHeard) << text;
  }
}

TEST_F(AsrWindowTest, AWholeRecordingInOnePieceIsNotHeldUp) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  Find<QLineEdit>(window_, "编辑框2")->setText(Utf8("99999"));  // about 50 minutes of audio
  const auto start = std::chrono::steady_clock::now();
  PushToTalk();
  // With a piece this large the whole recording goes up at once, so the estimate drops to 1 second
  // and the run must finish in under 15 seconds.
  EXPECT_EQ(LabelText(window_, "标签2"), Utf8("预计用时：1秒"));
  ASSERT_TRUE(WaitForReady());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(Result()->toPlainText(), kHeard);
}

TEST_F(AsrWindowTest, TheStopHotkeyRecognisesOnTheWindowThread) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();  // no recording before: the last capture file goes up
  // Recognition on the window thread returns only after it has ended, which is why nothing is
  // running right after the call.
  window_->StopSpeaking(AsrWindow::RecognitionThread::Window);
  // Back only once the recognition has ended.
  EXPECT_FALSE(AsrRecognitionRunning());
  EXPECT_EQ(LabelText(window_, "标签1"), Utf8("本次音频：87KB"));
  ASSERT_TRUE(WaitForReady());
  EXPECT_EQ(Result()->toPlainText(), kHeard);
}

TEST_F(AsrWindowTest, TheStartHotkeyStartsARecording) {
  Open();
  Result()->setPlainText(Utf8("旧"));
  window_->StartSpeaking();
  EXPECT_EQ(Hint(), kRecording);
  EXPECT_TRUE(Result()->toPlainText().isEmpty());
  // The start makes the capture folder even though no device records into it.
  EXPECT_TRUE(fs::is_directory(CachePath("上传")));
}

TEST_F(AsrWindowTest, ANewStartWaitsForTheRunningRecognition) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  Upload(GoForwardWav());
  ASSERT_TRUE(AsrRecognitionRunning());
  // While the first upload is recognised, the talk button, a second upload, the start key and the
  // stop key each get the busy message, four in all.
  PushToTalk();
  Upload(GoForwardWav());
  window_->StartSpeaking();
  window_->StopSpeaking(AsrWindow::RecognitionThread::Window);
  EXPECT_EQ(Messages(AsrWindow::BusyText()).size(), 4u);
  for (const auto& r : Messages(AsrWindow::BusyText())) EXPECT_EQ(r.title, Utf8("提示信息"));
  EXPECT_EQ(Hint(), kConverting);
  ASSERT_TRUE(WaitForReady());
  // Only the first upload brought words, so the result holds the words once.
  EXPECT_EQ(Result()->toPlainText(), kHeard);  // one recognition only
}

TEST_F(AsrWindowTest, CopiesTheResultOrSaysThereIsNothing) {
  Open();
  QTest::mouseClick(Find(window_, "按钮3"), Qt::LeftButton);
  ASSERT_EQ(Messages(Utf8("没有文字复制什么？")).size(), 1u);
  EXPECT_EQ(Messages(Utf8("没有文字复制什么？"))[0].title, Utf8("提示信息"));
  // Nothing is written to the clipboard when the result box is empty.
  EXPECT_TRUE(prompts_->OfKind(Utf8("clipboard")).empty());

  prompts_->records.clear();
  Result()->setPlainText(Utf8("识别的文字 go forward"));
  QTest::mouseClick(Find(window_, "按钮3"), Qt::LeftButton);
  const auto clip = prompts_->OfKind(Utf8("clipboard"));
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].text, Utf8("识别的文字 go forward"));
  ASSERT_EQ(Messages(Utf8("复制成功")).size(), 1u);
  EXPECT_EQ(Messages(Utf8("复制成功"))[0].owner, window_.data());
}

TEST_F(AsrWindowTest, EveryChangeOfTheEncodingShowsTheReadingHint) {
  Open();
  auto* encoding = Find<QLineEdit>(window_, "编辑框5");
  const QString hint = Utf8("请先阅读关于软件里的\r\n\r\n音频编码格式和压缩等级说明");
  // The hint appears once per character typed: one for "a", three for "xyz".
  for (const auto& [typed, shown] : {std::pair{"a", 1u}, std::pair{"xyz", 3u}}) {
    prompts_->records.clear();
    encoding->setFocus();
    QTest::keyClicks(encoding, Utf8(typed));
    const auto hints = Messages(hint);
    EXPECT_EQ(hints.size(), shown) << typed;
    for (const auto& r : hints) EXPECT_EQ(r.title, Utf8("提示信息"));
  }
}

TEST_F(AsrWindowTest, ClosingWhileAWorkerRecognisesIsHarmless) {
  Open();
  ChooseEnglish();
  Upload(GoForwardWav());
  ASSERT_TRUE(AsrRecognitionRunning());
  // Closing while the worker runs must show the launcher again and delete the window.
  window_->close();
  EXPECT_TRUE(launcher_->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return window_.isNull(); }));
  FinishAsrRecognition();
  // The worker's late reports must find no window, and nothing may stay running or registered.
  QTest::qWait(100);  // the worker's reports find no window
  EXPECT_FALSE(AsrRecognitionRunning());
  EXPECT_TRUE(HotkeyTable().empty());
}

TEST_F(AsrWindowTest, ClosingWhileTheWindowThreadRecognisesIsHarmless) {
  Open();
  ChooseEnglish();
  LeaveCaptureFile();
  QPointer<AsrWindow> window = window_;
  // The close comes from inside the recognition's wait for its results.
  bool closedWhileRecognising = false;
  // The single shot fires three seconds in, while StopSpeaking is still waiting inside the
  // recognition; it records that the recognition was running and closes the window from within
  // that wait.
  QTimer::singleShot(3000, launcher_, [window, &closedWhileRecognising] {
    closedWhileRecognising = AsrRecognitionRunning();
    if (window) window->close();
  });
  window_->StopSpeaking(AsrWindow::RecognitionThread::Window);
  // True only if the close really came during the recognition, not after it.
  EXPECT_TRUE(closedWhileRecognising);
  ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
  EXPECT_TRUE(launcher_->isVisible());
  EXPECT_FALSE(AsrRecognitionRunning());
}

TEST_F(AsrWindowTest, AnotherWindowRefusesToStartWhileTheFirstOnesRecognitionRuns) {
  Open();
  ChooseEnglish();
  Upload(GoForwardWav());
  window_->close();
  ASSERT_TRUE(WaitUntil([&] { return window_.isNull(); }));
  // The check depends on the first recognition still running; if it has already ended, the test is
  // skipped rather than failed.
  if (!AsrRecognitionRunning()) GTEST_SKIP() << "the first recognition ended too soon";
  Open();
  window_->StartSpeaking();
  // The second window sees the first window's recognition as busy and refuses its start.
  EXPECT_EQ(Messages(AsrWindow::BusyText()).size(), 1u);
  EXPECT_EQ(Hint(), kReady);
  FinishAsrRecognition();
  QTest::qWait(100);
  // The first window's result must not appear in the second window once the recognition finishes.
  EXPECT_TRUE(Result()->toPlainText().isEmpty());  // not the other window's text
}

}  // namespace
}  // namespace ombrix
