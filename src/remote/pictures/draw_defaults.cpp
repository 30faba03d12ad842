// Draws the about window's two stand-in pictures, shown until the operators
// set their own (settings AboutRedPacketPicture and AboutSponsorPicture).
// Run once by hand; its outputs are kept next to this file:
//   draw_about_pictures <folder>
// Nothing here depends on fonts, so the pictures come out the same anywhere.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A square of code-like modules from a fixed seed, with the three corner marks
// of a scannable code, so the box reads as "a code goes here".
void DrawModules(QPainter& p, QRect area, quint32 seed, QColor ink) {
  const int cells = 25;
  const qreal cell = area.width() / qreal(cells);
  auto at = [&](int x, int y) {
    return QRectF(area.left() + x * cell, area.top() + y * cell, cell, cell);
  };
  auto finder = [&](int x0, int y0) {
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
        const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        if (ring || core) p.fillRect(at(x0 + x, y0 + y), ink);
      }
  };
  quint32 state = seed;
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      state = state * 1664525u + 1013904223u;
      const bool inFinder =
          (x < 8 && y < 8) || (x >= cells - 8 && y < 8) || (x < 8 && y >= cells - 8);
      if (!inFinder && (state >> 28) % 2) p.fillRect(at(x, y), ink);
    }
  finder(0, 0);
  finder(cells - 7, 0);
  finder(0, cells - 7);
}

QImage RedPacket() {
  QImage image(209, 199, QImage::Format_RGB32);
  image.fill(QColor(0xD8, 0x3A, 0x2E));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The flap of the envelope and its golden seal.
  QPainterPath flap;
  flap.moveTo(0, 0);
  flap.lineTo(209, 0);
  flap.lineTo(209, 40);
  flap.quadTo(104.5, 86, 0, 40);
  flap.closeSubpath();
  p.fillPath(flap, QColor(0xB8, 0x2B, 0x22));
  p.setBrush(QColor(0xF4, 0xC4, 0x30));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(104.5, 62), 17, 17);
  p.fillRect(QRect(50, 88, 109, 109), Qt::white);
  DrawModules(p, QRect(54, 92, 101, 101), 0x5EED01u, QColor(0x20, 0x20, 0x20));
  return image;
}

QImage Sponsor() {
  QImage image(212, 215, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1A, 0xAD, 0x19));
  p.drawRoundedRect(QRectF(0, 0, 212, 215), 16, 16);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(18, 18, 176, 179), 8, 8);
  DrawModules(p, QRect(31, 32, 150, 150), 0xC0FFEEu, QColor(0x1A, 0xAD, 0x19).darker(250));
  // A coin in the middle, where such codes carry their logo.
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(106, 107), 19, 19);
  p.setBrush(QColor(0xF4, 0xC4, 0x30));
  p.drawEllipse(QPointF(106, 107), 15, 15);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const bool ok = RedPacket().save(folder + QStringLiteral("/red_packet.jpg"), "JPEG", 90) &&
                  Sponsor().save(folder + QStringLiteral("/sponsor.png"), "PNG");
  return ok ? 0 : 1;
}
