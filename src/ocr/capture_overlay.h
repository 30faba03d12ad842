// The screen-region picker: a frameless window over the primary screen that
// shows the snapshot taken when the capture began, lets the user drag out a
// rectangle outlined in red, and on a double-click inside it saves that part
// of the snapshot as "缓存/图片/1.bmp" for the image window.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace ombrix {

class OcrWindow;

// The device pixels of the snapshot that a rectangle of overlay coordinates
// covers, when `logicalSize` of overlay shows `deviceSize` pixels of picture.
QRect DeviceRect(const QRect& logical, QSize logicalSize, QSize deviceSize);

class CaptureOverlay : public QWidget {
  Q_OBJECT
 public:
  // Shows ocrState().screenSnapshot; `target` gets the capture.
  explicit CaptureOverlay(OcrWindow* target);

  // Covers the primary screen and takes the keyboard.
  void Open();
  // The inside of the red outline, in overlay coordinates (empty when none).
  QRect Selection() const;
  // Saves the inside of the outline and hands it to the image window.
  void Capture();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class SelectionCanvas;
  void FollowPointer(QPoint at);

  QPointer<OcrWindow> target_;
  QPixmap snapshot_;
  QWidget* frame_ = nullptr;   // 外框: the red ring
  QWidget* inner_ = nullptr;   // 外框1: one pixel inside it
  QWidget* canvas_ = nullptr;  // 区域画板: the snapshot again, aligned with the screen
  bool captured_ = false;
};

}  // namespace ombrix
