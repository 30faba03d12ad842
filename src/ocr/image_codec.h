// Pictures for the recognition request: decode whatever the image plugins
// read, encode again as BMP, JPEG, GIF, TIFF or PNG, and Base64.
// Safe to call from any thread (no QPixmap, no widgets).
#pragma once

#include <QImage>
#include <string>
#include <string_view>

namespace ombrix {

// The five encoders, numbered as callers pass them.
enum ImageKind : int { kBmp = 1, kJpeg = 2, kGif = 3, kTiff = 4, kPng = 5 };

// Decodes `image` and encodes it with encoder `kind`. True when a picture came
// out: `encoded` then holds it and, when `savePath` (GBK text) is not blank,
// the same bytes are written to that file too (a failed write is not
// reported). False leaves `encoded` as it was. Formats without transparency
// (BMP, JPEG, GIF) get transparent parts over white, so that dark text on a
// clear background stays readable.
bool ReencodeImage(std::string_view image, int kind, const std::string& savePath,
                   std::string& encoded);
inline bool ReencodeImage(std::string_view image, int kind, std::string& encoded) {
  return ReencodeImage(image, kind, std::string(), encoded);
}

// Encodes an already decoded picture the way ReencodeImage does; "" when the
// encoder fails (a picture too large for the format).
std::string EncodeImage(const QImage& image, int kind);

// RFC 4648 Base64, padded with "=", no line breaks; "" for no bytes.
std::string Base64Encode(std::string_view bytes);

}  // namespace ombrix
