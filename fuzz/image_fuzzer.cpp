// Pictures from files and the web: ReencodeImage with each encoder (what
// comes out must decode to a picture of the same size), and the whole way
// from a file's bytes to what each recogniser is handed: the resolution a
// header states, the picture reader (PNG and JPEG row by row, reduced past
// the limits), the page Tesseract is given and the neural reader's copy
// with the size its detector sees. Nothing is handed to an engine that it
// cannot hold.
#include <QByteArray>
#include <QImage>
#include <string>

#include "engines/neural_ocr/neural_reader.h"
#include "fuzz_kit.h"
#include "ocr/image_codec.h"
#include "ocr/local_engine.h"
#include "ocr/picture_reader.h"
#include "ocr/row_decoder.h"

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
    FUZZ_CHECK(FitsEngines(picture.image.size()));
    FUZZ_CHECK(picture.fullSize.width() >= picture.image.width() &&
               picture.fullSize.height() >= picture.image.height());
    FUZZ_CHECK(picture.fullSize.width() <= kMostPictureSide &&
               picture.fullSize.height() <= kMostPictureSide);
    FUZZ_CHECK(picture.reduced() || picture.dotsPerInch == dpi);
    FUZZ_CHECK(picture.frames >= 1);
    const RowHeader header = ReadRowHeader(bytes);
    if (header.format != RowFormat::kNone) {
      // Read row by row: the header's size, reduced past the limits.
      FUZZ_CHECK(picture.fullSize == header.size);
      if (static_cast<double>(header.size.width()) * header.size.height() > kMostWholePixels) {
        FUZZ_CHECK(picture.reduced());
      }
    } else {
      FUZZ_CHECK(static_cast<double>(picture.fullSize.width()) * picture.fullSize.height() <=
                 kMostWholePixels);
    }

    // Tesseract's page: 8-bit grey or RGB, within 32767 a side and a
    // Leptonica page under 2 GB at 32 bits a pixel.
    const QImage page = EnginePage(picture.image);
    FUZZ_CHECK(!page.isNull());
    FUZZ_CHECK(page.format() == QImage::Format_Grayscale8 ||
               page.format() == QImage::Format_RGB888);
    FUZZ_CHECK(page.size() == picture.image.size());
    FUZZ_CHECK(page.width() <= kEngineLongestSide && page.height() <= kEngineLongestSide);
    FUZZ_CHECK(4.0 * page.width() * page.height() < 2147483648.0);
    const int bytesPerPixel = page.format() == QImage::Format_Grayscale8 ? 1 : 3;
    FUZZ_CHECK(page.bytesPerLine() >= static_cast<qsizetype>(page.width()) * bytesPerPixel);
    // The neural reader's copy, and what its detector sees of it.
    const neural::RgbImage rgb = NeuralImage(page);
    FUZZ_CHECK(rgb.width == page.width() && rgb.height == page.height());
    FUZZ_CHECK(rgb.pixels.size() == static_cast<size_t>(rgb.width) * rgb.height * 3);
    const int x = rgb.width / 2, y = rgb.height / 2;
    const QRgb shown = page.pixel(x, y);
    FUZZ_CHECK(rgb.at(x, y)[0] == qRed(shown) && rgb.at(x, y)[1] == qGreen(shown) &&
               rgb.at(x, y)[2] == qBlue(shown));
    const neural::DetectorSize seen = neural::DetectorInputSize(rgb.width, rgb.height);
    FUZZ_CHECK(seen.width % 32 == 0 && seen.height % 32 == 0);
    FUZZ_CHECK(seen.width >= 32 && seen.width <= 1600 && seen.height >= 32 && seen.height <= 1600);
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
