#include "ocr/capture_overlay.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "ocr/arrow_cursor.h"
#include "ocr/capture_file.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"

namespace ombrix {

// The part of the snapshot inside the outline, painted at the place it has on
// screen; a double-click on it takes the capture.
class SelectionCanvas : public QWidget {
 public:
  SelectionCanvas(CaptureOverlay* overlay, QWidget* parent) : QWidget(parent), overlay_(overlay) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.drawPixmap(-mapTo(overlay_, QPoint(0, 0)), overlay_->snapshot_);
  }
  // A press inside the selection neither starts a new one nor reaches the overlay.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton) overlay_->Capture();
  }

 private:
  CaptureOverlay* overlay_;
};

QRect DeviceRect(const QRect& logical, QSize logicalSize, QSize deviceSize) {
  if (logical.isEmpty() || logicalSize.isEmpty()) return {};
  const double sx = static_cast<double>(deviceSize.width()) / logicalSize.width();
  const double sy = static_cast<double>(deviceSize.height()) / logicalSize.height();
  const int left = static_cast<int>(std::lround(logical.x() * sx));
  const int top = static_cast<int>(std::lround(logical.y() * sy));
  const int right = static_cast<int>(std::lround((logical.x() + logical.width()) * sx));
  const int bottom = static_cast<int>(std::lround((logical.y() + logical.height()) * sy));
  return QRect(left, top, right - left, bottom - top) & QRect(QPoint(0, 0), deviceSize);
}

CaptureOverlay::CaptureOverlay(OcrWindow* target)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      target_(target) {
  // Not a child of the image window: a window manager may hide the dependants
  // of a minimised window, and that window is minimised while this one shows.
  setObjectName(QStringLiteral("CaptureOverlay"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("截屏识别"));
  setAccessibleDescription(QStringLiteral(
      "拖出要识别的区域后双击它；回车识别框出的区域，没有框时识别整个屏幕；Esc 退出"));

  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
  setGeometry(area);
  snapshot_ = QPixmap::fromImage(ocrState().screenSnapshot);
  if (!snapshot_.isNull() && area.width() > 0) {
    // Pixel for pixel over the screen whatever its scale.
    snapshot_.setDevicePixelRatio(static_cast<double>(snapshot_.width()) / area.width());
  }

  frame_ = new QWidget(this);
  frame_->setObjectName(QStringLiteral("外框"));
  frame_->setGeometry(0, 0, 34, 33);
  frame_->setAutoFillBackground(true);
  QPalette red = frame_->palette();
  red.setColor(QPalette::Window, QColor(255, 0, 0));
  frame_->setPalette(red);
  frame_->hide();

  inner_ = new QWidget(frame_);
  inner_->setObjectName(QStringLiteral("外框1"));
  inner_->setGeometry(1, 1, 32, 31);
  inner_->setAutoFillBackground(true);
  QPalette white = inner_->palette();
  white.setColor(QPalette::Window, Qt::white);
  inner_->setPalette(white);

  canvas_ = new SelectionCanvas(this, inner_);
  canvas_->setObjectName(QStringLiteral("区域画板"));
  canvas_->setAccessibleName(QStringLiteral("屏幕截图"));
  canvas_->setGeometry(0, 0, area.width(), area.height());
  canvas_->setAttribute(Qt::WA_OpaquePaintEvent);

  const QCursor arrow = ArrowCursor();
  setCursor(arrow);
  canvas_->setCursor(arrow);
}

void CaptureOverlay::Open() {
  showFullScreen();
  raise();
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

QRect CaptureOverlay::Selection() const {
  if (frame_->isHidden()) return {};
  return QRect(frame_->pos() + inner_->pos(), inner_->size());
}

void CaptureOverlay::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setClipRect(event->rect());
  if (snapshot_.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
  } else {
    painter.drawPixmap(QPoint(0, 0), snapshot_);
  }
}

void CaptureOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  OcrState& state = ocrState();
  const QPoint at = event->position().toPoint();
  state.dragging = true;
  state.dragOrigin = at;
  frame_->setGeometry(at.x(), at.y(), 0, 0);
  frame_->show();
  inner_->move(1, 1);
  // Keeps the canvas's corner at the screen's corner, so the snapshot inside
  // the frame lines up with the snapshot around it.
  canvas_->move(-at.x() - 1, -at.y() - 1);
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* event) {
  FollowPointer(event->position().toPoint());
}

void CaptureOverlay::FollowPointer(QPoint at) {
  const OcrState& state = ocrState();
  if (!state.dragging) return;
  const QPoint origin = state.dragOrigin;
  // Left of or above the origin the frame has no area.
  const int width = std::max(0, at.x() - origin.x());
  const int height = std::max(0, at.y() - origin.y());
  frame_->show();
  frame_->setGeometry(origin.x(), origin.y(), width, height);
  inner_->setGeometry(1, 1, std::max(0, width - 2), std::max(0, height - 2));
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) ocrState().dragging = false;
}

void CaptureOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The keyboard's capture: the outlined region, or without one the whole
    // screen, which needs no pointer to choose.
    if (Selection().isEmpty()) {
      frame_->setGeometry(-1, -1, width() + 2, height() + 2);
      inner_->setGeometry(1, 1, width(), height());
      canvas_->move(0, 0);
      frame_->show();
    }
    Capture();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CaptureOverlay::Capture() {
  if (captured_) return;
  const QRect inside = Selection();
  const QImage& snapshot = ocrState().screenSnapshot;
  const QRect pixels = DeviceRect(inside, size(), snapshot.size());
  if (pixels.isEmpty()) return;
  captured_ = true;
  // The screen of the moment "截屏识别" was pressed, without the outline.
  QImage picture = snapshot.copy(pixels).convertToFormat(QImage::Format_RGB888);
  picture.setDevicePixelRatio(1.0);
  if (target_) target_->ShowPicture(picture);
  // The file is kept for the user; recognition reads the pixels held here,
  // so a capture whose file cannot be written loses nothing, and the image
  // window says why it was not kept.
  std::string problem;
  if (!SaveCaptureFile(picture, problem)) {
    ocrState().captureNotSaved = "截图没有存入 缓存/图片/1.bmp：" + problem;
  }
  OcrState& state = ocrState();
  state.dragging = false;
  state.capture = picture;
  state.captureReady = 2;
  if (target_) target_->RestoreAfterCapture();
  close();
}

void CaptureOverlay::closeEvent(QCloseEvent* event) {
  ocrState().dragging = false;
  // Leaving without a capture brings the image window back too.
  if (!captured_ && target_) target_->RestoreAfterCapture();
  event->accept();
}

}  // namespace ombrix
