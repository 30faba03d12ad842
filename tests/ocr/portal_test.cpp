// Screen capture through the desktop portal, against a stand-in portal on a
// private session bus, on Xvfb: as an X11 client on a Wayland desktop (the
// portal is asked, never the X server), and on plain X11 where the grab
// comes back blank. A portal that refuses, cancels, is missing or answers
// with nothing usable is said so, and no overlay shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "base/folders.h"
#include "ocr/capture_overlay.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr/portal_screenshot.h"
#include "ocr_test_support.h"
#include "private_bus.h"
#include "recording_prompts.h"
#include "ui/desktop_session.h"

namespace {

using ombrix::CaptureOverlay;
using ombrix::OcrWindow;
using ombrix::PortalShot;
using ombrix::testkit::FakePortal;
using Outcome = ombrix::PortalShot::Outcome;

// Before QApplication is made, so that no part of Qt opens the session bus first.
ombrix::testkit::PrivateSessionBus& Bus() {
  // Built on the first call. kBusStarted below makes that call during static initialisation,
  // before main creates the application.
  static ombrix::testkit::PrivateSessionBus bus;
  return bus;
}
// The result is kept so that each test can assert on it instead of the program failing at start.
const bool kBusStarted = Bus().ok();

// The recogniser must read these lines back exactly, joined by a newline.
const QStringList kLines = {QStringLiteral("截屏区域里的中文句子"),
                            QStringLiteral("Portal capture 2024")};
const QPoint kTextAt(180, 260);

// A desktop the X server cannot see: a coloured background with the text
// lines on a white panel, as large as the screen.
QImage DesktopPicture() {
  // Sized in device pixels, like a real screen grab.
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage desktop(screen->geometry().size() * screen->devicePixelRatio(), QImage::Format_RGB32);
  QPainter painter(&desktop);
  for (int y = 0; y < desktop.height(); ++y)
    painter.fillRect(0, y, desktop.width(), 1, QColor(40, 70 + y % 60, 120));
  painter.drawImage(kTextAt, ombrix::testkit::TextPicture(kLines, 30, {620, 180}));
  return desktop;
}

// Matches the size and place where DesktopPicture draws the text.
QRect TextArea() { return QRect(kTextAt, QSize(620, 180)); }

// All pictures go into one temporary folder that lives for the whole run. The returned path is
// what the fake portal is told to answer with.
std::string Saved(const QImage& picture, const QString& name) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(name);
  picture.save(path, "PNG");
  return path.toStdString();
}

// Returns the first visible overlay among the top-level widgets, or null if there is none.
CaptureOverlay* ShownOverlay() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* o = qobject_cast<CaptureOverlay*>(w); o && o->isVisible()) return o;
  return nullptr;
}

int ScreenshotRequests(const FakePortal& portal) {
  int count = 0;
  // rfind at position 0 tests whether the line starts with "Screenshot ".
  for (const std::string& line : portal.Log()) count += line.rfind("Screenshot ", 0) == 0;
  return count;
}

// The session this test pretends to run in, for each case.
class Session {
 public:
  explicit Session(const char* type) {
    if (type)
      setenv("XDG_SESSION_TYPE", type, 1);
    else
      unsetenv("XDG_SESSION_TYPE");
  }
  ~Session() { unsetenv("XDG_SESSION_TYPE"); }
};

// The lambda captures locals by reference. Using the client as the connection's context drops the
// connection when the client is destroyed on return. The answer must arrive later than Take() and
// only once, within the limit plus 10 s.
PortalShot TakeShot(int answerLimitMs = 20000) {
  ombrix::PortalScreenshot client;
  client.SetAnswerLimit(answerLimitMs);
  PortalShot shot;
  bool finished = false;
  QObject::connect(&client, &ombrix::PortalScreenshot::Finished, &client, [&](const PortalShot& s) {
    EXPECT_FALSE(finished) << "one answer per request";
    finished = true;
    shot = s;
  });
  client.Take(QStringLiteral("x11:1f"));
  EXPECT_FALSE(finished) << "never from inside Take()";
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, answerLimitMs + 10000));
  return shot;
}

// The parent passed to Take() and a non-interactive request must both reach the portal. The portal
// must see exactly one request.
TEST(PortalScreenshot, AnswersWithTheDesktopsPictureAskedForWithoutADialog) {
  ASSERT_TRUE(kBusStarted);
  const QImage desktop = DesktopPicture();
  FakePortal portal(OMBRIX_FAKE_PORTAL,
                    {"--screenshot", "answer:" + Saved(desktop, "desktop.png")});
  ASSERT_TRUE(portal.ok());
  const PortalShot shot = TakeShot();
  ASSERT_EQ(shot.outcome, Outcome::Taken) << shot.detail.toStdString();
  EXPECT_TRUE(shot.picture.convertToFormat(QImage::Format_RGB32) == desktop);
  const auto log = portal.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Screenshot parent=x11:1f interactive=false token=ombrix_", 0), 0u)
      << log[0];
}

TEST(PortalScreenshot, EveryOtherAnswerIsReportedForWhatItIs) {
  ASSERT_TRUE(kBusStarted);
  const struct {
    // An empty list starts no portal at all, so the bus has no one to answer.
    std::vector<std::string> args;  // empty: no portal on the bus
    Outcome outcome;
    int answerLimitMs;
  } cases[] = {
      {{"--screenshot", "refuse"}, Outcome::Refused, 20000},
      {{"--screenshot", "deny"}, Outcome::Refused, 20000},  // the call itself refused
      {{"--screenshot", "cancel"}, Outcome::Cancelled, 20000},
      {{"--screenshot", "none"}, Outcome::Missing, 20000},  // a portal without screenshots
      {{}, Outcome::Missing, 20000},
      {{"--screenshot", "answer:/nonexistent/ombrix-shot.png"}, Outcome::Unreadable, 20000},
      {{"--screenshot", "silent"}, Outcome::NoAnswer, 300},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakePortal> portal;
    if (!c.args.empty()) {
      portal = std::make_unique<FakePortal>(OMBRIX_FAKE_PORTAL, c.args);
      ASSERT_TRUE(portal->ok());
    }
    const PortalShot shot = TakeShot(c.answerLimitMs);
    EXPECT_EQ(shot.outcome, c.outcome)
        << (c.args.empty() ? "no portal" : c.args[1]) << ": " << shot.detail.toStdString();
    // No outcome other than Taken carries a picture.
    EXPECT_TRUE(shot.picture.isNull());
  }
}

class CaptureThroughPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kBusStarted);
    // Cleared so that recognition uses no service URL left in the environment.
    unsetenv("OcrServiceUrl");
    ombrix::ocrState() = ombrix::OcrState{};
    std::filesystem::remove_all(ombrix::CacheFolder());
    window_ = new OcrWindow;
    window_->move(700, 40);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  // QPointer nulls make the deletes no-ops for anything already gone.
  void TearDown() override {
    delete ShownOverlay();
    delete cover_.data();
    delete window_.data();
  }
  void ClickCapture() {
    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
  }
  // On plain X11: a black window over the whole screen, as a display server
  // that hides the screen gives it to a grab.
  void CoverTheScreenInBlack() {
    cover_ = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette black = cover_->palette();
    black.setColor(QPalette::Window, Qt::black);
    cover_->setPalette(black);
    cover_->setAutoFillBackground(true);
    cover_->setGeometry(QGuiApplication::primaryScreen()->geometry());
    cover_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cover_));
    // Gives the black window time to be painted before the capture grabs the screen.
    QTest::qWait(200);
  }
  // The message the capture ended with, once there is one.
  QString Message() {
    // Waits up to 10 s for a message. If none comes, the expectation fails and an empty string is
    // returned. A single message is expected, with the given title, owned by the window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !prompts_->OfKind(QStringLiteral("message")).empty(); }, 10000));
    const auto messages = prompts_->OfKind(QStringLiteral("message"));
    if (messages.empty()) return {};
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(messages[0].owner, window_.data());
    return messages[0].text;
  }
  // The overlay shows the desktop's picture, and the region dragged over the
  // text is read back into the window.
  void PickTheTextAndRead(const QImage& desktop) {
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() != nullptr; }, 10000));
    EXPECT_TRUE(ombrix::ocrState().screenSnapshot.convertToFormat(QImage::Format_RGB32) == desktop)
        << "the overlay shows the portal's picture, pixel for pixel";
    CaptureOverlay* overlay = ShownOverlay();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay));
    QWindow* screen = overlay->windowHandle();
    // From (186, 268) to (789, 427), well inside the text panel, so the selection covers only the
    // text and its white ground.
    const QPoint from = TextArea().topLeft() + QPoint(6, 8);
    const QPoint to = TextArea().bottomRight() - QPoint(10, 12);
    QTest::mousePress(screen, Qt::LeftButton, {}, from);
    QTest::mouseMove(screen, (from + to) / 2);
    QTest::mouseMove(screen, to);
    QTest::mouseRelease(screen, Qt::LeftButton, {}, to);
    const QRect inside = overlay->Selection();
    ASSERT_FALSE(inside.isEmpty());
    QTest::mouseDClick(screen, Qt::LeftButton, {}, inside.center());
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() == nullptr; }, 5000));
    EXPECT_TRUE(QImage(QString::fromStdString(ombrix::CachePath("图片/1.bmp")))
                    .convertToFormat(QImage::Format_RGB32) == desktop.copy(inside));
    auto* result = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框3"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window_->Recognising() && !result->toPlainText().isEmpty(); }, 60000));
    // The whole process must work: the overlay shows the portal's picture, the file holds the
    // region, and recognition reads both lines, with no message raised.
    EXPECT_EQ(result->toPlainText(), kLines.join(QLatin1Char('\n')));
    EXPECT_TRUE(prompts_->OfKind(QStringLiteral("message")).empty());
  }

  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QPointer<OcrWindow> window_;
  QPointer<QWidget> cover_;
};

TEST_F(CaptureThroughPortal, OnWaylandTheRegionIsPickedFromThePortalsPicture) {
  Session wayland("wayland");
  ASSERT_EQ(ombrix::CurrentDesktopSession(), ombrix::DesktopSession::Wayland);
  const QImage desktop = DesktopPicture();
  FakePortal portal(OMBRIX_FAKE_PORTAL,
                    {"--screenshot", "answer:" + Saved(desktop, "desktop.png")});
  ASSERT_TRUE(portal.ok());
  ClickCapture();
  PickTheTextAndRead(desktop);
  EXPECT_EQ(ScreenshotRequests(portal), 1);
  // The first logged request must carry an X11 parent and be non-interactive.
  const std::string line = portal.Log().at(0);
  EXPECT_NE(line.find("parent=x11:"), std::string::npos) << line;
  EXPECT_NE(line.find("interactive=false"), std::string::npos) << line;
}

TEST_F(CaptureThroughPortal, OnX11ABlankGrabAsksThePortal) {
  Session x11(nullptr);
  ASSERT_EQ(ombrix::CurrentDesktopSession(), ombrix::DesktopSession::X11);
  const QImage desktop = DesktopPicture();
  FakePortal portal(OMBRIX_FAKE_PORTAL,
                    {"--screenshot", "answer:" + Saved(desktop, "desktop.png")});
  ASSERT_TRUE(portal.ok());
  // A black cover makes the X11 grab come back blank, which is what sends the capture to the
  // portal.
  CoverTheScreenInBlack();
  ClickCapture();
  PickTheTextAndRead(desktop);
  EXPECT_EQ(ScreenshotRequests(portal), 1);
}

TEST_F(CaptureThroughPortal, OnX11AGrabThatSeesTheScreenNeverAsksThePortal) {
  Session x11(nullptr);
  // A portal set to refuse would cause a message if it were asked, so an empty prompt list and
  // zero requests show it never was.
  FakePortal portal(OMBRIX_FAKE_PORTAL, {"--screenshot", "refuse"});
  ASSERT_TRUE(portal.ok());
  ClickCapture();
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() != nullptr; }, 10000));
  EXPECT_FALSE(ombrix::IsBlankPicture(ombrix::ocrState().screenSnapshot));
  EXPECT_EQ(ScreenshotRequests(portal), 0);
  EXPECT_TRUE(prompts_->records.empty());
}

TEST_F(CaptureThroughPortal, NoPictureFromThePortalIsSaidPlainlyAndShowsNoOverlay) {
  const QString refused =
      QStringLiteral("桌面拒绝了截屏请求，无法截取屏幕。\n请在系统设置里允许本程序截屏后再试。");
  const QString missing = QStringLiteral(
      "无法截取屏幕：这个桌面（Wayland）不让程序直接截屏，也没有提供截屏服务。\n"
      "请安装 xdg-desktop-portal 和桌面对应的后端（如 xdg-desktop-portal-gnome）后再试。");
  const QString blankAndMissing = QStringLiteral(
      "无法截取屏幕：截到的画面是一片空白（这个桌面不让程序直接截屏），桌面也没有提供截屏服务。\n"
      "请安装 xdg-desktop-portal 和桌面对应的后端（如 xdg-desktop-portal-gnome）后再试。");
  // The picture only needs to be one colour to count as blank, so the logical size is enough.
  QImage black(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
  black.fill(Qt::black);
  const struct {
    const char* session;
    std::vector<std::string> args;  // empty: no portal on the bus
    QString message;
  } cases[] = {
      {"wayland", {"--screenshot", "refuse"}, refused},
      {"wayland", {"--screenshot", "deny"}, refused},
      {"wayland", {"--screenshot", "cancel"}, QStringLiteral("截屏请求被取消了，没有截取屏幕。")},
      {"wayland", {"--screenshot", "none"}, missing},
      {"wayland", {}, missing},
      {"wayland",
       {"--screenshot", "answer:/nonexistent/ombrix-shot.png"},
       QStringLiteral("无法读取桌面截取的屏幕图片，无法截取屏幕。")},
      {"wayland",
       {"--screenshot", "answer:" + Saved(black, "black.png")},
       QStringLiteral("桌面截取的屏幕是一片空白，无法截取屏幕。")},
      {nullptr, {}, blankAndMissing},
  };
  // Each case must end with its one message, no overlay, the window not minimised, and the timer
  // stopped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    Session session(c.session);
    std::unique_ptr<FakePortal> portal;
    if (!c.args.empty()) {
      portal = std::make_unique<FakePortal>(OMBRIX_FAKE_PORTAL, c.args);
      ASSERT_TRUE(portal->ok());
    }
    // Only the X11 case needs a blank grab. The cover is deleted at the end of each case, which is
    // a no-op when none was made.
    if (!c.session) CoverTheScreenInBlack();
    // Cleared so that Message() sees only this case's prompt.
    prompts_->records.clear();
    ClickCapture();
    EXPECT_EQ(Message(), c.message);
    EXPECT_EQ(ShownOverlay(), nullptr) << "never an overlay over nothing";
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(window_->findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
    delete cover_.data();
  }
  // A capture after all that still works.
  Session wayland("wayland");
  const QImage desktop = DesktopPicture();
  // A working portal after all the failures must bring up the overlay again.
  FakePortal portal(OMBRIX_FAKE_PORTAL,
                    {"--screenshot", "answer:" + Saved(desktop, "desktop.png")});
  prompts_->records.clear();
  ClickCapture();
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() != nullptr; }, 10000));
}

TEST(DesktopSession, WaylandWhereverTheDisplayServerHidesTheScreen) {
  using ombrix::DesktopSession;
  const struct {
    const char* platform;
    const char* waylandDisplay;
    const char* sessionType;
    DesktopSession expected;
  } cases[] = {
      {"xcb", "", "", DesktopSession::X11},
      {"xcb", "", "x11", DesktopSession::X11},
      {"xcb", "wayland-0", "", DesktopSession::Wayland},  // under Xwayland
      {"xcb", "", "wayland", DesktopSession::Wayland},
      {"wayland", "wayland-0", "wayland", DesktopSession::Wayland},
      {"wayland-egl", "", "", DesktopSession::Wayland},
      {"offscreen", "", "", DesktopSession::Other},
      {"offscreen", "", "tty", DesktopSession::Other},
  };
  for (const auto& c : cases) {
    // The inputs are the platform name, the WAYLAND_DISPLAY value and the session type. An xcb
    // platform with a Wayland display counts as Wayland, the platform wayland-egl counts as
    // Wayland on its own, and offscreen is Other whatever the session type.
    EXPECT_EQ(
        ombrix::DesktopSessionOf(QString::fromLatin1(c.platform), c.waylandDisplay, c.sessionType),
        c.expected)
        << c.platform << " " << c.waylandDisplay << " " << c.sessionType;
  }
}

TEST(ScreenPictures, BlankMeansOneColourAndThePrimaryScreenIsCutFromTheDesktop) {
  QImage black(64, 48, QImage::Format_RGB888);
  black.fill(Qt::black);
  QImage grey = black;
  grey.fill(QColor(90, 90, 90));
  QImage onePixel = black;
  // Only the last pixel differs, so the check must reach it to tell the picture is not blank.
  onePixel.setPixel(63, 47, qRgb(0, 0, 1));
  EXPECT_TRUE(ombrix::IsBlankPicture(black));
  EXPECT_TRUE(ombrix::IsBlankPicture(grey));
  // A null image counts as blank.
  EXPECT_TRUE(ombrix::IsBlankPicture(QImage()));
  EXPECT_FALSE(ombrix::IsBlankPicture(onePixel));

  // Two monitors side by side, the primary on the right, at scale 1 and 2.
  for (int scale : {1, 2}) {
    // At scale 2 the whole picture is 600 by 200, and the primary part is (400, 0, 200, 160).
    const QRect desktop(0, 0, 300, 100), primary(200, 0, 100, 80);
    const QImage whole = ombrix::testkit::PatternPicture(desktop.size() * scale);
    const QImage part = ombrix::PrimaryScreenPart(whole, primary, desktop);
    EXPECT_TRUE(part == whole.copy(QRect(primary.topLeft() * scale, primary.size() * scale)))
        << scale;
  }
  const QImage single = ombrix::testkit::PatternPicture({120, 90});
  // With one screen the desktop and the primary screen coincide, and the picture comes back
  // unchanged.
  EXPECT_TRUE(ombrix::PrimaryScreenPart(single, QRect(0, 0, 120, 90), QRect(0, 0, 120, 90)) ==
              single);
}

}  // namespace
