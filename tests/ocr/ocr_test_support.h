// Pictures and files for the image-to-text tests.
#pragma once

#include <zlib.h>

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.h"

namespace ombrix::testkit {

// The project's CJK font, which every Chinese text on screen uses.
inline QFont CjkFont(int pixelSize) {
  QFont font(QStringLiteral("WenQuanYi Zen Hei"));
  font.setPixelSize(pixelSize);
  return font;
}

// Black lines of text on white, one under the other.
inline QImage TextPicture(const QStringList& lines, int pixelSize = 32, QSize size = {760, 0}) {
  const int lineHeight = pixelSize * 2;
  if (size.height() == 0) size.setHeight(lineHeight * (static_cast<int>(lines.size()) + 1));
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(CjkFont(pixelSize));
  painter.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(QPoint(pixelSize, lineHeight * (i + 1)), lines[i]);
  }
  return image;
}

inline std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.write(image);
  return bytes.toStdString();
}

inline QImage Decoded(std::string_view bytes) {
  return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

inline std::string PercentDecoded(std::string_view text) {
  return QByteArray::fromPercentEncoding(
             QByteArray(text.data(), static_cast<qsizetype>(text.size())))
      .toStdString();
}

inline std::string Base64Decoded(std::string_view text) {
  return QByteArray::fromBase64(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
      .toStdString();
}

// A picture with a few distinct colours and an edge, so that a wrong
// orientation, offset or palette shows.
inline QImage PatternPicture(QSize size = {61, 37}) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int band = (x / 8 + y / 5) % 4;
      const QRgb colours[] = {qRgb(200, 30, 30), qRgb(30, 160, 60), qRgb(20, 40, 220),
                              qRgb(250, 250, 240)};
      image.setPixel(x, y, colours[band]);
    }
  }
  return image;
}

// The same PNG without its pHYs chunk: Qt states 96 dpi in every PNG it
// writes, while most pictures state no resolution at all.
inline std::string WithoutStatedResolution(std::string_view png) {
  std::string out(png.substr(0, 8));
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto byte = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(png[i]));
    };
    const size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (png.substr(at + 4, 4) != "pHYs") out += png.substr(at, 12 + length);
    at += 12 + length;
  }
  return out;
}

// What `tesseract <path> - -l chi_sim+eng` prints: the program the embedded
// engine is measured against.
inline QString ProgramText(const QString& path,
                           const QString& languages = QStringLiteral("chi_sim+eng")) {
  QProcess program;
  program.start(QStringLiteral("tesseract"),
                {path, QStringLiteral("-"), QStringLiteral("-l"), languages});
  if (!program.waitForFinished(300000)) {
    program.kill();
    program.waitForFinished();
    return {};
  }
  return QString::fromUtf8(program.readAllStandardOutput());
}

// Two columns of 14-pixel text three characters apart, as a capture of a
// screen shows them.
inline QImage TwoColumns(const QStringList& left, const QStringList& right) {
  constexpr int kSize = 14;
  const int column = kSize * 11;
  QImage capture(2 * column + 3 * kSize + 20, kSize * 2 * (static_cast<int>(left.size()) + 1),
                 QImage::Format_RGB888);
  capture.fill(QColor(246, 246, 246));
  QPainter painter(&capture);
  painter.setFont(ombrix::testkit::CjkFont(kSize));
  painter.setPen(QColor(20, 20, 20));
  for (int i = 0; i < left.size(); ++i) {
    painter.drawText(10, 2 * kSize * (i + 1), left[i]);
    painter.drawText(10 + column + 3 * kSize, 2 * kSize * (i + 1), right[i]);
  }
  return capture;
}

// `pictures` as the frames of one animated GIF, or the pages of one TIFF
// (`to`: "gif", "tiff"), by ImageMagick's `convert`; "" when it fails.
inline std::string Frames(const std::vector<QImage>& pictures, const char* to) {
  QTemporaryDir folder;
  QStringList arguments;
  if (std::string_view(to) == "gif") arguments << QStringLiteral("-delay") << QStringLiteral("50");
  for (size_t i = 0; i < pictures.size(); ++i) {
    const QString name = folder.filePath(QStringLiteral("%1.png").arg(i));
    pictures[i].save(name);
    arguments << name;
  }
  const QString out = folder.filePath(QStringLiteral("out.") + QLatin1String(to));
  QProcess convert;
  convert.start(QStringLiteral("convert"), arguments << out);
  convert.waitForFinished(60000);
  return ReadFile(out.toStdString());
}

// An 8-bit grey PNG of `width` x `height`, white but for `stamp` (any
// format, taken as grey) placed at `at`, written row by row: pictures of
// hundreds of millions of pixels in a few hundred kilobytes, without ever
// holding one whole.
inline std::string StreamedGreyPng(int width, int height, const QImage& stamp = {},
                                   QPoint at = {}) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&be32](std::string_view type, std::string_view data) {
    std::string typed = std::string(type) + std::string(data);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(crc);
  };
  const QImage grey = stamp.isNull() ? QImage() : stamp.convertToFormat(QImage::Format_Grayscale8);
  std::string idat;
  z_stream z{};
  // Runs of one byte are all a blank picture holds: the quickest way to write them.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE);
  std::vector<unsigned char> row(static_cast<size_t>(width) + 1);
  std::vector<unsigned char> out(1 << 16);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0xFF);
    row[0] = 0;  // no filter
    if (!grey.isNull() && y >= at.y() && y < at.y() + grey.height()) {
      const uchar* line = grey.constScanLine(y - at.y());
      for (int x = 0; x < grey.width() && at.x() + x < width; ++x) row[1 + at.x() + x] = line[x];
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  const std::string header = be32(static_cast<std::uint32_t>(width)) +
                             be32(static_cast<std::uint32_t>(height)) +
                             std::string("\x08\0\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

// The most memory this process has held since the last MemoryPeakReset(),
// in megabytes (VmHWM); -1 where the system does not say.
inline void MemoryPeakReset() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline long MemoryPeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return -1;
}
inline long MemoryNowMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return -1;
}

}  // namespace ombrix::testkit
