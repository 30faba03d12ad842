// PNG and JPEG read row by row through their own libraries, reduced on the
// way when asked: every block of `factor` x `factor` pixels is averaged into
// one while the rows go by, so a picture far larger than what is kept never
// lies in memory whole (a 20000 x 20000 PNG decoded at once takes 1.6 GB).
// Reading rows also tells how much of a damaged file could be read.
// Safe to call from any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <string>
#include <string_view>

namespace ombrix {

enum class RowFormat { kNone, kPng, kJpeg };

// The format (PNG or JPEG, by their signatures) and the size the header
// states; kNone for anything else, an empty size when the header cannot be read.
struct RowHeader {
  RowFormat format = RowFormat::kNone;
  QSize size;
  bool progressive = false;  // a progressive JPEG, which its library holds whole while it reads it
};
RowHeader ReadRowHeader(std::string_view bytes);

struct RowPicture {
  // Grayscale8 for grey pictures, RGB888 otherwise; transparent parts over
  // white. Null with `problem` set when nothing could be read.
  QImage image;
  // Part of the file is missing or broken: `image` holds what could be read
  // and white where nothing could.
  bool damaged = false;
  // The frames of an animated PNG (acTL); only the picture shown by
  // readers that do not animate is read.
  int frames = 1;
  std::string problem;  // "not a picture" or "too large" (picture_reader.h's words)
};

// The most memory the JPEG library may take for one picture (a progressive
// JPEG keeps all its coefficients, about 3 bytes a pixel): larger is refused.
inline constexpr long kMostJpegLibraryBytes = 256L << 20;

// Decodes `bytes` (PNG or JPEG) reduced by `factor` (1: as it is): the
// result is ceil(width / factor) x ceil(height / factor).
RowPicture DecodeRows(std::string_view bytes, int factor);

}  // namespace ombrix
