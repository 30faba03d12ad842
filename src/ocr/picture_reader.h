// Pictures as recognition reads them: a file's bytes, decoded once, with the
// resolution that the file itself states. Safe to call from any thread.
#pragma once

#include <QImage>
#include <string>
#include <string_view>

namespace ombrix {

// Status words for a picture that cannot be had; a failed recognition's
// result is RecognitionFailureText() followed by one of them.
inline constexpr char kNoSuchFile[] = "file not found";
inline constexpr char kNotAFile[] = "not a file";  // a folder, a device
inline constexpr char kUnreadableFile[] = "file not readable";
inline constexpr char kNotAPicture[] = "image format error";
inline constexpr char kPictureTooLarge[] = "image too large";
inline constexpr char kDownloadFailed[] = "image download error";

// The vertical resolution in dots per inch that the header of a PNG (pHYs
// chunk), JPEG (JFIF density), BMP (pixels per metre) or TIFF (YResolution
// with its unit) states; 0 when it states none, or only an aspect ratio, or
// the bytes are none of these.
int StatedResolution(std::string_view bytes);

// Lets Qt's image readers allocate as much as a quarter of this machine's
// memory for one picture instead of their default 128 MB, so that large
// scans and photos are read rather than refused. Every decoder of pictures
// calls it first; only the first call does anything.
void AllowLargePictures();

struct DecodedPicture {
  QImage image;         // null when the bytes give no picture
  int dotsPerInch = 0;  // StatedResolution() of the bytes
  std::string problem;  // with a null image: kNotAPicture or kPictureTooLarge
};

// Decodes any format the image plugins read. A picture wider or higher than
// 32767 pixels (the engine's limit) is too large.
DecodedPicture DecodePicture(std::string_view bytes);

// The bytes of the file at `path` (GBK text). When there are none, `problem`
// says why (kNoSuchFile, kNotAFile or kUnreadableFile); else it is emptied.
std::string ReadPictureFile(const std::string& path, std::string& problem);

}  // namespace ombrix
