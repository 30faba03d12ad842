// Draws the two program icons as PNGs of the usual hicolor sizes. The shapes
// are those of ombrix.svg and wavmp3.svg beside this file.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cstdio>

namespace {

// Fills a rounded square inset 8 units on each side of the 256-unit canvas, then strokes the same
// outline with an 8-wide pen; the pen is cleared at the end so the shapes drawn after it get no
// outline.
void Frame(QPainter& p, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
  p.setPen(QPen(QColor(164, 185, 127), 8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
  p.setPen(Qt::NoPen);
}

void DrawOmbrix(QPainter& p) {
  Frame(p, QColor(0x7f, 0x9a, 0x4f));
  p.setBrush(Qt::white);
  // Corner radius 12 is half the 24-unit bar width, so each bar's ends are fully round.
  const QRectF bars[] = {{56, 104, 24, 48}, {96, 72, 24, 112}, {136, 56, 24, 144}, {176, 88, 24, 80}};
  for (const QRectF& bar : bars) p.drawRoundedRect(bar, 12, 12);
}

void DrawWavmp3(QPainter& p) {
  Frame(p, QColor(0x3f, 0x6f, 0x9f));
  p.setBrush(Qt::white);
  // A right-pointing arrow: the shaft spans 88 to 120 and the head spans 64 to 144.
  p.drawPolygon(QPolygonF({{56, 88}, {168, 88}, {168, 64}, {208, 104}, {168, 144}, {168, 120}, {56, 120}}));
  p.setBrush(QColor(0xdf, 0xe9, 0xcf));
  // A left-pointing arrow in a lighter fill, below the first.
  p.drawPolygon(QPolygonF({{200, 168}, {88, 168}, {88, 192}, {48, 152}, {88, 112}, {88, 136}, {200, 136}}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <output folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    for (const char* name : {"ombrix", "wavmp3"}) {
      QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // Every shape is laid out on a 256-unit grid, so this factor fits it to the image; for 16
      // pixels it is 0.0625.
      p.scale(size / 256.0, size / 256.0);
      if (QByteArray(name) == "ombrix") DrawOmbrix(p); else DrawWavmp3(p);
      // Painting has to end before the image is saved.
      p.end();
      // %2 appears twice, so size 48 gives out/48x48/ombrix.png; the save fails unless that folder
      // already exists.
      const QString path = QStringLiteral("%1/%2x%2/%3.png").arg(out).arg(size).arg(QString::fromLatin1(name));
      if (!image.save(path)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
        return 1;
      }
    }
  }
  return 0;
}
