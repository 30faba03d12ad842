#include "ocr/picture_reader.h"

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "text/text.h"

namespace ombrix {

namespace {

// Tesseract's limit for one side of a page.
constexpr int kLargestSide = 32767;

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

void AllowLargePictures() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return;  // unknown: Qt's own limit stays
    // A quarter leaves room for the copies that recognition makes of it.
    const double megabytes = static_cast<double>(pages) * pageSize / 4 / (1024.0 * 1024.0);
    const int limit = megabytes >= INT_MAX ? INT_MAX : static_cast<int>(megabytes);
    if (limit > QImageReader::allocationLimit()) QImageReader::setAllocationLimit(limit);
  });
}

DecodedPicture DecodePicture(std::string_view bytes) {
  DecodedPicture picture;
  picture.problem = kNotAPicture;
  if (bytes.empty()) return picture;
  AllowLargePictures();
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return picture;
  QImageReader reader(&buffer);
  if (!reader.canRead()) return picture;
  const QSize size = reader.size();
  // Beyond what either recogniser takes, and a small file can claim any size:
  // refused before anything is allocated for it. A top-down BMP states its
  // height as a negative number of rows, and the reader reports it so.
  const auto beyond = [](int side) { return side > kLargestSide || side < -kLargestSide; };
  if (beyond(size.width()) || beyond(size.height())) {
    picture.problem = kPictureTooLarge;
    return picture;
  }
  picture.image = reader.read();
  // Whatever a reader said beforehand, the picture it made is the judge.
  if (picture.image.width() > kLargestSide || picture.image.height() > kLargestSide) {
    picture.image = QImage();
    picture.problem = kPictureTooLarge;
    return picture;
  }
  if (picture.image.isNull()) {
    // Known dimensions that need more than the limit at the widest pixels
    // any reader produces (16 bits a channel): too large, not broken.
    const double needed = size.isValid() ? 8.0 * size.width() * size.height() : 0;
    if (needed > QImageReader::allocationLimit() * 1024.0 * 1024.0) {
      picture.problem = kPictureTooLarge;
    }
    return picture;
  }
  picture.problem.clear();
  picture.dotsPerInch = StatedResolution(bytes);
  return picture;
}

std::string ReadPictureFile(const std::string& path, std::string& problem) {
  problem.clear();
  const std::filesystem::path filePath(GbkToUtf8(path));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(filePath, error);
  if (path.empty() || !std::filesystem::exists(status)) {
    problem = kNoSuchFile;
    return {};
  }
  // A folder reads as nothing and a device may never end.
  if (!std::filesystem::is_regular_file(status)) {
    problem = kNotAFile;
    return {};
  }
  std::ifstream file(filePath, std::ios::binary);
  if (!file) {
    problem = kUnreadableFile;
    return {};
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    problem = kUnreadableFile;
    return {};
  }
  return bytes;
}

}  // namespace ombrix
