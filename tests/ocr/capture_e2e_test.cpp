// A whole capture on a real X server: known Chinese and English text on
// screen, "截屏识别", a drag and a double-click made with xdotool, and the
// embedded engine reading the region.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "base/folders.h"
#include "ocr/capture_overlay.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr_test_support.h"
#include "recording_prompts.h"

namespace {

// Runs xdotool with `args` while this program keeps handling its events.
bool Xdotool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), args);
  if (!tool.waitForStarted(5000)) return false;
  // Polling with qWaitFor keeps this program's event loop turning, so the window and overlay can
  // react to the input xdotool sends while it runs.
  const bool ended = QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 10000);
  if (!ended) {
    // A tool still running after ten seconds is killed and reaped before returning false, so the
    // QProcess is not destroyed while its child is alive.
    tool.kill();
    tool.waitForFinished(2000);
    return false;
  }
  return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Splits a point into two separate arguments, x then y, in the form xdotool mousemove takes them.
QStringList Num(QPoint p) { return {QString::number(p.x()), QString::number(p.y())}; }

// Returns the first visible CaptureOverlay among the top-level widgets, or null if none is shown;
// the test waits on this both for the overlay to open and for it to close.
ombrix::CaptureOverlay* ShownOverlay() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* o = qobject_cast<ombrix::CaptureOverlay*>(w); o && o->isVisible()) return o;
  return nullptr;
}

TEST(CaptureEndToEnd, DraggedRegionIsSavedExactlyAndReadLocally) {
  // Grabbing the screen and receiving xdotool input both need a real X display, which the
  // offscreen platform lacks.
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  unsetenv("OcrServiceUrl");
  // The cache is emptied so that the capture read back from 图片/1.bmp is the one made by this run.
  std::filesystem::remove_all(ombrix::CacheFolder());
  // Prompts are recorded rather than shown; the records are checked after recognition.
  ombrix::testkit::ScopedRecordingPrompts prompts;

  const QStringList lines = {QStringLiteral("图片转文字测试 Hello World"),
                             QStringLiteral("识别中文和英文 OCR 2024")};
  QLabel text;
  text.setWindowFlag(Qt::FramelessWindowHint);
  text.setPixmap(QPixmap::fromImage(ombrix::testkit::TextPicture(lines, 30, {620, 180})));
  text.setGeometry(40, 560, 620, 180);
  text.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));

  ombrix::OcrWindow window;
  window.move(660, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(300);

  // What is on screen before the capture starts: the saved region must match it.
  QScreen* screen = QGuiApplication::primaryScreen();
  // Grabbed before the capture starts, so the comparison is with the pixels as they were before
  // the overlay covered the screen.
  const QImage before = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(before.isNull());

  auto* capture = window.findChild<QPushButton*>(QStringLiteral("按钮2"));
  ASSERT_TRUE(Xdotool(QStringList{QStringLiteral("mousemove")} +
                      Num(capture->mapToGlobal(capture->rect().center())) +
                      QStringList{QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() != nullptr; }, 5000));
  QTest::qWait(300);

  // The label spans (40,560) to (659,739), so the drag runs from (46,568) to (649,727).
  const QPoint from = text.geometry().topLeft() + QPoint(6, 8);
  const QPoint to = text.geometry().bottomRight() - QPoint(10, 12);
  ASSERT_TRUE(Xdotool(
      QStringList{QStringLiteral("mousemove")} + Num(from) +
      QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove")} +
      Num((from + to) / 2) + QStringList{QStringLiteral("mousemove")} + Num(to) +
      QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}));
  QTest::qWait(200);
  ombrix::CaptureOverlay* overlay = ShownOverlay();
  ASSERT_NE(overlay, nullptr);
  const QRect inside = overlay->Selection();
  // The selection is the inside of the drawn outline: one pixel in from the drag start and two in
  // from the drag end, e.g. (47,569) to (647,725) here.
  EXPECT_EQ(inside, QRect(from + QPoint(1, 1), to - QPoint(1, 1) - QPoint(1, 1)));

  // Two clicks 80 ms apart inside the selection make the double-click that confirms the capture;
  // the overlay then closes.
  ASSERT_TRUE(
      Xdotool(QStringList{QStringLiteral("mousemove")} + Num(inside.center()) +
              QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                          QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownOverlay() == nullptr; }, 5000));

  const QImage saved(QString::fromStdString(ombrix::CachePath("图片/1.bmp")), "BMP");
  ASSERT_FALSE(saved.isNull());
  const std::string header =
      ombrix::testkit::ReadFile(ombrix::CachePath("图片/1.bmp")).substr(0, 30);
  ASSERT_EQ(header.size(), 30u);
  EXPECT_EQ(header.substr(0, 2), "BM");
  // In a BMP file, offset 28 holds the low byte of the bits-per-pixel field.
  EXPECT_EQ(static_cast<unsigned char>(header[28]), 24) << "24 bits per pixel";
  // Both images are brought to RGB32 so that only the pixels are compared, not the storage format.
  EXPECT_TRUE(saved.convertToFormat(QImage::Format_RGB32) == before.copy(inside))
      << "the pixels inside the outline, as they were when the capture began";

  auto* result = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框3"));
  // Recognition runs after the overlay closes, so the test waits up to a minute for the busy flag
  // to clear and text to appear.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !window.Recognising() && !result->toPlainText().isEmpty(); }, 60000));
  EXPECT_EQ(result->toPlainText(), lines.join(QLatin1Char('\n')));
  // No message; the lines went to the clipboard too, as they do by default.
  ASSERT_EQ(prompts->records.size(), 1u);
  EXPECT_EQ(prompts->records[0].kind, QStringLiteral("clipboard"));
  EXPECT_EQ(prompts->records[0].text, lines.join(QLatin1Char('\n')));
  EXPECT_FALSE(window.isMinimized());
  window.close();
}

}  // namespace
