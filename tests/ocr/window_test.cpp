// The image window against a loopback recognition service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "folders.h"
#include "loopback_server.h"
#include "ocr_state.h"
#include "ocr_test_support.h"
#include "ocr_window.h"
#include "qttext.h"
#include "recording_prompts.h"
#include "text.h"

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

const QString kPlaceholder = QStringLiteral("请输入本地地址或是网络地址");
const QString kWorking = QStringLiteral("正在识别图片......");
const QString kDone = QStringLiteral("识别图片完成！");
constexpr char kThreeLines[] =
    R"({"msg":"success","data":[{"words":"A"},{"words":" B "},{"words":"C"}]})";

// Plays the recognition service at /aidemo and a picture host beside it.
class FakeService {
 public:
  FakeService() {
    server_.OnRequest([this](const ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      if (request.target == "/aidemo") {
        if (silent_) return Reply::Silence();
        return Reply::Status(200, answer_).After(delay_);
      }
      if (request.target == "/pic.png") return Reply::Status(200, picture_, {"Content-Type: image/png"});
      return Reply::Status(404, "<h1>Not Found</h1>");
    });
  }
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
  std::string answer_ = kThreeLines;
  std::chrono::milliseconds delay_{0};
  bool silent_ = false;
  std::string picture_;
};

class OcrWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OcrServiceUrl", service_.Server().Url("/aidemo").c_str(), 1);
    ombrix::ocrState() = ombrix::OcrState{};
    window_ = new OcrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    address_ = Find<QPlainTextEdit>("编辑框1");
    lines_ = Find<QPlainTextEdit>("编辑框3");
    picture_ = Find<QLabel>("图片框1");
    open_ = Find<QPushButton>("按钮1");
    status_ = Find<QStatusBar>("状态条1");
    ASSERT_TRUE(address_ && lines_ && picture_ && open_ && status_);
  }
  void TearDown() override {
    delete window_.data();
    unsetenv("OcrServiceUrl");
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    return window_->findChild<T*>(QString::fromUtf8(name));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 20000));
  }
  std::vector<ombrix::testkit::PromptRecord> Messages() { return prompts_->OfKind(QStringLiteral("message")); }
  bool PictureShown() const { return !picture_->pixmap().isNull(); }
  void Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDropEvent drop(QPointF(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: the application routes drops only inside a real drag.
    static_cast<QObject*>(window_.data())->event(&drop);
  }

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
  EXPECT_EQ(status_->geometry().bottom(), 313);
  auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(window_->acceptDrops());
}

TEST_F(OcrWindowTest, PlaceholderGivesWayToTypingAndComesBackWhenLeftEmpty) {
  address_->setFocus();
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
  for (const QString& text : {kPlaceholder, QString()}) {
    address_->setPlainText(text);
    QTest::mouseClick(open_, Qt::LeftButton);
    EXPECT_FALSE(window_->Recognising());
  }
  const auto asked = prompts_->OfKind(QStringLiteral("open"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, QStringLiteral("图片文件 (*)"));
  EXPECT_EQ(asked[0].owner, window_.data());
  QTest::qWait(100);
  EXPECT_EQ(service_.Server().RequestCount(), 0u);
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("earlier"));
  EXPECT_EQ(status_->currentMessage(), QStringLiteral("earlier"));
  EXPECT_FALSE(PictureShown());
}

TEST_F(OcrWindowTest, ChosenFileIsShownRecognisedAndTheBoxIsEmptiedForTheNext) {
  const std::string path = File(QStringLiteral("宽图.png"), Encoded(PatternPicture({320, 200}), "png"));
  prompts_->fileAnswers.push_back(QString::fromStdString(path));
  service_.Answer(kThreeLines, std::chrono::milliseconds(300));
  address_->setPlainText(kPlaceholder);
  QTest::mouseClick(open_, Qt::LeftButton);

  // While the service works the window paints and says so.
  EXPECT_TRUE(window_->Recognising());
  EXPECT_FALSE(open_->isEnabled());
  EXPECT_EQ(status_->currentMessage(), kWorking);
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(path));
  ASSERT_TRUE(PictureShown());
  const QSize shown = picture_->pixmap().size();
  EXPECT_LE(shown.width(), 216);
  EXPECT_NEAR(shown.width() * 200.0 / 320.0, shown.height(), 1.0) << "proportions kept";
  EXPECT_GE(shown.width(), 200) << "scaled to fit the box";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 10000));
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  EXPECT_EQ(status_->currentMessage(), kDone);
  EXPECT_EQ(address_->toPlainText(), QString()) << "empty, not the placeholder";
  EXPECT_TRUE(open_->isEnabled());
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(service_.ServiceRequests().size(), 1u);
  EXPECT_EQ(service_.ServiceRequests()[0].body.rfind("type=webimage&image=data:image/png;base64,%2F9j%2F", 0), 0u);

  QTest::mouseClick(open_, Qt::LeftButton);
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("open")).size(), 2u) << "the next one asks for a file";
}

TEST_F(OcrWindowTest, EveryFailureEndsInTheSameMessage) {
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
  };
  const Case cases[] = {
      {"missing file", folder_.filePath(QStringLiteral("gone.png")), kThreeLines},
      {"text file named .png",
       QString::fromStdString(File(QStringLiteral("note.png"), "not a picture")), R"({"msg":"error"})"},
      {"0-byte file", QString::fromStdString(File(QStringLiteral("empty.png"), "")),
       R"({"msg":"error"})"},
      {"address answering 404", QString::fromStdString(service_.Server().Url("/missing.png")),
       R"({"msg":"image download error"})"},
      {"30 MB picture", QString::fromStdString(File(QStringLiteral("big.bmp"), big)),
       R"({"msg":"error","error_msg":"image size error"})"},
      {"service answering HTML", QString::fromStdString(File(QStringLiteral("ok.png"), png)),
       "<html><body><h1>502 Bad Gateway</h1></body></html>"},
  };
  for (const Case& c : cases) {
    service_.Answer(c.answer);
    // The service's own verdict on a missing file: it got no picture.
    if (c.what == std::string("missing file")) service_.Answer(R"({"msg":"error"})");
    prompts_->records.clear();
    Recognise(c.address);
    const auto shown = Messages();
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_EQ(shown[0].title, QStringLiteral("提示")) << c.what;
    EXPECT_EQ(shown[0].text, QStringLiteral("没有识别到文本！")) << c.what;
    EXPECT_EQ(shown[0].owner, window_.data()) << c.what;
    EXPECT_EQ(status_->currentMessage(), kWorking) << c.what;
    EXPECT_EQ(address_->toPlainText(), c.address) << c.what;
    EXPECT_TRUE(open_->isEnabled()) << c.what;
  }
  EXPECT_EQ(service_.ServiceRequests().size(), std::size(cases));
}

TEST_F(OcrWindowTest, WebAddressIsShownFromItsBodyAndSentAsTyped) {
  service_.Picture(Encoded(PatternPicture({100, 100}), "png"));
  const QString address = QString::fromStdString(service_.Server().Url("/pic.png"));
  Recognise(address);
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PictureShown(); }));
  const auto sent = service_.ServiceRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "type=webimage&image_url=" + address.toStdString());
  EXPECT_TRUE(ombrix::ocrState().imageIsRemote);

  // Capitals are not a web address: the text is tried as a file.
  Recognise(QStringLiteral("HTTP://127.0.0.1/pic.png"));
  ASSERT_EQ(service_.ServiceRequests().size(), 2u);
  EXPECT_EQ(service_.ServiceRequests()[1].body, "type=webimage&image=data:image/png;base64,&image_url=");
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
}

TEST_F(OcrWindowTest, DroppingShowsButDoesNotRecognise) {
  const std::string one = File(QStringLiteral("一.png"), Encoded(PatternPicture(), "png"));
  const std::string two = File(QStringLiteral("二.png"), Encoded(PatternPicture(), "png"));
  ombrix::ocrState().imageIsRemote = true;
  Drop({QUrl::fromLocalFile(QString::fromStdString(one))});
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(one));
  EXPECT_EQ(status_->currentMessage(), QString::fromStdString(one));
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(one));
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
  EXPECT_TRUE(PictureShown());

  Drop({QUrl::fromLocalFile(QString::fromStdString(one)), QUrl::fromLocalFile(QString::fromStdString(two))});
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(one + "\r\n" + two + "\r\n"));
  EXPECT_EQ(address_->toPlainText(), QString::fromStdString(one + "\n" + two + "\n"));
  EXPECT_FALSE(PictureShown());
  QTest::qWait(100);
  EXPECT_FALSE(window_->Recognising());
  EXPECT_EQ(service_.Server().RequestCount(), 0u);
}

TEST_F(OcrWindowTest, SuccessWithoutWordsLeavesTheResultEmpty) {
  service_.Answer(R"({"msg":"success","data":[]})");
  lines_->setPlainText(QStringLiteral("earlier"));
  Recognise(QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))));
  EXPECT_EQ(lines_->toPlainText(), QString());
  EXPECT_EQ(status_->currentMessage(), kDone);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(OcrWindowTest, TimerRecognisesAFinishedCaptureOnceEvenWhenItArrivesMidway) {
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
  ombrix::ocrState().captureReady = 2;
  timer->start(10);
  QTest::qWait(100);
  EXPECT_EQ(ombrix::ocrState().captureReady, 2);

  ASSERT_TRUE(QTest::qWaitFor([&] { return service_.ServiceRequests().size() == 2; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 10000));
  EXPECT_EQ(ombrix::ocrState().captureReady, 0);
  EXPECT_EQ(ombrix::ocrState().imageAddress, Gbk(bmp));
  EXPECT_FALSE(ombrix::ocrState().imageIsRemote);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(lines_->toPlainText(), QStringLiteral("A\nB\nC"));
  QTest::qWait(200);
  EXPECT_EQ(service_.ServiceRequests().size(), 2u);
}

TEST_F(OcrWindowTest, SilentServiceKeepsTheWindowAliveUntilTheTimeout) {
  service_.Silent();
  address_->setPlainText(QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))));
  QTest::mouseClick(open_, Qt::LeftButton);
  // The window's own event loop keeps running meanwhile.
  int ticks = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&ticks] { ++ticks; });
  heartbeat.start(100);
  QTest::qWait(1000);
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(window_->Recognising());
  EXPECT_FALSE(open_->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 40000));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, QStringLiteral("没有识别到文本！"));
}

TEST_F(OcrWindowTest, ClosingWhileRecognisingNeitherCrashesNorTalksAfterwards) {
  service_.Answer(kThreeLines, std::chrono::milliseconds(500));
  address_->setPlainText(QString::fromStdString(File(QStringLiteral("a.png"), Encoded(PatternPicture(), "png"))));
  QTest::mouseClick(open_, Qt::LeftButton);
  ASSERT_TRUE(window_->Recognising());
  window_->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 5000));
  QTest::qWait(700);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
