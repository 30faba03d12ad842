// Which engine of this machine reads a picture (setting OcrEngine, the
// languages, the neural reader's files), what the answer and the image
// window's status line say about it, and "保留换行".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "find_child.h"
#include "neural_pictures.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr_test_support.h"
#include "recording_prompts.h"
#include "text/text.h"

namespace {

using ombrix::Gbk;
using ombrix::GbkToUtf8;

// Sets or clears one environment variable for the lifetime of the object, and setenv overwrites
// any value already there. A null value unsets the variable instead. The destructor always unsets
// it rather than restoring an earlier value, so a variable set before the test is gone afterwards.
// name_ keeps the pointer it was given, so that string must outlive the object.
struct Env {
  Env(const char* name, const char* value) : name_(name) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~Env() { unsetenv(name_); }
  const char* name_;
};

class NeuralEngineChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    const QString path = folder_.filePath(QStringLiteral("line.png"));
    // Renders one line of ten Chinese characters at 26 pixels into the temporary folder, and every
    // case of the choice test reads this same picture. TextArguments puts the baseline at top +
    // pixels, so it sits at 4 + 26 = 30 in the 48-pixel-high image.
    ASSERT_TRUE(ombrix::testkit::Magick(
        QStringList{QStringLiteral("-size"), QStringLiteral("420x48"), QStringLiteral("xc:white"),
                    QStringLiteral("-fill"), QStringLiteral("black")} +
        ombrix::testkit::TextArguments({QStringLiteral("离线识别图片中的文字")}, 26, 10, 4) +
        QStringList{path}));
    picture_ = QImage(path);
    ASSERT_FALSE(picture_.isNull());
  }
  QTemporaryDir folder_;
  QImage picture_;
};

TEST(NeuralLanguages, OnlyChineseAndEnglish) {
  // Plus-joined lists of the Chinese and English variants are accepted. Any other language, an
  // empty string or a trailing plus is refused.
  const std::pair<const char*, bool> cases[] = {
      {"chi_sim+eng", true}, {"eng", true},          {"chi_tra", true}, {"chi_sim_vert", true},
      {"jpn", false},        {"chi_sim+deu", false}, {"", false},       {"eng+", false},
  };
  for (const auto& [languages, neural] : cases) {
    EXPECT_EQ(ombrix::NeuralReadsLanguages(languages), neural) << languages;
  }
}

TEST_F(NeuralEngineChoice, TheSettingTheLanguagesAndTheFilesDecide) {
  struct Case {
    const char* engine;     // OcrEngine
    const char* languages;  // OcrLanguages
    bool filesThere;
    const char* reads;  // the engine named in the answer (UTF-8)
    bool note;          // the answer says why the neural reader could not
  };
  // With the files present and nothing set, the neural reader answers, and a "tesseract" setting
  // wins over it. Without the files, both "neural" and the default fall back to Tesseract with a
  // note.
  const Case cases[] = {
      {nullptr, nullptr, true, "神经网络", false},
      {"auto", "eng", true, "神经网络", false},
      {"tesseract", nullptr, true, "Tesseract", false},
      {"neural", nullptr, false, "Tesseract", true},
      {nullptr, nullptr, false, "Tesseract", true},
      {"neural", "chi_sim", true, "神经网络", false},
  };
  // This folder is never created, so pointing OMBRIX_NEURAL_OCR_DIR at it makes the neural
  // reader's files absent.
  const std::string missing = folder_.filePath(QStringLiteral("no-such-folder")).toStdString();
  for (const Case& c : cases) {
    // The three Env objects die at the end of each iteration. So each case starts with OcrEngine,
    // OcrLanguages and OMBRIX_NEURAL_OCR_DIR unset unless it sets them. When the files are there,
    // the directory variable is left unset.
    Env engine("OcrEngine", c.engine);
    Env languages("OcrLanguages", c.languages);
    Env files("OMBRIX_NEURAL_OCR_DIR", c.filesThere ? nullptr : missing.c_str());
    const std::string answer = ombrix::RecognizePicture(picture_, 0);
    // Labels failures, for example "neural - missing" for engine "neural", no languages and no
    // files.
    const std::string what = std::string(c.engine ? c.engine : "-") + " " +
                             (c.languages ? c.languages : "-") + (c.filesThere ? "" : " missing");
    EXPECT_EQ(ombrix::AnswerStatus(answer), "success") << what;
    // The engine name and the note are compared as UTF-8, after GbkToUtf8 converts them from GBK.
    EXPECT_EQ(GbkToUtf8(ombrix::AnswerEngine(answer)), c.reads) << what;
    const std::string note = GbkToUtf8(ombrix::AnswerNote(answer));
    EXPECT_EQ(!note.empty(), c.note) << what << ": " << note;
    if (c.note) {
      EXPECT_NE(note.find("缺少 libonnxruntime.so.1"), std::string::npos) << note;
    }
    const auto lines = ombrix::AnswerLines(answer);
    // Only the neural reader's answer is checked exactly: one line, in GBK, equal to the rendered
    // text.
    if (std::string(c.reads) == "神经网络") {
      EXPECT_EQ(lines, std::vector<std::string>{Gbk("离线识别图片中的文字")}) << what;
    } else {
      EXPECT_FALSE(lines.empty()) << what;  // Tesseract's reading is its own
    }
  }
}

class NeuralWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the shared OCR state so that keepLines or a capture left by an earlier test does not
    // carry over.
    ombrix::ocrState() = ombrix::OcrState{};
    ASSERT_TRUE(folder_.isValid());
    // A paragraph broken over two lines, and a line of its own after a gap.
    path_ = folder_.filePath(QStringLiteral("paragraph.png"));
    // At spacing 1.5 the paragraph's baselines fall at 6 + 24 = 30 and 6 + 24 × 2.5 = 66. The lone
    // line's baseline is at 100 + 24 = 124, a gap of 58 pixels against 36, which marks a separate
    // paragraph.
    ASSERT_TRUE(ombrix::testkit::Magick(
        QStringList{QStringLiteral("-size"), QStringLiteral("560x150"), QStringLiteral("xc:white"),
                    QStringLiteral("-fill"), QStringLiteral("black")} +
        ombrix::testkit::TextArguments({QStringLiteral("这款软件把常用的语音和文字工具放在"),
                                        QStringLiteral("一起，打开就能用。")},
                                       24, 12, 6, 1.5) +
        ombrix::testkit::TextArguments({QStringLiteral("设置保存在用户文件夹里。")}, 24, 12, 100) +
        QStringList{path_}));
    window_ = new ombrix::OcrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  // window_ is a QPointer, so data() is null once the window is gone, and deleting null does
  // nothing.
  void TearDown() override { delete window_.data(); }

  // Acts as a user would: it sets the keep-lines box, puts the path in the address box and clicks
  // open. It then waits up to 30 seconds for recognition to end and returns the result box's text.
  // "no control" and "timeout" never equal an expected reading, so a failure shows up in the
  // comparison.
  QString Read(bool keepLines) {
    auto* keep = ombrix::testkit::Find<QCheckBox>(window_, "复选框_保留换行");
    auto* address = ombrix::testkit::Find<QPlainTextEdit>(window_, "编辑框1");
    auto* open = ombrix::testkit::Find<QPushButton>(window_, "按钮1");
    if (keep == nullptr || address == nullptr || open == nullptr)
      return QStringLiteral("no control");
    keep->setChecked(keepLines);
    address->setPlainText(path_);
    QTest::mouseClick(open, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !window_->Recognising(); }, 30000))
      return QStringLiteral("timeout");
    return ombrix::testkit::Find<QPlainTextEdit>(window_, "编辑框3")->toPlainText();
  }

  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QTemporaryDir folder_;
  QString path_;
  QPointer<ombrix::OcrWindow> window_;
};

TEST_F(NeuralWindow, StatusNamesTheEngineAndKeepLinesKeepsThem) {
  // Without keep-lines, the paragraph's two lines are joined into one, while the gap before the
  // third line still gives a line break.
  EXPECT_EQ(Read(false), QStringLiteral("这款软件把常用的语音和文字工具放在一起，打开就能用。\n"
                                        "设置保存在用户文件夹里。"));
  EXPECT_EQ(ombrix::testkit::Find<QStatusBar>(window_, "状态条1")->currentMessage(),
            QStringLiteral("识别图片完成！（神经网络识别）文字已复制到剪贴板"));
  EXPECT_EQ(Read(true), QStringLiteral("这款软件把常用的语音和文字工具放在\n一起，打开就能用。\n"
                                       "设置保存在用户文件夹里。"));
  EXPECT_TRUE(ombrix::ocrState().keepLines) << "kept for the next opening";

  // Without the neural reader's files: Tesseract reads it, and says why.
  Env files("OMBRIX_NEURAL_OCR_DIR", folder_.filePath(QStringLiteral("none")).toUtf8().constData());
  // Reads the same picture again with the files' folder pointing nowhere. Only the status line and
  // its tooltip are checked, because Tesseract's text is its own.
  Read(false);
  auto* status = ombrix::testkit::Find<QStatusBar>(window_, "状态条1");
  EXPECT_EQ(
      status->currentMessage(),
      QStringLiteral("识别图片完成！（Tesseract识别，神经网络识别不可用）文字已复制到剪贴板"));
  EXPECT_TRUE(status->toolTip().contains(QStringLiteral("缺少 libonnxruntime.so.1")))
      << status->toolTip().toStdString();
}

// A capture of two columns of a few lines, which Tesseract reads row by row
// across both, comes out column by column, read at the screen's resolution.
TEST_F(NeuralWindow, ACaptureOfTwoColumnsIsReadColumnByColumn) {
  const QStringList left = {QStringLiteral("请选择要识别的图片文件"),
                            QStringLiteral("识别结果会自动复制到"),
                            QStringLiteral("系统剪贴板中方便粘贴")};
  const QStringList right = {QStringLiteral("今天下午三点在会议室"),
                             QStringLiteral("讨论新版本的发布计划"),
                             QStringLiteral("请各位同事提前准备好")};
  // Keep-lines is on, so each column line comes out on its own line, as the expected join needs.
  ombrix::testkit::Find<QCheckBox>(window_, "复选框_保留换行")->setChecked(true);
  ombrix::OcrState& state = ombrix::ocrState();
  // The capture goes straight into the shared state at 96 dpi with captureReady set to 2. Starting
  // the timer 时钟1 then lets the window take it up. The test waits for captureReady to reach 0 and
  // then for recognition to end.
  state.capture = ombrix::testkit::TwoColumns(left, right);
  state.snapshotDotsPerInch = 96;
  state.captureReady = 2;
  window_->findChild<QTimer*>(QStringLiteral("时钟1"))->start(10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.captureReady == 0; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 30000));
  // The expected text is the three left lines followed by the three right lines, one per line.
  EXPECT_EQ(ombrix::testkit::Find<QPlainTextEdit>(window_, "编辑框3")->toPlainText(),
            (left + right).join(QLatin1Char('\n')));
}

}  // namespace
