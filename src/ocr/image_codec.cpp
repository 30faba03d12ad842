/*
 * Converts picture bytes between BMP, JPEG, GIF, TIFF and PNG, and Base64-encodes bytes.
 * Uncompressed 24-bit BMP input bound for JPEG takes a fast path: PlainBmp locates its rows and
 * libjpeg compresses them in place. Every other case decodes the bytes (the plain BMP parser
 * first, then Qt's readers), flattens transparency over white for BMP, JPEG and GIF, and encodes
 * with Qt or giflib. Deliver optionally writes the result to a file and hands it to the caller.
 */
#include "ocr/image_codec.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <setjmp.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "ocr/picture_reader.h"
#include "text/crypto_library.h"
#include "text/text.h"

namespace ombrix {

namespace {

// Reads four bytes little-endian; the caller checks that at + 3 lies inside `b`.
std::uint32_t Le32(std::string_view b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Screen captures are uncompressed 24-bit BMP files and the request reads
// one every time; the general reader converts them pixel by pixel into a
// 32-bit picture, which costs more than the JPEG encoding that follows.
// Anything else (or anything odd) goes to the general reader.
struct PlainBmp {
  int width = 0;
  int rows = 0;
  bool bottomUp = true;
  std::int64_t offset = 0;
  std::int64_t stride = 0;
  int dotsPerMeterX = 0;
  int dotsPerMeterY = 0;
  // Row `y` from the top, as blue, green, red triples.
  const unsigned char* Row(std::string_view b, int y) const {
    // Bottom-up files store the last row first: with rows = 3, y = 0 reads stored row 2.
    const std::int64_t source = bottomUp ? rows - 1 - y : y;
    return reinterpret_cast<const unsigned char*>(b.data() + offset + source * stride);
  }
};

bool ParsePlainBmp(std::string_view b, PlainBmp& bmp) {
  // 54 bytes is the 14-byte file header plus a 40-byte info header, enough for every Le32 read
  // below (the last ends at byte 45).
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t offset = Le32(b, 10);
  const std::uint32_t headerSize = Le32(b, 14);
  const auto width = static_cast<std::int32_t>(Le32(b, 18));
  const auto height = static_cast<std::int32_t>(Le32(b, 22));
  // Reads the plane count and the bit count as one word, so 1 plane and 24 bits give 1 | 24 << 16.
  const std::uint32_t planesAndBits = Le32(b, 26);
  const std::uint32_t compression = Le32(b, 30);
  if (headerSize < 40 || planesAndBits != (1u | 24u << 16) || compression != 0) return false;
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 32767) return false;
  // A negative height marks a top-down file; the row count is its magnitude, taken in 64 bits.
  const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  if (rows > 32767) return false;
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, stride 16.
  const std::int64_t stride = (static_cast<std::int64_t>(width) * 3 + 3) / 4 * 4;
  // The pixels must start past both headers and every padded row must fit inside `b`, which is
  // what lets Row read without further checks.
  if (offset < 14 + std::int64_t{headerSize} ||
      offset + stride * rows > static_cast<std::int64_t>(b.size())) {
    return false;
  }
  bmp.width = width;
  bmp.rows = static_cast<int>(rows);
  bmp.bottomUp = height > 0;
  bmp.offset = offset;
  bmp.stride = stride;
  bmp.dotsPerMeterX = static_cast<int>(Le32(b, 38));
  bmp.dotsPerMeterY = static_cast<int>(Le32(b, 42));
  return true;
}

QImage DecodePlainBmp(std::string_view b) {
  PlainBmp bmp;
  if (!ParsePlainBmp(b, bmp)) return {};
  QImage image(bmp.width, bmp.rows, QImage::Format_RGB888);
  // A null image here means the pixel buffer could not be made.
  if (image.isNull()) return {};
  for (int y = 0; y < bmp.rows; ++y) {
    const unsigned char* in = bmp.Row(b, y);
    uchar* out = image.scanLine(y);
    for (int x = 0; x < bmp.width; ++x) {
      // BMP stores blue, green, red; RGB888 wants red first.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      in += 3;
      out += 3;
    }
  }
  if (bmp.dotsPerMeterX > 0) image.setDotsPerMeterX(bmp.dotsPerMeterX);
  if (bmp.dotsPerMeterY > 0) image.setDotsPerMeterY(bmp.dotsPerMeterY);
  return image;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Jumps back to the setjmp in EncodePlainBmpAsJpeg, which frees the compressor and the output
// buffer.
void JpegErrorExit(j_common_ptr info) {
  // libjpeg would end the process; return to the encoder instead.
  longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Drops libjpeg's warnings and trace messages.
void JpegQuiet(j_common_ptr, int) {}

// A capture on its way to the service: its BMP rows go to the JPEG encoder
// as they are (blue, green, red), with the quality the general encoder uses
// by default, without a decoded copy of the whole picture.
std::string EncodePlainBmpAsJpeg(std::string_view b, const PlainBmp& bmp) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegErrorExit;
  failure.manager.emit_message = JpegQuiet;
  // Nonzero only after JpegErrorExit jumps here; `buffer` may already hold memory from
  // jpeg_mem_dest.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(bmp.width);
  info.image_height = static_cast<JDIMENSION>(bmp.rows);
  info.input_components = 3;
  // libjpeg-turbo's BGR input, matching the BMP byte order, so no row needs reordering.
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  if (bmp.dotsPerMeterX > 0 && bmp.dotsPerMeterY > 0) {
    info.density_unit = 1;  // dots per inch
    // A metre is 0.0254 inches' worth: 3780 dots per metre gives lround(96.01) = 96 dpi.
    info.X_density = static_cast<UINT16>(std::lround(bmp.dotsPerMeterX * 0.0254));
    info.Y_density = static_cast<UINT16>(std::lround(bmp.dotsPerMeterY * 0.0254));
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines takes non-const rows but only reads them.
    JSAMPROW row = const_cast<unsigned char*>(bmp.Row(b, static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Copies the output before the memory buffer is freed.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

QImage Decode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Called before either reader below runs.
  AllowLargePictures();
  if (QImage plain = DecodePlainBmp(bytes); !plain.isNull()) return plain;
  const QByteArray data =
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QImage::fromData(data);
}

QImage OverWhite(const QImage& image) {
  // Pictures without an alpha channel pass through unchanged; the rest are painted over white,
  // keeping their density.
  if (!image.hasAlphaChannel()) return image;
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.setDotsPerMeterX(image.dotsPerMeterX());
  flat.setDotsPerMeterY(image.dotsPerMeterY());
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  return flat;
}

// giflib's output callback: appends to the string given to EGifOpen and reports the whole length
// as written.
int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

// Qt reads GIF but cannot write it. One frame; up to 256 colours, dithered
// from a fixed palette when the picture holds more (exact when it holds fewer).
std::string EncodeGif(const QImage& source) {
  const QImage indexed = source.convertToFormat(QImage::Format_Indexed8);
  // GIF stores width and height in 16 bits.
  if (indexed.isNull() || indexed.width() > 65535 || indexed.height() > 65535) return {};
  const QList<QRgb> table = indexed.colorTable();
  // The colour map size is the next power of two, at least 2: a table of 5 colours gives 8, the
  // three spare entries black.
  int mapSize = 2;
  while (mapSize < table.size()) mapSize *= 2;

  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (gif == nullptr) return {};
  ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
  bool ok = map != nullptr;
  if (ok) {
    for (int i = 0; i < mapSize; ++i) {
      const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
      map->Colors[i] =
          GifColorType{static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                       static_cast<GifByteType>(qBlue(c))};
    }
    // Asks for the GIF89 version of the format.
    EGifSetGifVersion(gif, true);
    // Colour resolution 8, background colour index 0, no image-local map.
    ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y) {
      auto* line = const_cast<GifPixelType*>(indexed.constScanLine(y));
      ok = EGifPutLine(gif, line, indexed.width()) == GIF_OK;
    }
  }
  if (map != nullptr) GifFreeMapObject(map);
  // Closing writes the file's end; a failure there discards the output as well.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok ? out : std::string();
}

std::string EncodeWithQt(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  buffer.close();
  return bytes.toStdString();
}

std::string Encode(const QImage& image, int kind) {
  switch (kind) {
    // BMP, JPEG and GIF lose transparency over white; TIFF and PNG keep it.
    case kBmp:
      // 24 bits per pixel, as a screen capture is kept.
      return EncodeWithQt(OverWhite(image).convertToFormat(QImage::Format_RGB888), "bmp");
    case kJpeg:
      return EncodeWithQt(OverWhite(image), "jpeg");
    case kGif:
      return EncodeGif(OverWhite(image));
    case kTiff:
      return EncodeWithQt(image, "tiff");
    case kPng:
      return EncodeWithQt(image, "png");
    // An unknown kind gives "", which callers treat as failure.
    default:
      return {};
  }
}

bool Deliver(std::string bytes, const std::string& savePath, std::string& encoded) {
  // A blank path skips the file; the path is GBK and is converted to UTF-8 for the file system.
  if (!TrimBlanks(savePath).empty()) {
    std::ofstream file(GbkToUtf8(savePath), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  encoded = std::move(bytes);
  return true;
}

}  // namespace

bool ReencodeImage(std::string_view image, int kind, const std::string& savePath,
                   std::string& encoded) {
  // Kinds outside kBmp..kPng fail before any decoding.
  if (kind < kBmp || kind > kPng) return false;
  std::string bytes;
  PlainBmp bmp;
  // Only plain 24-bit BMP bound for JPEG takes the fast path; it fails outright rather than
  // falling back to Qt.
  if (kind == kJpeg && ParsePlainBmp(image, bmp)) {
    bytes = EncodePlainBmpAsJpeg(image, bmp);
    if (bytes.empty()) return false;
    return Deliver(std::move(bytes), savePath, encoded);
  }
  const QImage picture = Decode(image);
  if (picture.isNull()) return false;
  bytes = Encode(picture, kind);
  if (bytes.empty()) return false;
  return Deliver(std::move(bytes), savePath, encoded);
}

std::string EncodeImage(const QImage& image, int kind) {
  if (image.isNull()) return {};
  return Encode(image, kind);
}

std::string Base64Encode(std::string_view bytes) {
  const CryptoLibrary* crypto = Crypto();
  // Without the crypto library the result is "".
  if (crypto == nullptr) return {};
  std::string out;
  // EVP_EncodeBlock takes an int count: go in pieces that are a multiple of 3.
  constexpr size_t kPiece = size_t{3} << 20;
  out.reserve((bytes.size() + 2) / 3 * 4 + 1);
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    const size_t start = out.size();
    // Each piece needs (n + 2) / 3 * 4 characters plus one for the terminating NUL EVP_EncodeBlock
    // writes: n = 4 reserves 9 and keeps 8.
    out.resize(start + (n + 2) / 3 * 4 + 1);
    const int written = crypto->EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + start),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    out.resize(start + static_cast<size_t>(written));
  }
  return out;
}

}  // namespace ombrix
