// Pictures and files for the image-to-text tests.
#pragma once

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace ombrix::testkit
