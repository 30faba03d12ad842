// Pictures from files and the web: ReencodeImage with each encoder (what
// comes out must decode to a picture of the same size), the picture reader
// and the resolution a header states.
#include <QByteArray>
#include <QImage>
#include <string>

#include "fuzz_kit.h"
#include "ocr/image_codec.h"
#include "ocr/picture_reader.h"

namespace {

using namespace ombrix;

const char* const kFormats[] = {nullptr, "BMP", "JPEG", "GIF", "TIFF", "PNG"};

QImage Decoded(std::string_view bytes, const char* format = nullptr) {
  return QImage::fromData(
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // 0 and 6 are no encoder at all.
  const int kind = data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int dpi = StatedResolution(bytes);
  FUZZ_CHECK(dpi >= 0);

  const DecodedPicture picture = DecodePicture(bytes);
  if (picture.image.isNull()) {
    FUZZ_CHECK(picture.problem == kNotAPicture || picture.problem == kPictureTooLarge);
  } else {
    FUZZ_CHECK(picture.problem.empty());
    FUZZ_CHECK(picture.image.width() <= 32767 && picture.image.height() <= 32767);
    FUZZ_CHECK(picture.dotsPerInch == dpi);
  }

  std::string encoded = "untouched";
  const bool made = ReencodeImage(bytes, kind, encoded);
  if (!made) {
    FUZZ_CHECK_EQ(encoded, std::string("untouched"));
    return 0;
  }
  FUZZ_CHECK(kind >= kBmp && kind <= kPng);
  FUZZ_CHECK(!encoded.empty());
  const QImage again = Decoded(encoded, kFormats[kind]);
  FUZZ_CHECK(!again.isNull());
  // What was read here is what the encoder got; the plain 24-bit BMP
  // reader of the capture path agrees with Qt's on the size.
  if (!picture.image.isNull()) FUZZ_CHECK(again.size() == picture.image.size());
  return 0;
}
