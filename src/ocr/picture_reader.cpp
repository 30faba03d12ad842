#include "ocr/picture_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/regular_file.h"
#include "ocr/row_decoder.h"
#include "text/text.h"

namespace ombrix {

namespace {

unsigned Byte(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }

std::uint32_t Be32(std::string_view b, size_t at) {
  return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}
std::uint32_t Be16(std::string_view b, size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
std::uint32_t Le32(std::string_view b, size_t at) {
  return Byte(b, at) | Byte(b, at + 1) << 8 | Byte(b, at + 2) << 16 | Byte(b, at + 3) << 24;
}
std::uint32_t Le16(std::string_view b, size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }

int FromPerMetre(double perMetre) { return static_cast<int>(std::lround(perMetre * 0.0254)); }

// The pHYs chunk comes before the image data or not at all.
int PngResolution(std::string_view b) {
  size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t length = Be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "pHYs") {
      if (length < 9 || at + 8 + 9 > b.size()) return 0;
      const bool metres = Byte(b, at + 16) == 1;  // otherwise an aspect ratio only
      return metres ? FromPerMetre(Be32(b, at + 12)) : 0;
    }
    if (type == "IDAT" || type == "IEND") return 0;
    if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return 0;
    at += 12 + static_cast<size_t>(length);
  }
  return 0;
}

// The JFIF header's density, the only resolution a JPEG decoder reports.
int JpegResolution(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (Byte(b, at) != 0xFF) return 0;
    const unsigned marker = Byte(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;  // image data: no header follows
    const std::uint32_t length = Be16(b, at + 2);
    if (marker == 0xE0 && length >= 14 && at + 16 <= b.size() &&
        b.substr(at + 4, 5) == std::string_view("JFIF\0", 5)) {
      const unsigned units = Byte(b, at + 11);
      const std::uint32_t density = Be16(b, at + 14);
      if (units == 1) return static_cast<int>(density);
      if (units == 2) return static_cast<int>(std::lround(density * 2.54));
      return 0;
    }
    at += 2 + length;
  }
  return 0;
}

int BmpResolution(std::string_view b) {
  if (b.size() < 46 || Le32(b, 14) < 40) return 0;  // the oldest header has no resolution
  const auto perMetre = static_cast<std::int32_t>(Le32(b, 42));
  return perMetre > 0 ? FromPerMetre(perMetre) : 0;
}

// YResolution and ResolutionUnit of the first directory.
int TiffResolution(std::string_view b) {
  if (b.size() < 8) return 0;
  const bool little = b[0] == 'I';
  auto u16 = [&](size_t at) { return little ? Le16(b, at) : Be16(b, at); };
  auto u32 = [&](size_t at) { return little ? Le32(b, at) : Be32(b, at); };
  const size_t directory = u32(4);
  if (directory > b.size() || b.size() - directory < 2) return 0;
  const size_t entries = u16(directory);
  double resolution = 0;
  unsigned unit = 2;  // inches unless the file says otherwise
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = directory + 2 + 12 * i;
    if (at + 12 > b.size()) break;
    const unsigned tag = u16(at);
    const unsigned type = u16(at + 2);
    if (tag == 283 && type == 5) {  // YResolution, a fraction stored elsewhere
      const size_t value = u32(at + 8);
      if (value > b.size() || b.size() - value < 8) return 0;
      const std::uint32_t denominator = u32(value + 4);
      if (denominator != 0) resolution = static_cast<double>(u32(value)) / denominator;
    } else if (tag == 296 && type == 3) {
      unit = u16(at + 8);
    }
  }
  if (unit == 3)
    resolution *= 2.54;
  else if (unit != 2)
    return 0;  // no absolute unit: an aspect ratio only
  return resolution > 0 && resolution < INT_MAX ? static_cast<int>(std::lround(resolution)) : 0;
}

}  // namespace

int StatedResolution(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    return PngResolution(b);
  }
  if (b.size() >= 3 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8 && Byte(b, 2) == 0xFF) {
    return JpegResolution(b);
  }
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return BmpResolution(b);
  if (b.size() >= 4 && (b.substr(0, 4) == std::string_view("II*\0", 4) ||
                        b.substr(0, 4) == std::string_view("MM\0*", 4))) {
    return TiffResolution(b);
  }
  return 0;
}

bool FitsEngines(QSize size) {
  return size.width() > 0 && size.height() > 0 && size.width() <= kEngineLongestSide &&
         size.height() <= kEngineLongestSide &&
         static_cast<double>(size.width()) * size.height() <= kEngineMostPixels;
}

QSize EngineSize(QSize size) {
  if (size.width() <= 0 || size.height() <= 0 || FitsEngines(size)) return size;
  const double w = size.width();
  const double h = size.height();
  double scale = std::min({1.0, kEngineLongestSide / w, kEngineLongestSide / h,
                           std::sqrt(kEngineMostPixels / (w * h))});
  // Rounding must not take it back over the limits.
  for (;; scale *= 0.999) {
    const QSize fitted(std::max(1, static_cast<int>(std::floor(w * scale))),
                       std::max(1, static_cast<int>(std::floor(h * scale))));
    if (FitsEngines(fitted)) return fitted;
  }
}

int ReductionFactor(QSize size) {
  if (size.width() <= 0 || size.height() <= 0) return 1;
  const auto reduced = [&size](int f) {
    return QSize((size.width() + f - 1) / f, (size.height() + f - 1) / f);
  };
  const double w = size.width();
  const double h = size.height();
  int factor = std::max(
      1, static_cast<int>(std::floor(std::max({w / kEngineLongestSide, h / kEngineLongestSide,
                                               std::sqrt(w * h / kEngineMostPixels)}))));
  while (!FitsEngines(reduced(factor))) ++factor;
  return factor;
}

QImage FittedForEngines(const QImage& picture) {
  if (picture.isNull() || FitsEngines(picture.size())) return picture;
  QImage fitted =
      picture.scaled(EngineSize(picture.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Smooth scaling works at 32 bits a pixel; a grey picture stays grey.
  if (picture.format() == QImage::Format_Grayscale8 && !fitted.isNull())
    fitted = fitted.convertToFormat(QImage::Format_Grayscale8);
  return fitted;
}

void AllowLargePictures() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kMegabytes = 512;
    if (QImageReader::allocationLimit() < kMegabytes) QImageReader::setAllocationLimit(kMegabytes);
  });
}

namespace {

bool BeyondReading(QSize size) {
  // A top-down BMP states its height as a negative number of rows, and Qt's
  // reader reports it so.
  const auto beyond = [](int side) { return side > kMostPictureSide || side < -kMostPictureSide; };
  return beyond(size.width()) || beyond(size.height()) ||
         std::abs(static_cast<double>(size.width()) * size.height()) > kMostPicturePixels;
}

// How many frames (or pages) the file holds, for the formats that can hold
// several; 1 for the others.
int FrameCount(const QByteArray& data, const QByteArray& format) {
  if (format != "gif" && format != "webp" && format != "tiff") return 1;
  QByteArray copy = data;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return 1;
  QImageReader reader(&buffer, format);
  return std::max(1, reader.imageCount());
}

// PNG and JPEG: read by their own libraries, row by row.
void DecodeByRows(std::string_view bytes, QSize size, DecodedPicture& picture) {
  const int factor = static_cast<double>(size.width()) * size.height() > kMostWholePixels
                         ? ReductionFactor(size)
                         : 1;
  RowPicture rows = DecodeRows(bytes, factor);
  if (rows.image.isNull()) {
    picture.problem = rows.problem;
    return;
  }
  picture.image = std::move(rows.image);
  picture.damaged = rows.damaged;
  picture.frames = rows.frames;
}

// Any other format: through Qt's readers, whole.
void DecodeWithQt(std::string_view bytes, DecodedPicture& picture) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return;
  QImageReader reader(&buffer);
  if (!reader.canRead()) return;
  const QSize size = reader.size();
  // Refused before anything is allocated for it.
  if (BeyondReading(size) ||
      (size.isValid() && static_cast<double>(size.width()) * size.height() > kMostWholePixels)) {
    picture.problem = kPictureTooLarge;
    return;
  }
  const QByteArray format = reader.format();
  picture.image = reader.read();
  if (picture.image.isNull()) {
    // Known dimensions that need more than the limit at the widest pixels
    // any reader produces (16 bits a channel): too large, not broken.
    const double needed = size.isValid() ? 8.0 * size.width() * size.height() : 0;
    if (needed > QImageReader::allocationLimit() * 1024.0 * 1024.0) {
      picture.problem = kPictureTooLarge;
    }
    return;
  }
  // Whatever a reader said beforehand, the picture it made is the judge.
  if (BeyondReading(picture.image.size()) ||
      static_cast<double>(picture.image.width()) * picture.image.height() > kMostWholePixels) {
    picture.image = QImage();
    picture.problem = kPictureTooLarge;
    return;
  }
  picture.frames = FrameCount(data, format);
  picture.pages = format == "tiff";
}

}  // namespace

DecodedPicture DecodePicture(std::string_view bytes) {
  DecodedPicture picture;
  picture.problem = kNotAPicture;
  if (bytes.empty()) return picture;
  AllowLargePictures();
  const RowHeader header = ReadRowHeader(bytes);
  if (header.format != RowFormat::kNone) {
    if (!header.size.isValid()) return picture;
    if (BeyondReading(header.size)) {
      picture.problem = kPictureTooLarge;
      return picture;
    }
    DecodeByRows(bytes, header.size, picture);
  } else {
    DecodeWithQt(bytes, picture);
  }
  if (picture.image.isNull()) return picture;
  picture.fullSize = header.format != RowFormat::kNone ? header.size : picture.image.size();
  picture.image = FittedForEngines(picture.image);
  if (picture.image.isNull()) {
    picture.problem = kPictureTooLarge;  // no memory for the smaller copy
    return picture;
  }
  picture.problem.clear();
  // The resolution of the picture as it is read: a reduced picture holds
  // the same page in fewer dots.
  const int stated = StatedResolution(bytes);
  picture.dotsPerInch =
      picture.reduced()
          ? static_cast<int>(std::lround(static_cast<double>(stated) * picture.image.width() /
                                         picture.fullSize.width()))
          : stated;
  return picture;
}

std::string ReadPictureFile(const std::string& path, std::string& problem) {
  problem.clear();
  // Only a regular file is opened: a FIFO would hold the reading thread
  // until someone wrote into it, and a device may never end.
  FileKind kind = FileKind::Missing;
  const int fd = path.empty() ? -1 : OpenRegularFile(GbkToUtf8(path), &kind);
  if (fd < 0) {
    switch (kind) {
      case FileKind::Regular:
        problem = kUnreadableFile;  // there, but not ours to read
        break;
      case FileKind::Missing:
        problem = errno == EACCES ? kUnreadableFile : kNoSuchFile;
        break;
      case FileKind::Folder:
        problem = kNotAFile;
        break;
      case FileKind::Fifo:
        problem = kIsPipe;
        break;
      case FileKind::Device:
        problem = kIsDevice;
        break;
      case FileKind::Socket:
        problem = kIsSocket;
        break;
      case FileKind::Unknown:
        problem = kIsSpecial;
        break;
    }
    return {};
  }
  std::string bytes = ReadPictureFrom(fd, problem);
  ::close(fd);
  return bytes;
}

std::string ReadPictureFrom(int fd, std::string& problem) {
  problem.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    problem = kUnreadableFile;
    return {};
  }
  if (st.st_size > kMostPictureFileBytes) {
    problem = kFileTooLarge;
    return {};
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  // To its end, which need not be where its size said a moment ago.
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = kUnreadableFile;
      return {};
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMostPictureFileBytes)) {
      problem = kFileTooLarge;
      return {};
    }
    bytes.append(chunk.data(), static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace ombrix
