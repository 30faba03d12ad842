// The image window against a loopback recognition service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/folders.h"
#include "base/settings.h"
#include "cut_controls.h"
#include "find_child.h"
#include "loopback_server.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr_test_support.h"
#include "recording_prompts.h"
#include "text/text.h"
#include "ui/qttext.h"

using ombrix::Gbk;
using ombrix::OcrWindow;
using ombrix::testkit::Encoded;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::PatternPicture;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;
using ombrix::testkit::ScopedRecordingPrompts;
using ombrix::testkit::WriteFile;

namespace {

// Texts the window must show exactly, so a wording change in the window has to be repeated here.
const QString kPlaceholder = QStringLiteral("请输入本地地址或是网络地址");
const QString kWorking = QStringLiteral("正在识别图片......");
const QString kDone = QStringLiteral("识别图片完成！");
const QString kDoneAndCopied = QStringLiteral("识别图片完成！文字已复制到剪贴板");
const QString kNoText = QStringLiteral("没有识别到文本！");
// Appended to a failure message when the window offers to read the picture locally; the prompt is
// then recorded as a question, not a message.
const QString kReadHere = QStringLiteral("\n\n要改用本机的文字识别引擎识别这张图片吗？");
// Three words entries; the spaces around " B " must be trimmed, giving "A\nB\nC" in the box.
constexpr char kThreeLines[] =
    R"({"msg":"success","data":[{"words":"A"},{"words":" B "},{"words":"C"}]})";

// Plays the recognition service at /aidemo and a picture host beside it.
class FakeService {
 public:
  // The handler runs on the server's thread, so it reads answer_, delay_, silent_ and picture_
  // only under mutex_. The service path answers or stays silent, /pic.png serves the picture as
  // PNG, and anything else gets a 404.
  FakeService() {
    server_.OnRequest([this](const ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      if (request.target == "/aidemo") {
        // The request is taken but never answered, which leaves the client to its own timeouts.
        if (silent_) return Reply::Silence();
        return Reply::Status(200, answer_).After(delay_);
      }
      if (request.target == "/pic.png")
        return Reply::Status(200, picture_, {"Content-Type: image/png"});
      return Reply::Status(404, "<h1>Not Found</h1>");
    });
  }
  // Replaces the answer for later service requests; the delay defaults to none.
  void Answer(std::string answer, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    delay_ = delay;
  }
  void Silent() {
    std::lock_guard lock(mutex_);
    silent_ = true;
  }
  void Picture(std::string png) {
    std::lock_guard lock(mutex_);
    picture_ = std::move(png);
  }
  // Only requests at the service path, so picture fetches from /pic.png are left out.
  std::vector<ReceivedRequest> ServiceRequests() const {
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& r : server_.Requests())
      if (r.target == "/aidemo") out.push_back(r);
    return out;
  }
  LoopbackServer& Server() { return server_; }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  // Defaults to the three-line success, so tests that never call Answer still get words.
  std::string answer_ = kThreeLines;
  std::chrono::milliseconds delay_{0};
  bool silent_ = false;
  std::string picture_;
};

class OcrWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OcrServiceUrl", service_.Server().Url("/aidemo").c_str(), 1);
    // Resets the shared recognition state (capture flag, address, remote flag), so nothing from an
    // earlier test carries over.
    ombrix::ocrState() = ombrix::OcrState{};
    // window_ is a QPointer: it becomes null once the window is deleted after closing, which the
    // closing tests wait for.
    window_ = new OcrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    // Controls are found by object name; SetUp fails if any of them is missing.
    address_ = Find<QPlainTextEdit>("编辑框1");
    lines_ = Find<QPlainTextEdit>("编辑框3");
    picture_ = Find<QLabel>("图片框1");
    open_ = Find<QPushButton>("按钮1");
    status_ = Find<QStatusBar>("状态条1");
    ASSERT_TRUE(address_ && lines_ && picture_ && open_ && status_);
  }
  void TearDown() override {
    // Deleting through a null pointer does nothing, so TearDown also works after a test has closed
    // the window.
    delete window_.data();
    unsetenv("OcrServiceUrl");
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    return ombrix::testkit::Find<T>(window_, name);
  }
  std::string File(const QString& name, std::string_view bytes) {
    const std::string path = folder_.filePath(name).toStdString();
    WriteFile(path, bytes);
    return path;
  }
  // Clicks "打开识别" with `address` in the box and waits for the outcome.
  void Recognise(const QString& address) {
    address_->setPlainText(address);
    QTest::mouseClick(open_, Qt::LeftButton);
    // Recognising() turning false marks the end of the run, whether it succeeded or failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 20000));
  }
  // Only message boxes; questions, file choosers and clipboard writes are recorded under other
  // kinds.
  std::vector<ombrix::testkit::PromptRecord> Messages() {
    return prompts_->OfKind(QStringLiteral("message"));
  }
  bool PictureShown() const { return !picture_->pixmap().isNull(); }
  void Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // A copy drop of file URLs at a point inside the window.
    QDropEvent drop(QPointF(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: the application routes drops only inside a real drag.
    static_cast<QObject*>(window_.data())->event(&drop);
  }

  // prompts_ records each dialog and clipboard write by kind and answers file choosers and
  // questions from fileAnswers and questionAnswers. The window is deleted in TearDown, before
  // these members go.
  FakeService service_;
  ScopedRecordingPrompts prompts_;
  QTemporaryDir folder_;
  QPointer<OcrWindow> window_;
  QPlainTextEdit* address_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  QLabel* picture_ = nullptr;
  QPushButton* open_ = nullptr;
  QStatusBar* status_ = nullptr;
};

TEST_F(OcrWindowTest, ControlsFollowTheDesign) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("图片转文字"));
  // Window size and each control's position and size are compared exactly.
  EXPECT_EQ(window_->size(), QSize(583, 314));
  struct Control {
    const char* name;
    QRect geometry;
    QString text;
  };
  const Control controls[] = {
      {"图片框1", {8, 8, 216, 256}, {}},
      {"编辑框3", {232, 8, 216, 256}, {}},
      {"按钮2", {456, 8, 112, 46}, QStringLiteral("截屏识别")},
      {"标签1", {456, 68, 104, 32}, QStringLiteral("图片地址：")},
      {"编辑框1", {456, 100, 112, 104}, kPlaceholder},
      {"按钮1", {456, 218, 112, 46}, QStringLiteral("打开识别")},
  };
  for (const Control& c : controls) {
    QWidget* w = Find(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    QString text;
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) text = e->toPlainText();
    EXPECT_EQ(text, c.text) << c.name;
  }
  // The status bar's last row is 313, the bottom pixel row of a window 314 high.
  EXPECT_EQ(status_->geometry().bottom(), 313);
  auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(timer, nullptr);
  // The timer exists but stays idle until something starts it.
  EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(window_->acceptDrops());
}

TEST_F(OcrWindowTest, EveryCaptionIsShownWhole) {
  EXPECT_EQ(ombrix::testkit::CutControls(window_), "");
}

// Focus entering the box clears the placeholder. Focus leaving an empty box restores it, and typed
// text is kept.
TEST_F(OcrWindowTest, PlaceholderGivesWayToTypingAndComesBackWhenLeftEmpty) {
  address_->setFocus();
  // Focus changes arrive through events, so each one is waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return address_->hasFocus(); }));
  EXPECT_EQ(address_->toPlainText(), QString());
  lines_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines_->hasFocus(); }));
  EXPECT_EQ(address_->toPlainText(), kPlaceholder);
  address_->setFocus();
  QTest::keyClicks(address_, QStringLiteral("/tmp/a.png"));
  lines_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines_->hasFocus(); }));
  EXPECT_EQ(address_->toPlainText(), QStringLiteral("/tmp/a.png"));
}

TEST_F(OcrWindowTest, EmptyAddressAsksForAFileAndCancellingChangesNothing) {
  lines_->setPlainText(QStringLiteral("earlier"));
  status_->showMessage(QStringLiteral("earlier"));
  // Both the placeholder and empty text count as no address. A file chooser opens, and with no
  // queued answer it is cancelled.
  for (const QString& text : {kPlaceholder, QString()}) {
    address_->setPlainText(text);
    QTest::mouseClick(open_, Qt::LeftButton);
    EXPECT_FALSE(window_->Recognising());
  }
  const auto asked = prompts_->OfKind(QStringLiteral("open"));
  ASSERT_EQ(asked.size(), 2u);
  // The filter "(*)" accepts any file name.
  EXPECT_EQ(asked[0].text, QStringLiteral("图片文件 (*)"));
  EXPECT_EQ(asked[0].owner, window_.data());
  // A short wait, so that a request sent late would still be counted.
  QTest::qWait(100);
  EXPECT_EQ(service_.Server().RequestCount(), 0u);
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("earlier"));
  EXPECT_EQ(status_->currentMessage(), QStringLiteral("earlier"));
  EXPECT_FALSE(PictureShown());
}

TEST_F(OcrWindowTest, ChosenFileIsShownRecognisedAndTheBoxIsEmptiedForTheNext) {
  const std::string path =
      File(QStringLiteral("宽图.png"), Encoded(PatternPicture({320, 200}), "png"));
  // The queued answer makes the file chooser return this path.
  prompts_->fileAnswers.push_back(QString::fromStdString(path));
  // A 300 ms delay holds the service request open long enough to inspect the in-progress state.
  service_.Answer(kThreeLines, std::chrono::milliseconds(300));
  address_->setPlainText(kPlaceholder);
  QTest::mouseClick(open_, Qt::LeftButton);

  // While the service works the window paints and says so.
  EXPECT_TRUE(window_->Recognising());
  EXPECT_FALSE(open_->isEnabled());
  EXPECT_EQ(status_->currentMessage(), kWorking);
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(path));
  // Read and decoded by the worker, shown before the service answers.
  ASSERT_TRUE(QTest::qWaitFor([&] { return PictureShown(); }, 5000));
  EXPECT_TRUE(window_->Recognising());
  const QSize shown = picture_->pixmap().size();
  EXPECT_LE(shown.width(), 216);
  // 320x200 has a 1.6 ratio. At 216 wide the height must be about 135, give or take a pixel.
  EXPECT_NEAR(shown.width() * 200.0 / 320.0, shown.height(), 1.0) << "proportions kept";
  EXPECT_GE(shown.width(), 200) << "scaled to fit the box";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 10000));
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  EXPECT_EQ(status_->currentMessage(), kDoneAndCopied);
  // After success the box is emptied, so the next click asks for a file.
  EXPECT_EQ(address_->toPlainText(), QString()) << "empty, not the placeholder";
  EXPECT_TRUE(open_->isEnabled());
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(service_.ServiceRequests().size(), 1u);
  // The body starts with the escaped Base64 of JPEG bytes, so the PNG was re-encoded before
  // sending.
  EXPECT_EQ(service_.ServiceRequests()[0].body.rfind(
                "type=webimage&image=data:image/png;base64,%2F9j%2F", 0),
            0u);

  QTest::mouseClick(open_, Qt::LeftButton);
  // The second chooser comes from this click, on the box emptied after success.
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("open")).size(), 2u) << "the next one asks for a file";
}

// After any failure the window is as the user left it: the address to
// correct, the button to try again; and the status line says what became
// of the recognition (the first line of `message`, without its "！"),
// never "正在识别图片......" as if it still went on.
void ExpectReadyToRetry(const std::string& what, const QString& address, QStatusBar* status,
                        QPlainTextEdit* box, QPushButton* open, const QString& message) {
  // Only the first line of the message counts, without a trailing full-width "！". For example, a
  // message "A！\n\nB" puts "识别失败：A" on the status line, while the no-text message appears bare.
  QString said = message.section(QLatin1Char('\n'), 0, 0);
  if (said.endsWith(QStringLiteral("！"))) said.chop(1);
  EXPECT_EQ(status->currentMessage(),
            message.startsWith(kNoText) ? said : QStringLiteral("识别失败：") + said)
      << what;
  EXPECT_EQ(box->toPlainText(), address) << what;
  EXPECT_TRUE(open->isEnabled()) << what;
}

TEST_F(OcrWindowTest, AFailureSaysWhyAndAPictureThatCannotBeReadIsNotSent) {
  // 3200 x 3200 x 3 bytes = 30,720,000 bytes of pixels, plus headers.
  const std::string big = [] {
    // About 30 MB of BMP.
    QImage picture(3200, 3200, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    return Encoded(picture, "bmp");
  }();
  ASSERT_GT(big.size(), 30'000'000u);
  const std::string png = Encoded(PatternPicture(), "png");
  struct Case {
    const char* what;
    QString address;
    std::string answer;
    bool sent;
    QString message;
    // The service failed, not the picture: reading it here is offered.
    bool offersLocal = false;
  };
  const QString notAPicture = QStringLiteral("这个文件不是图片！");
  // The first four cases fail before anything is sent. The last three reach the service, and of
  // those the two service failures offer local reading.
  const Case cases[] = {
      {"missing file", folder_.filePath(QStringLiteral("gone.png")), kThreeLines, false,
       QStringLiteral("图片文件不存在！")},
      {"folder", folder_.path(), kThreeLines, false,
       QStringLiteral("这是一个文件夹，不是图片文件！")},
      {"text file named .png",
       QString::fromStdString(File(QStringLiteral("note.png"), "not a picture")), kThreeLines,
       false, notAPicture},
      {"0-byte file", QString::fromStdString(File(QStringLiteral("empty.png"), "")), kThreeLines,
       false, notAPicture},
      {"address the service cannot fetch",
       QString::fromStdString(service_.Server().Url("/missing.png")),
       R"({"msg":"image download error"})", true,
       QStringLiteral("无法下载这个网络图片，请检查地址和网络！")},
      {"30 MB picture the service refuses",
       QString::fromStdString(File(QStringLiteral("big.bmp"), big)),
       R"({"msg":"error","error_msg":"image size error"})", true,
       QStringLiteral("识别服务没有识别成功：error"), true},
      {"service answering HTML", QString::fromStdString(File(QStringLiteral("ok.png"), png)),
       "<html><body><h1>502 Bad Gateway</h1></body></html>", true,
       QStringLiteral("识别服务暂时无法使用，请稍后再试！"), true},
  };
  for (const Case& c : cases) {
    service_.Answer(c.answer);
    // Cleared so that the only dialog recorded belongs to this case.
    prompts_->records.clear();
    const size_t before = service_.ServiceRequests().size();
    Recognise(c.address);
    ASSERT_EQ(prompts_->records.size(), 1u) << c.what;
    const auto& shown = prompts_->records[0];
    EXPECT_EQ(shown.kind, c.offersLocal ? QStringLiteral("question") : QStringLiteral("message"))
        << c.what;
    EXPECT_EQ(shown.title, QStringLiteral("提示")) << c.what;
    EXPECT_EQ(shown.text, c.offersLocal ? c.message + kReadHere : c.message) << c.what;
    EXPECT_EQ(shown.owner, window_.data()) << c.what;
    // The service count grows by one only for cases that reached the service.
    EXPECT_EQ(service_.ServiceRequests().size(), before + (c.sent ? 1 : 0)) << c.what;
    EXPECT_TRUE(prompts_->OfKind(QStringLiteral("clipboard")).empty()) << c.what;
    ExpectReadyToRetry(c.what, c.address, status_, address_, open_, c.message);
  }
}

TEST_F(OcrWindowTest, WebAddressIsShownFromItsBodyAndSentAsTyped) {
  service_.Picture(Encoded(PatternPicture({100, 100}), "png"));
  const QString address = QString::fromStdString(service_.Server().Url("/pic.png"));
  Recognise(address);
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PictureShown(); }));
  const auto sent = service_.ServiceRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The web address goes in the body as typed, with nothing escaped.
  EXPECT_EQ(sent[0].body, "type=webimage&image_url=" + address.toStdString());
  EXPECT_TRUE(ombrix::ocrState().imageIsRemote);

  // Capitals are not a web address: the text is tried as a file, which
  // does not exist, so there is nothing to send.
  Recognise(QStringLiteral("HTTP://127.0.0.1/pic.png"));
  EXPECT_EQ(service_.ServiceRequests().size(), 1u);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, QStringLiteral("图片文件不存在！"));
  // The flag is cleared because the text was handled as a file.
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
}

TEST_F(OcrWindowTest, DroppingShowsButDoesNotRecognise) {
  const std::string one = File(QStringLiteral("一.png"), Encoded(PatternPicture(), "png"));
  const std::string two = File(QStringLiteral("二.png"), Encoded(PatternPicture(), "png"));
  // Preset to true, so the drop itself must clear it.
  ombrix::ocrState().imageIsRemote = true;
  Drop({QUrl::fromLocalFile(QString::fromStdString(one))});
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(one));
  EXPECT_EQ(status_->currentMessage(), QString::fromStdString(one));
  // The state keeps the address as GBK.
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(one));
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
  // Read on a worker, never on the window's thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return PictureShown(); }, 5000));

  Drop({QUrl::fromLocalFile(QString::fromStdString(one)),
        QUrl::fromLocalFile(QString::fromStdString(two))});
  // With two files, the state ends each path with "\r\n" while the box uses "\n", and no picture
  // is shown.
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(one + "\r\n" + two + "\r\n"));
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(one + "\n" + two + "\n"));
  EXPECT_FALSE(PictureShown());
  // A wait, so that a picture loaded late would be caught.
  QTest::qWait(100);
  EXPECT_FALSE(PictureShown());
  EXPECT_FALSE(window_->Recognising());
  // A drop never contacts the service.
  EXPECT_EQ(service_.Server().RequestCount(), 0u);
}

TEST_F(OcrWindowTest, SuccessWithoutWordsSaysNoTextWasFound) {
  service_.Answer(R"({"msg":"success","data":[]})");
  lines_->setPlainText(QStringLiteral("earlier"));
  const QString address =
      QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png")));
  Recognise(address);
  // The earlier text is cleared even though nothing was found.
  EXPECT_EQ(lines_->toPlainText(), QString());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kNoText);
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("clipboard")).empty());
  ExpectReadyToRetry("no words", address, status_, address_, open_, kNoText);
}

TEST_F(OcrWindowTest, TheResultGoesToTheClipboardUnlessTheSettingSaysNo) {
  const QString address =
      QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png")));
  struct Case {
    const char* setting;  // nullptr: not set
    bool copied;
  };
  for (const Case& c :
       {Case{nullptr, true}, Case{"1", true}, Case{"0", false}, Case{"off", false}}) {
    // OcrCopyResult is read on each run: unset or "1" copies, while "0" and "off" do not.
    if (c.setting != nullptr) setenv("OcrCopyResult", c.setting, 1);
    prompts_->records.clear();
    Recognise(address);
    // Removed right after each run, so the next case starts unset.
    unsetenv("OcrCopyResult");
    const auto copied = prompts_->OfKind(QStringLiteral("clipboard"));
    const std::string what = c.setting != nullptr ? c.setting : "unset";
    EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC")) << what;
    if (c.copied) {
      ASSERT_EQ(copied.size(), 1u) << what;
      EXPECT_EQ(copied[0].text, QStringLiteral("A\nB\nC")) << what;
      EXPECT_EQ(status_->currentMessage(), kDoneAndCopied) << what;
    } else {
      EXPECT_TRUE(copied.empty()) << what;
      EXPECT_EQ(status_->currentMessage(), kDone) << what;
    }
    EXPECT_TRUE(Messages().empty()) << what;
  }
}

TEST_F(OcrWindowTest, TimerRecognisesAFinishedCaptureOnceEvenWhenItArrivesMidway) {
  // A finished capture placed at the cache path the timer takes it from.
  const std::string bmp = ombrix::CachePath("图片/1.bmp");
  std::filesystem::create_directories(std::filesystem::path(bmp).parent_path());
  WriteFile(bmp, Encoded(PatternPicture(), "bmp"));
  auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(timer, nullptr);

  // A capture lands while another recognition still runs: it waits its turn.
  service_.Answer(kThreeLines, std::chrono::milliseconds(400));
  address_->setPlainText(QString::fromStdString(bmp));
  QTest::mouseClick(open_, Qt::LeftButton);
  ASSERT_TRUE(window_->Recognising());
  // A capture is flagged ready while the clicked recognition is still running, and the timer runs
  // every 10 ms.
  ombrix::ocrState().captureReady = 2;
  timer->start(10);
  QTest::qWait(100);
  // The flag is still 2 after 100 ms: the capture waits while another recognition runs.
  EXPECT_EQ(ombrix::ocrState().captureReady, 2);

  // Two service requests: the clicked file and then the capture.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service_.ServiceRequests().size() == 2; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 10000));
  // Once handled, the flag is 0, the state points at the capture, and the timer runs on at 1000
  // ms.
  EXPECT_EQ(ombrix::ocrState().captureReady, 0);
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(bmp));
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  // A further 200 ms brings no third request, so the capture is read only once.
  QTest::qWait(200);
  EXPECT_EQ(service_.ServiceRequests().size(), 2u);
}

TEST_F(OcrWindowTest, SilentServiceKeepsTheWindowAliveUntilTheTimeout) {
  service_.Silent();
  address_->setPlainText(
      QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))));
  QTest::mouseClick(open_, Qt::LeftButton);
  // The window's own event loop keeps running meanwhile.
  int ticks = 0;
  QTimer heartbeat;
  // The heartbeat runs on the test's event loop, which is the window's too. Five or more ticks in
  // a second show that the loop is not blocked.
  QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&ticks] { ++ticks; });
  heartbeat.start(100);
  QTest::qWait(1000);
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(window_->Recognising());
  EXPECT_FALSE(open_->isEnabled());
  // Waits for the client's own timeout. The failure then comes as a question offering local
  // reading, with no message box.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 40000));
  const auto asked = prompts_->OfKind(QStringLiteral("question"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QStringLiteral("识别服务暂时无法使用，请稍后再试！") + kReadHere);
  EXPECT_TRUE(Messages().empty());
}

// ---- the embedded engine (no service address) --------------------------------

const QStringList kTextLines = {QStringLiteral("图片转文字测试 Hello World"),
                                QStringLiteral("识别中文和英文 OCR 2024")};

TEST_F(OcrWindowTest, WhenTheServiceFailsTheUserCanHaveThePictureReadHere) {
  const QString path = QString::fromStdString(
      File(QStringLiteral("lines.png"), Encoded(ombrix::testkit::TextPicture(kTextLines), "png")));
  struct Case {
    const char* what;
    std::string answer;
  };
  const Case cases[] = {
      {"service out of order", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
      {"service refusing", R"({"msg":"error","error_msg":"quota"})"},
  };
  for (const Case& c : cases) {
    service_.Answer(c.answer);
    prompts_->records.clear();
    // Accepts the offer to read locally.
    prompts_->questionAnswers = {true};
    lines_->clear();
    const size_t before = service_.ServiceRequests().size();
    QSignalSpy finished(window_.data(), &OcrWindow::RecognitionFinished);
    Recognise(path);
    // The signal may already have fired during Recognise's wait; otherwise the test waits up to 60
    // s for it.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(60000)) << c.what;
    EXPECT_EQ(finished.count(), 1) << c.what << ": one finish, after the second reading";
    EXPECT_EQ(prompts_->OfKind(QStringLiteral("question")).size(), 1u) << c.what;
    EXPECT_TRUE(Messages().empty()) << c.what;
    EXPECT_EQ(lines_->toPlainText(), kTextLines.join(QLatin1Char('\n'))) << c.what;
    // The service is asked once, and accepting the offer does not retry it.
    EXPECT_EQ(service_.ServiceRequests().size(), before + 1) << c.what << ": asked once";
    EXPECT_TRUE(open_->isEnabled()) << c.what;
    // The service address setting is left as it was.
    EXPECT_EQ(ombrix::Setting("OcrServiceUrl"), service_.Server().Url("/aidemo"))
        << c.what << ": the service stays set up";
  }
}

TEST_F(OcrWindowTest, WithoutAServiceEveryReasonIsToldApartFromNoText) {
  // Without a service address the picture is read locally, so each failure is told from the
  // picture itself.
  unsetenv("OcrServiceUrl");
  QImage white(400, 300, QImage::Format_RGB32);
  white.fill(Qt::white);
  // Wider than anything is read (a small file can claim any size).
  QImage wide(200000, 1, QImage::Format_Mono);
  wide.fill(1);
  LoopbackServer pages;
  // This server answers every path with an HTML page.
  pages.OnRequest([](const ReceivedRequest&) {
    return Reply::Status(200, "<html>not a picture</html>", {"Content-Type: text/html"});
  });
  std::string gone;
  {
    LoopbackServer closed;
    gone = closed.Url("/pic.png");
  }
  // A picture address whose answer announces 2 GB: not read on.
  LoopbackServer huge;
  huge.OnRequest([](const ReceivedRequest&) {
    // Streams 2 GiB of 'x' bytes on demand.
    return Reply::Generated(
        200, 2ull << 30,
        [](std::uint64_t, char* out, std::size_t size) { std::memset(out, 'x', size); },
        {"Content-Type: image/png"});
  });
  const QString fifo = folder_.filePath(QStringLiteral("管道.png"));
  // A named pipe with a picture's name.
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  struct Case {
    const char* what;
    QString address;
    QString message;
  };
  const Case cases[] = {
      {"blank picture",
       QString::fromStdString(File(QStringLiteral("white.png"), Encoded(white, "png"))), kNoText},
      {"missing file", folder_.filePath(QStringLiteral("gone.png")),
       QStringLiteral("图片文件不存在！")},
      {"folder", folder_.path(), QStringLiteral("这是一个文件夹，不是图片文件！")},
      // Named as what they are, and never opened: a FIFO would hold the
      // reader until something wrote into it, /dev/zero never ends.
      {"FIFO", fifo, QStringLiteral("这是一个命名管道（FIFO），不是图片文件！")},
      {"device", QStringLiteral("/dev/zero"), QStringLiteral("这是一个设备文件，不是图片文件！")},
      {"text file named .png", QString::fromStdString(File(QStringLiteral("note.png"), "hello\n")),
       QStringLiteral("这个文件不是图片！")},
      {"picture too large",
       QString::fromStdString(File(QStringLiteral("wide.png"), Encoded(wide, "png"))),
       QStringLiteral("图片太大，无法识别！（PNG 和 JPEG 图片最多每边100000像素、共10亿像素，"
                      "其他格式最多6400万像素）")},
      {"unreachable address", QString::fromStdString(gone),
       QStringLiteral(
           "无法下载这个网络图片：连不上服务器 127.0.0.1:%1（网络不通，或者服务器没有开）！")
           .arg(QUrl(QString::fromStdString(gone)).port())},
      {"address not found", QString::fromStdString(service_.Server().Url("/missing.png")),
       QStringLiteral("没有找到这个网络图片（HTTP 404）！")},
      {"address of a 2 GB answer", QString::fromStdString(huge.Url("/huge.png")),
       QStringLiteral("这个网络图片太大（超过100 MB），已停止下载！")},
      {"address of a web page", QString::fromStdString(pages.Url("/page.html")),
       QStringLiteral("这个网络地址不是图片！")},
  };
  for (const Case& c : cases) {
    prompts_->records.clear();
    // Each case must end with exactly one message, an empty text box and the window ready to
    // retry.
    Recognise(c.address);
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0].title, QStringLiteral("提示")) << c.what;
    EXPECT_EQ(shown[0].text, c.message) << c.what;
    EXPECT_EQ(lines_->toPlainText(), QString()) << c.what;
    ExpectReadyToRetry(c.what, c.address, status_, address_, open_, c.message);
  }
  // No case contacts the service.
  EXPECT_TRUE(service_.ServiceRequests().empty());
}

TEST_F(OcrWindowTest, TheStatusLineSaysWhenOnlyPartOfAFileWasRead) {
  unsetenv("OcrServiceUrl");
  // Selects the engine named in the status text below.
  setenv("OcrEngine", "tesseract", 1);
  const QImage first = ombrix::testkit::TextPicture(kTextLines);
  const std::string jpeg = Encoded(
      ombrix::testkit::TextPicture(kTextLines + QStringList{QStringLiteral("离线识别图片中的文字"),
                                                            QStringLiteral("Hello World 2024")}),
      "jpeg");
  struct Case {
    const char* what;
    std::string bytes;
    QString said;
  };
  const Case cases[] = {
      {"JPEG cut off", jpeg.substr(0, jpeg.size() * 11 / 20),
       QStringLiteral("图片文件已损坏，只识别了能读出的部分")},
      {"animated GIF",
       ombrix::testkit::Frames({first, ombrix::testkit::TextPicture({QStringLiteral("Hello")})},
                               "gif"),
       QStringLiteral("动图只识别了第一帧（共2帧）")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    prompts_->records.clear();
    Recognise(QString::fromStdString(File(QStringLiteral("part"), c.bytes)));
    EXPECT_TRUE(Messages().empty()) << c.what;
    EXPECT_EQ(lines_->toPlainText(), kTextLines.join(QLatin1Char('\n'))) << c.what;
    // The status line joins the done text, the engine name, the partial-read note and the
    // clipboard note.
    EXPECT_EQ(status_->currentMessage(), QStringLiteral("识别图片完成！（Tesseract识别）") +
                                             c.said + QStringLiteral("；文字已复制到剪贴板"))
        << c.what;
  }
  unsetenv("OcrEngine");
}

TEST_F(OcrWindowTest, AWebPictureIsFetchedOnceToShowAndToRead) {
  unsetenv("OcrServiceUrl");
  service_.Picture(Encoded(ombrix::testkit::TextPicture(kTextLines), "png"));
  const QString address = QString::fromStdString(service_.Server().Url("/pic.png"));
  Recognise(address);
  EXPECT_EQ(lines_->toPlainText(), kTextLines.join(QLatin1Char('\n')));
  EXPECT_TRUE(PictureShown());
  // A single request: the picture fetched for showing is also the one read.
  EXPECT_EQ(service_.Server().RequestCount(), 1u);
  EXPECT_EQ(service_.Server().Request(0).target, "/pic.png");
}

TEST_F(OcrWindowTest, APictureOfAHundredMegapixelsIsReadReducedAndTheStatusLineSaysSo) {
  unsetenv("OcrServiceUrl");
  // Decoded whole it would be 400 MB at 32 bits a pixel; it is read two
  // times smaller as its rows are decoded. Mostly blank, with one line in a
  // corner.
  const QImage line = ombrix::testkit::TextPicture({kTextLines[0]}, 64, {1800, 200});
  const QString address =
      QString::fromStdString(File(QStringLiteral("page.png"), ombrix::testkit::StreamedGreyPng(
                                                                  10000, 10000, line, {200, 200})));
  address_->setPlainText(address);
  QTest::mouseClick(open_, Qt::LeftButton);
  // Up to 240 s for the large reduced read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 240000));
  EXPECT_TRUE(Messages().empty()) << Messages().front().text.toStdString();
  EXPECT_EQ(lines_->toPlainText(), kTextLines[0]);
  // 10000 halved on each side gives 5000x5000.
  EXPECT_TRUE(status_->currentMessage().contains(
      QStringLiteral("图片太大，已缩小到5000×5000识别；文字已复制到剪贴板")))
      << status_->currentMessage().toStdString();
  EXPECT_TRUE(status_->toolTip().contains(QStringLiteral("图片原为10000×10000像素")))
      << status_->toolTip().toStdString();
  // Shown too, decoded off the window thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return PictureShown(); }, 5000));
}

TEST_F(OcrWindowTest, ClosingWhileRecognisingNeitherCrashesNorTalksAfterwards) {
  service_.Answer(kThreeLines, std::chrono::milliseconds(500));
  address_->setPlainText(
      QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))));
  QTest::mouseClick(open_, Qt::LeftButton);
  ASSERT_TRUE(window_->Recognising());
  window_->close();
  // Closing deletes the window, which nulls the QPointer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 5000));
  // 700 ms outlasts the 500 ms answer, so a message sent after closing would be recorded.
  QTest::qWait(700);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(OcrWindowTest, ClosingDuringASilentServiceRequestDoesNotWaitForItsTimeouts) {
  service_.Silent();
  service_.Picture(Encoded(PatternPicture({100, 100}), "png"));
  // A local picture sent to the service, and a web picture whose display
  // fetch comes first: both transfers end with the window.
  const QString addresses[] = {
      QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))),
      QString::fromStdString(service_.Server().Url("/pic.png")),
  };
  for (const QString& address : addresses) {
    // The first pass closes the window, so the next pass builds a fresh one and finds its controls
    // again.
    if (window_.isNull()) {
      window_ = new OcrWindow;
      window_->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
      address_ = Find<QPlainTextEdit>("编辑框1");
      open_ = Find<QPushButton>("按钮1");
    }
    const size_t before = service_.ServiceRequests().size();
    address_->setPlainText(address);
    QTest::mouseClick(open_, Qt::LeftButton);
    // Waits until the service holds the request, so the transfer is under way when the window
    // closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_.ServiceRequests().size() > before; }, 20000));
    ASSERT_TRUE(window_->Recognising());
    QElapsedTimer clock;
    clock.start();
    window_->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 30000));
    // The service's limit is 15 seconds for each phase; an ended transfer
    // lets the window go in a fraction of that, even on a busy machine.
    EXPECT_LT(clock.elapsed(), 5000) << address.toStdString();
  }
  // A short wait after both closes, so that a late message would be caught.
  QTest::qWait(300);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
