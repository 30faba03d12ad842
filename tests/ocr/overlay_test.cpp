// The screen-region overlay on the offscreen platform; run at scale 1 and,
// with QT_SCALE_FACTOR=2, at a device pixel ratio of 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/folders.h"
#include "base/part_file.h"
#include "find_child.h"
#include "loopback_server.h"
#include "ocr/arrow_cursor.h"
#include "ocr/capture_file.h"
#include "ocr/capture_overlay.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr_test_support.h"
#include "recording_prompts.h"

using ombrix::CaptureOverlay;
using ombrix::OcrWindow;
using ombrix::testkit::ReadFile;

namespace {

using ombrix::testkit::Find;

// Every pixel tells where it is, so a shifted or scaled capture shows.
QImage ScreenPattern() {
  // The pattern is sized in device pixels, the logical screen size times the ratio, so at ratio 2
  // it has twice the logical width and height. A capture that mixes logical and device coordinates
  // then reads the wrong colours.
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen->geometry().size() * screen->devicePixelRatio();
  QImage image(size, QImage::Format_RGB888);
  // Red repeats every 251 columns and green every 241 rows, while blue records which block a pixel
  // lies in. For example, (300, 10) gives red 49, green 10 and blue 116, and (49, 10) gives red
  // 49, green 10 and blue 100, so the two stay apart.
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, qRgb(x % 251, y % 241, (x / 251) * 16 + (y / 241) * 4 + 100));
  // Expected() reads this ratio back to turn logical rectangles into pixel rectangles of the
  // snapshot.
  image.setDevicePixelRatio(screen->devicePixelRatio());
  return image;
}

// Each test gets reset shared state, a shown window and an open overlay. It also gets the
// overlay's three children, found by object name: the frame, the widget inside it, and the canvas
// inside that.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared state is reset first so that flags such as dragging or captureReady left by an
    // earlier test cannot pass this one. The snapshot is set afterwards, and before Open(),
    // because the overlay paints what is in it.
    ombrix::ocrState() = ombrix::OcrState{};
    ombrix::ocrState().screenSnapshot = ScreenPattern();
    // Removing the cache means a picture saved by an earlier test is never read as this test's
    // capture.
    std::filesystem::remove_all(ombrix::CacheFolder());
    window_ = new OcrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    overlay_ = new CaptureOverlay(window_);
    overlay_->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_));
    frame_ = Find(overlay_, "外框");
    inner_ = Find(overlay_, "外框1");
    canvas_ = Find(overlay_, "区域画板");
    // Every test dereferences these three, so SetUp stops here if any of them is missing.
    ASSERT_TRUE(frame_ && inner_ && canvas_);
  }
  // A capture or Escape deletes the overlay, and the tests wait for the QPointer to go null.
  // Deleting the null data() is then a no-op, and this deletes only what is still alive.
  void TearDown() override {
    delete overlay_.data();
    delete window_.data();
  }
  // Through the window system, so that presses reach the child under the
  // pointer and a drag stays with the widget it began on, as on a screen.
  QWindow* Screen() const { return overlay_->windowHandle(); }
  // The press and the release bracket two moves, the midpoint and then the end. That way the
  // overlay sees the pointer travel with the button held, and not only a press and a release.
  // Points are in the overlay's logical coordinates.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(Screen(), Qt::LeftButton, {}, from);
    QTest::mouseMove(Screen(), (from + to) / 2);
    QTest::mouseMove(Screen(), to);
    QTest::mouseRelease(Screen(), Qt::LeftButton, {}, to);
  }
  void DoubleClick(QPoint at) { QTest::mouseDClick(Screen(), Qt::LeftButton, {}, at); }
  // Gives a null image when the file is absent or cannot be read as BMP.
  QImage Saved() const {
    const QString path = QString::fromStdString(ombrix::CachePath("图片/1.bmp"));
    return QImage(path, "BMP");
  }
  // Each of x, y, width and height is scaled by the snapshot's ratio and rounded. At ratio 2, (10,
  // 10, 40, 30) becomes (20, 20, 80, 60). The part is set to RGB32 at ratio 1 so that it compares
  // pixel for pixel with grabbed images and with images read back from disk.
  QImage Expected(QRect inside) const {
    const QImage& snapshot = ombrix::ocrState().screenSnapshot;
    const double ratio = snapshot.devicePixelRatio();
    const QRect pixels(std::lround(inside.x() * ratio), std::lround(inside.y() * ratio),
                       std::lround(inside.width() * ratio), std::lround(inside.height() * ratio));
    QImage part = snapshot.copy(pixels).convertToFormat(QImage::Format_RGB32);
    part.setDevicePixelRatio(1.0);
    return part;
  }

  // Records message boxes instead of showing them, so tests can check which messages were raised.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QPointer<OcrWindow> window_;
  QPointer<CaptureOverlay> overlay_;
  QWidget* frame_ = nullptr;
  QWidget* inner_ = nullptr;
  QWidget* canvas_ = nullptr;
};

TEST_F(OverlayTest, CoversThePrimaryScreenWithTheSnapshotAndItsOwnArrow) {
  // The scaled run must really run scaled, or it proves nothing more.
  const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? 2.0 : 1.0;
  // The ratio is 2 only if Qt honoured QT_SCALE_FACTOR.
  EXPECT_EQ(overlay_->devicePixelRatio(), scale);
  EXPECT_EQ(overlay_->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_TRUE(overlay_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(frame_->isHidden());
  EXPECT_EQ(inner_->parentWidget(), frame_);
  EXPECT_EQ(canvas_->parentWidget(), inner_);
  // The overlay and the canvas, which covers most of the overlay once a frame is drawn, must both
  // carry the same 32 by 32 bitmap cursor with its hot spot at the top left.
  for (QWidget* w : {static_cast<QWidget*>(overlay_.data()), canvas_}) {
    EXPECT_EQ(w->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(w->cursor().hotSpot(), QPoint(0, 0));
    EXPECT_EQ(w->cursor().pixmap().size(), QSize(32, 32));
  }
  const QImage arrow = ombrix::ArrowCursorPicture().toImage();
  EXPECT_EQ(qAlpha(arrow.pixel(0, 0)), 255) << "the tip is the hot spot";
  EXPECT_EQ(arrow.pixel(0, 0), qRgb(0, 0, 0));
  // The top-right corner of the picture is fully transparent.
  EXPECT_EQ(qAlpha(arrow.pixel(31, 0)), 0);
  // What the user sees is the snapshot, pixel for pixel.
  const QImage seen =
      overlay_->grab(QRect(10, 10, 40, 30)).toImage().convertToFormat(QImage::Format_RGB32);
  // At ratio 2, grabbing 40 by 30 logical pixels yields 80 by 60 device pixels, which is the same
  // size Expected() computes.
  QImage expected = Expected(QRect(10, 10, 40, 30));
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
}

TEST_F(OverlayTest, DragDrawsARedRingAroundAnInsideAlignedWithTheScreen) {
  // Dragging from (100, 80) to (160, 120) gives a frame at the press point, sized by the
  // difference, 60 by 40. The widget inside is inset by one pixel on each side, 58 by 38 at (1,
  // 1). The selection is that inside area in overlay coordinates, (101, 81, 58, 38).
  Drag({100, 80}, {160, 120});
  // Release clears the dragging flag, while the press point stays recorded as the origin.
  EXPECT_FALSE(ombrix::ocrState().dragging);
  EXPECT_EQ(ombrix::ocrState().dragOrigin, QPoint(100, 80));
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_EQ(frame_->geometry(), QRect(100, 80, 60, 40));
  EXPECT_EQ(inner_->geometry(), QRect(1, 1, 58, 38));
  // The canvas is shifted back by the frame's position plus the one-pixel inset, so its point
  // (101, 81) sits at the inner widget's top left. The snapshot under the frame therefore lines up
  // with the screen.
  EXPECT_EQ(canvas_->pos(), QPoint(-101, -81));
  EXPECT_EQ(overlay_->Selection(), QRect(101, 81, 58, 38));

  // On screen: a one-pixel red ring, and inside it the snapshot unshifted.
  const QImage seen =
      overlay_->grab(QRect(100, 80, 60, 40)).toImage().convertToFormat(QImage::Format_RGB32);
  // The grab is in device pixels, so at ratio 2 it is 120 by 80, and its corners (0, 0) and
  // bottom-right are ring pixels. A point 10 logical pixels inside must match the snapshot at that
  // point plus the frame's offset of (100, 80), scaled.
  const double ratio = seen.devicePixelRatio();
  EXPECT_EQ(seen.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(seen.pixel(seen.width() - 1, seen.height() - 1), qRgb(255, 0, 0));
  const QPoint inside(std::lround(10 * ratio), std::lround(10 * ratio));
  const QImage& snapshot = ombrix::ocrState().screenSnapshot;
  EXPECT_EQ(seen.pixel(inside),
            snapshot.pixel(inside + QPoint(std::lround(100 * ratio), std::lround(80 * ratio))));
}

TEST_F(OverlayTest, DraggingLeftOrUpLeavesNoAreaAndPressingInsideDoesNothing) {
  Drag({100, 80}, {90, 70});
  // A drag up and to the left is not turned around: the frame keeps no size at all.
  EXPECT_EQ(frame_->size(), QSize(0, 0));
  EXPECT_TRUE(overlay_->Selection().isEmpty());

  Drag({100, 80}, {103, 83});  // the smallest frame with an inside: one pixel
  EXPECT_EQ(overlay_->Selection(), QRect(101, 81, 1, 1));

  Drag({200, 150}, {260, 200});
  // (230, 170) lies inside the frame from (200, 150) to (260, 200), so this press starts no new
  // outline and the first frame stays 60 by 50.
  Drag({230, 170}, {240, 190});
  EXPECT_EQ(frame_->geometry(), QRect(200, 150, 60, 50));
  EXPECT_FALSE(ombrix::ocrState().dragging);
}

TEST_F(OverlayTest, DoubleClickSavesExactlyTheInsideAndHandsItOver) {
  // The window is minimised first so the test can check that a capture brings it back.
  window_->showMinimized();
  Drag({37, 21}, {137, 92});
  const QRect inside = overlay_->Selection();
  // The frame runs from (37, 21) to (137, 92), so it is 100 by 71, and the inside is inset by one
  // pixel to 98 by 69.
  ASSERT_EQ(inside, QRect(38, 22, 98, 69));
  DoubleClick(inside.center());
  // A double click inside ends the capture, and the overlay deletes itself, which the QPointer
  // shows by going null.
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));

  const std::string bytes = ReadFile(ombrix::CachePath("图片/1.bmp"));
  // This guards the header reads at offsets 0 and 28 below.
  ASSERT_GT(bytes.size(), 54u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24) << "24 bits per pixel";
  const QImage saved = Saved().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved.size(), Expected(inside).size());
  EXPECT_TRUE(saved == Expected(inside)) << "the inside, never the outline";
  // captureReady is 2 after a taken capture. The Escape test expects 0 when nothing is taken.
  EXPECT_EQ(ombrix::ocrState().captureReady, 2);
  EXPECT_FALSE(window_->isMinimized());
  // The window's picture label has received the capture.
  EXPECT_FALSE(Find<QLabel>(window_, "图片框1")->pixmap().isNull());
}

TEST_F(OverlayTest, SecondCaptureOverwritesTheFirst) {
  Drag({10, 10}, {50, 40});
  DoubleClick(overlay_->Selection().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
  const QImage first = Saved();

  // The first capture deleted the overlay, so a fresh one is opened. Its capture goes to the same
  // 1.bmp.
  overlay_ = new CaptureOverlay(window_);
  overlay_->Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_));
  Drag({120, 90}, {150, 140});
  const QRect inside = overlay_->Selection();
  DoubleClick(inside.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
  EXPECT_NE(Saved(), first);
  EXPECT_TRUE(Saved().convertToFormat(QImage::Format_RGB32) == Expected(inside));
}

// A capture may show anything that was on the screen: it is the user's
// alone, also when an older capture was left open to others.
TEST_F(OverlayTest, TheCaptureIsTheUsersAlone) {
  namespace fs = std::filesystem;
  // With umask 022, anything made with default permissions would end up 0755 or 0644. The folder
  // and the empty file are created that open beforehand, so the capture must tighten permissions
  // that already exist, not merely create tight ones.
  const mode_t mask = ::umask(022);
  const std::string folder = ombrix::CachePath("图片");
  const std::string file = ombrix::CachePath("图片/1.bmp");
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  ASSERT_TRUE(QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly));
  fs::permissions(file, fs::perms(0644));
  Drag({10, 10}, {50, 40});
  const QRect inside = overlay_->Selection();
  DoubleClick(inside.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
  // owner_all is 0700, and the file must end 0600, whatever the umask and the earlier permissions.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(Saved().convertToFormat(QImage::Format_RGB32) == Expected(inside));
  ::umask(mask);
}

TEST_F(OverlayTest, EscapeLeavesWithoutACaptureAndBringsTheWindowBack) {
  window_->showMinimized();
  Drag({100, 80}, {160, 120});
  // The key goes through the window system, like the mouse in Drag().
  QTest::keyClick(Screen(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
  // Escape takes no capture, writes no file and still restores the window.
  EXPECT_EQ(ombrix::ocrState().captureReady, 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ombrix::CachePath("图片/1.bmp"))));
  EXPECT_FALSE(window_->isMinimized());
}

// The keyboard alone: Enter takes what is outlined, or with nothing outlined
// the whole screen.
TEST_F(OverlayTest, EnterCapturesTheOutlineOrElseTheWholeScreen) {
  // The first round outlines and presses Enter, which deletes the overlay, so the second round
  // opens a new one. With nothing outlined, the overlay's whole rect in logical coordinates maps
  // through Expected() to the whole snapshot.
  for (const bool outlined : {true, false}) {
    SCOPED_TRACE(outlined ? "outlined" : "nothing outlined");
    if (!overlay_) {
      overlay_ = new CaptureOverlay(window_);
      overlay_->Open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_));
    }
    if (outlined) Drag({40, 30}, {90, 70});
    const QRect inside = outlined ? overlay_->Selection() : overlay_->rect();
    ASSERT_FALSE(inside.isEmpty());
    QTest::keyClick(Screen(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
    EXPECT_EQ(ombrix::ocrState().captureReady, 2);
    EXPECT_TRUE(Saved().convertToFormat(QImage::Format_RGB32) == Expected(inside));
  }
}

TEST_F(OverlayTest, ACaptureWhoseFileCannotBeWrittenIsRecognisedFromMemory) {
  // The loopback server answers every request with one recognised word, "A".
  ombrix::testkit::LoopbackServer service;
  service.OnRequest([](const ombrix::testkit::ReceivedRequest&) {
    return ombrix::testkit::Reply::Status(200, R"({"msg":"success","data":[{"words":"A"}]})");
  });
  // Setting OcrServiceUrl sends recognition to the loopback server, as the request count below
  // confirms.
  setenv("OcrServiceUrl", service.Url("/aidemo").c_str(), 1);
  // A folder where the file would go: the write fails, as in a read-only place.
  std::filesystem::create_directories(ombrix::CachePath("图片/1.bmp"));
  // The capture button leaves this timer running at 10 ms, as the last test in this file checks.
  // Here the overlay is opened directly, so the test starts the timer as the button would.
  auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(timer, nullptr);
  timer->start(10);

  Drag({37, 21}, {137, 92});
  const QRect inside = overlay_->Selection();
  DoubleClick(inside.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
  auto* result = Find<QPlainTextEdit>(window_, "编辑框3");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.RequestCount() == 1 && !window_->Recognising(); }, 30000));
  unsetenv("OcrServiceUrl");

  EXPECT_EQ(result->toPlainText(), QStringLiteral("A"));
  // A file that cannot be written raises no message box.
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("message")).empty());
  // The body is form-encoded, and the image field is a PNG data URL. If no '&' follows, find gives
  // npos and substr takes the rest of the body. The field is percent-decoded, then base64-decoded,
  // then decoded as an image.
  const std::string prefix = "type=webimage&image=data:image/png;base64,";
  const std::string body = service.Request(0).body;
  ASSERT_EQ(body.compare(0, prefix.size(), prefix), 0);
  const std::string field =
      body.substr(prefix.size(), body.find('&', prefix.size()) - prefix.size());
  const QImage sent = ombrix::testkit::Decoded(
      ombrix::testkit::Base64Decoded(ombrix::testkit::PercentDecoded(field)));
  EXPECT_EQ(sent.size(), Expected(inside).size()) << "the captured region, from memory";
}

// 缓存/图片 planted by someone else (the run folder may be open to others) is
// never written into: the capture is recognised from memory all the same,
// and the window says why it was not kept.
TEST_F(OverlayTest, ACacheFolderThatIsNotTheUsersOwnIsNeverWrittenInto) {
  namespace fs = std::filesystem;
  // Made open to everyone, so the capture could write there if it followed a link. The checks
  // below would then find the folder non-empty.
  ombrix::testkit::TempFolder elsewhere{"ombrix-planted"};
  const fs::path outside = elsewhere.Make("theirs", 0777);
  const fs::path cache = ombrix::CacheFolder();
  const fs::path pictures = cache / "图片";
  // There are four plants: the pictures folder as a link, the cache folder itself as a link, a
  // pictures folder anyone may write in, and a pictures folder owned by another user.
  enum Plant { kLinkedPictures, kLinkedCache, kOpenPictures, kOthersPictures };
  struct Case {
    const char* what;
    Plant plant;
    const char* reason;
  };
  const Case cases[] = {
      {"缓存/图片 a link to another's folder", kLinkedPictures,
       "缓存/图片 不是文件夹（可能是指向别处的链接）"},
      {"缓存 a link to another's folder", kLinkedCache, "缓存 不是文件夹（可能是指向别处的链接）"},
      {"缓存/图片 anyone may write in", kOpenPictures, "缓存/图片 其他用户也可以写入"},
      {"缓存/图片 another user's", kOthersPictures, "缓存/图片 属于其他用户"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plant == kOthersPictures && ::geteuid() != 0) continue;  // only root gives one away
    // Each case starts from nothing, with the outside folder emptied and reopened to everyone.
    fs::remove_all(cache);
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms(0777));
    if (c.plant == kLinkedCache) {
      fs::create_directory_symlink(outside, cache);
    } else {
      fs::create_directories(cache);
      // The cache folder is the user's own, at 0700, so only the pictures folder is at fault in
      // these cases.
      fs::permissions(cache, fs::perms(0700));
      if (c.plant == kLinkedPictures) {
        fs::create_directory_symlink(outside, pictures);
      } else {
        fs::create_directories(pictures);
        fs::permissions(pictures, fs::perms(0777));
        // Gives the folder to another user and group. The case stops if chown fails.
        if (c.plant == kOthersPictures) ASSERT_EQ(::chown(pictures.c_str(), 65534, 65534), 0);
      }
    }
    // Cleared so that a reason left by the previous case cannot match this one.
    ombrix::ocrState().captureNotSaved.clear();
    if (!overlay_) {
      overlay_ = new CaptureOverlay(window_);
      overlay_->Open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_));
    }
    Drag({20, 20}, {70, 60});
    DoubleClick(overlay_->Selection().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay_.isNull(); }, 2000));
    EXPECT_EQ(ombrix::ocrState().captureReady, 2) << "recognised from memory";
    // The message is a fixed prefix followed by the reason for the case.
    EXPECT_EQ(ombrix::ocrState().captureNotSaved,
              std::string("截图没有存入 缓存/图片/1.bmp：") + c.reason);
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written where the link leads";
    if (c.plant == kOpenPictures || c.plant == kOthersPictures) {
      EXPECT_TRUE(fs::is_empty(pictures)) << "nothing written in the planted folder";
    }
    // Reset so the next case's check sees only its own capture.
    ombrix::ocrState().captureReady = 0;
  }
  fs::remove_all(cache);
}

TEST_F(OverlayTest, TheStatusLineSaysWhenACaptureCouldNotBeKept) {
  ombrix::testkit::LoopbackServer service;
  service.OnRequest([](const ombrix::testkit::ReceivedRequest&) {
    return ombrix::testkit::Reply::Status(200, R"({"msg":"success","data":[{"words":"A"}]})");
  });
  setenv("OcrServiceUrl", service.Url("/aidemo").c_str(), 1);
  std::filesystem::create_directories(ombrix::CachePath("图片"));
  // A pictures folder open to everyone, as in the third case above, so the capture is recognised
  // but not kept.
  std::filesystem::permissions(ombrix::CachePath("图片"), std::filesystem::perms(0777));
  auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟1"));
  timer->start(10);
  Drag({37, 21}, {137, 92});
  DoubleClick(overlay_->Selection().center());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.RequestCount() == 1 && !window_->Recognising(); }, 30000));
  unsetenv("OcrServiceUrl");
  // One status message joins the completion, the reason the capture was not kept, and the note
  // about the clipboard.
  EXPECT_EQ(Find<QStatusBar>(window_, "状态条1")->currentMessage(),
            QStringLiteral("识别图片完成！截图没有存入 缓存/图片/1.bmp：缓存/图片 "
                           "其他用户也可以写入；文字已复制到剪贴板"));
}

// A kill at any moment of writing 缓存/图片/1.bmp leaves the old capture or
// the new one, whole; what a killed write left beside it goes at the next.
TEST(CaptureFile, AKillLeavesTheOldCaptureOrTheNewOneWholeAndNothingOfOurs) {
  // The file write does not involve the screen, so the scaled run skips it.
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) GTEST_SKIP() << "the same at any scale";
  namespace fs = std::filesystem;
  using ombrix::CaptureStep;
  fs::remove_all(ombrix::CacheFolder());
  std::string problem;
  // Gives a folder descriptor, or a negative value with the problem filled in. The descriptor is
  // closed at the end of the test.
  const int folder = ombrix::OpenCacheFolder("图片", &problem);
  ASSERT_GE(folder, 0) << problem;
  const fs::path file = ombrix::CachePath("图片/1.bmp");
  // Captures of 750 KB, each telling apart from the others.
  const auto capture = [](int seed) {
    // 640 by 400 pixels at 3 bytes each is 768,000 bytes, which is 750 KB. The seeds give fills of
    // (40, 225, 70), (80, 195, 140) and (120, 165, 210), so the three captures differ.
    QImage picture(640, 400, QImage::Format_RGB888);
    picture.fill(QColor(seed * 40, 255 - seed * 30, seed * 70 % 256));
    return ombrix::testkit::Encoded(picture, "bmp");
  };
  const std::string older = capture(1), newer = capture(2), later = capture(3);
  // A kill either comes from the write itself, through its step callback, or from the parent after
  // a delay.
  struct Moment {
    const char* what;
    int step;     // the write's own step (CaptureStep), or -1
    int afterUs;  // else: killed this long after it began
    int expect;   // 1 the older capture, 2 the newer, 0 either
  };
  // A kill at any step before the rename leaves the older capture, and a kill after it leaves the
  // newer one. Timed kills may land anywhere, so either capture is accepted.
  const Moment moments[] = {
      {"part file made", static_cast<int>(CaptureStep::kPartMade), 0, 1},
      {"half written", static_cast<int>(CaptureStep::kHalfWritten), 0, 1},
      {"written, not renamed", static_cast<int>(CaptureStep::kWritten), 0, 1},
      {"renamed", static_cast<int>(CaptureStep::kRenamed), 0, 2},
      {"at once", -1, 0, 0},
      {"after 0.3 ms", -1, 300, 0},
      {"after 1 ms", -1, 1000, 0},
      {"after 3 ms", -1, 3000, 0},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    // Each moment starts with the older capture in place, written by the test process.
    ASSERT_TRUE(ombrix::WriteCaptureFile(folder, older, problem)) << problem;
    // The write runs in a child process so that SIGKILL ends a whole process mid-write without
    // ending the test. _exit then skips the exit handlers that test and library teardown would
    // otherwise run inside the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string ignored;
      // The callback is called at each step of the write and kills the child at the chosen one.
      ombrix::WriteCaptureFile(folder, newer, ignored, [&m](CaptureStep step) {
        if (static_cast<int>(step) == m.step) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    if (m.step < 0) {
      if (m.afterUs > 0) ::usleep(static_cast<useconds_t>(m.afterUs));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // For a step kill, death by signal shows the chosen step was actually reached.
    if (m.step >= 0) EXPECT_TRUE(WIFSIGNALED(status));
    const std::string now = ReadFile(file);
    if (m.expect == 1) EXPECT_TRUE(now == older) << now.size() << " bytes";
    if (m.expect == 2) EXPECT_TRUE(now == newer) << now.size() << " bytes";
    if (m.expect == 0) EXPECT_TRUE(now == older || now == newer) << now.size() << " bytes";
    // The file stays 0600 whether the old capture or the new one is left.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // At most the killed write's part file beside it, until the next write.
    int others = 0;
    // Anything beside 1.bmp must be a part file of it, and there may be at most one.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path() == file) continue;
      ++others;
      EXPECT_TRUE(ombrix::IsPartFileOf(entry.path().filename().string(), "1.bmp")) << entry.path();
    }
    EXPECT_LE(others, 1);
    // The next write must clear any part file left by the killed one, leaving only 1.bmp.
    ASSERT_TRUE(ombrix::WriteCaptureFile(folder, later, problem)) << problem;
    EXPECT_TRUE(ReadFile(file) == later);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1.bmp"}) << "no leftover of ours";
  }
  ::close(folder);
}

// The rect is scaled by the ratio of the device size to the logical size, then clipped. At ratio
// 2, (10, 20, 30, 40) doubles. At ratio 1.5, (1, 1, 1, 1) spans device 1.5 to 3.0, and the answer
// is the single pixel at 2. A rect running past 800 by 600 is cut to 10 by 10, and a zero width
// gives an empty rect.
TEST(DeviceRect, ScalesAndClipsToThePicture) {
  struct Case {
    QRect logical;
    QSize logicalSize, deviceSize;
    QRect device;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, {800, 600}, {800, 600}, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, {400, 300}, {800, 600}, {20, 40, 60, 80}},
      {{1, 1, 1, 1}, {800, 600}, {1200, 900}, {2, 2, 1, 1}},  // 1.5: the pixels it covers
      {{790, 590, 30, 30}, {800, 600}, {800, 600}, {790, 590, 10, 10}},
      {{10, 10, 0, 5}, {800, 600}, {800, 600}, {}},
  };
  for (const Case& c : cases) {
    // The x coordinate identifies the failing case.
    EXPECT_EQ(ombrix::DeviceRect(c.logical, c.logicalSize, c.deviceSize), c.device)
        << c.logical.x();
  }
}

// In the second round the interval is set to 1000 first, to show that the click sets it back to
// 10.
TEST(CaptureButton, MinimisesGrabsTheScreenAndOpensTheOverlay) {
  ombrix::testkit::ScopedRecordingPrompts prompts;
  ombrix::ocrState() = ombrix::OcrState{};
  QPointer<OcrWindow> window = new OcrWindow;
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* timer = window->findChild<QTimer*>(QStringLiteral("时钟1"));
  for (int round = 0; round < 2; ++round) {
    if (round == 1) timer->setInterval(1000);
    QTest::mouseClick(Find<QPushButton>(window, "按钮2"), Qt::LeftButton);
    EXPECT_TRUE(window->isMinimized());
    CaptureOverlay* overlay = nullptr;
    // Waits up to 3 s for a visible overlay among the top-level widgets.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          overlay = nullptr;
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* o = qobject_cast<CaptureOverlay*>(w); o && o->isVisible()) overlay = o;
          return overlay != nullptr;
        },
        3000));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 10);
    QScreen* screen = QGuiApplication::primaryScreen();
    // The snapshot is in device pixels.
    EXPECT_EQ(ombrix::ocrState().screenSnapshot.size(),
              screen->geometry().size() * screen->devicePixelRatio());
    // What the recognisers are told: the screen's 96 dots per inch, times
    // its scale in the scaled run.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? 2.0 : 1.0;
    EXPECT_EQ(screen->logicalDotsPerInch(), 96);
    EXPECT_EQ(ombrix::ocrState().snapshotDotsPerInch, std::lround(96 * scale));
    // Escape closes the overlay, and the round ends once the window is restored.
    QTest::keyClick(overlay, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }, 2000));
  }
  // Neither round raised any prompt.
  EXPECT_TRUE(prompts->records.empty());
  delete window.data();
}

}  // namespace
