/*
 * Draws the capture overlay's arrow pointer into a transparent 32 x 32 image, with a black
 * one-pixel outline and a four-stop gradient fill, and turns it into a cursor whose hot spot is
 * the polygon's first point.
 */
#include "ocr/arrow_cursor.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

namespace ombrix {

QPixmap ArrowCursorPicture() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const QPolygon arrow({QPoint(0, 0), QPoint(0, 23), QPoint(6, 18), QPoint(10, 27), QPoint(14, 25),
                        QPoint(10, 16), QPoint(17, 16)});
  // The gradient runs diagonally from the tip to (14, 27), so its four colours spread along the
  // arrow's length.
  QLinearGradient fill(QPointF(0, 0), QPointF(14, 27));
  fill.setColorAt(0.0, QColor(255, 64, 64));
  fill.setColorAt(0.35, QColor(255, 210, 0));
  fill.setColorAt(0.65, QColor(40, 200, 90));
  fill.setColorAt(1.0, QColor(40, 110, 255));
  QPainter painter(&image);
  // Crisp edges: a cursor is drawn pixel for pixel.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(fill);
  painter.drawPolygon(arrow);
  painter.end();
  return QPixmap::fromImage(image);
}

QCursor ArrowCursor() { return QCursor(ArrowCursorPicture(), 0, 0); }

}  // namespace ombrix
