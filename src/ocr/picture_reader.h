// Pictures as recognition reads them: a file's bytes, decoded once, with the
// resolution that the file itself states. Safe to call from any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <string>
#include <string_view>

namespace ombrix {

// Status words for a picture that cannot be had; a failed recognition's
// result is RecognitionFailureText() followed by one of them.
inline constexpr char kNoSuchFile[] = "file not found";
inline constexpr char kNotAFile[] = "not a file";  // a folder
inline constexpr char kUnreadableFile[] = "file not readable";
inline constexpr char kFileTooLarge[] = "file too large";  // over kMostPictureFileBytes
inline constexpr char kNotAPicture[] = "image format error";
inline constexpr char kPictureTooLarge[] = "image too large";
inline constexpr char kDownloadFailed[] = "image download error";

// ---- Limits --------------------------------------------------------------
// A picture file is read up to this many bytes.
inline constexpr long long kMostPictureFileBytes = 100LL << 20;
// No picture with a side of more pixels than this, or more pixels in all,
// is read: a small file can claim any size, and going through a thousand
// million pixels already takes seconds.
inline constexpr int kMostPictureSide = 100'000;
inline constexpr double kMostPicturePixels = 1e9;
// Pictures up to this many pixels are decoded whole (256 MB at 32 bits a
// pixel, the most Qt's readers may take for one is twice that); larger ones
// only by the readers that go row by row (PNG and JPEG), which reduce them
// on the way. Other formats beyond it are refused.
inline constexpr double kMostWholePixels = 64e6;
// What a recogniser is handed at most. Tesseract takes at most 32767
// pixels a side (its coordinates are 16-bit) and Leptonica a page under
// 2 GB at 32 bits a pixel (about 23170 x 23170); the neural reader has no
// limit of its own (its detector sees at most 1600 pixels a side, its
// recogniser lines 48 pixels high). 40 million pixels, an A4 page at 600
// dpi and more, keep a reading within about 1 GB: Tesseract takes about 10
// bytes a pixel of a colour page besides the picture.
inline constexpr int kEngineLongestSide = 32767;
inline constexpr double kEngineMostPixels = 40e6;

// Whether `size` is within what every recogniser takes.
bool FitsEngines(QSize size);
// The size a picture of `size` is read at: its own when it fits, else
// scaled down to fit, proportions kept (at least 1 pixel a side).
QSize EngineSize(QSize size);
// The smallest whole factor f that makes ceil(width / f) x ceil(height / f) fit.
int ReductionFactor(QSize size);
// `picture` scaled down to EngineSize() when it does not fit; else itself.
QImage FittedForEngines(const QImage& picture);

// The vertical resolution in dots per inch that the header of a PNG (pHYs
// chunk), JPEG (JFIF density), BMP (pixels per metre) or TIFF (YResolution
// with its unit) states; 0 when it states none, or only an aspect ratio, or
// the bytes are none of these.
int StatedResolution(std::string_view bytes);

// Lets Qt's image readers allocate up to 512 MB for one picture instead of
// their default 128 MB, so that pictures of up to kMostWholePixels are read
// at 64 bits a pixel too, and nothing larger is. Every decoder of pictures
// calls it first; only the first call does anything.
void AllowLargePictures();

struct DecodedPicture {
  QImage image;         // null when the bytes give no picture; within FitsEngines()
  int dotsPerInch = 0;  // StatedResolution() of the bytes, for the picture as it was read
  std::string problem;  // with a null image: kNotAPicture or kPictureTooLarge
  QSize fullSize;       // the picture's own size; larger than image's when it was reduced
  // Part of the file is missing or broken (a picture cut off): `image` is
  // what could be read, white where nothing could.
  bool damaged = false;
  int frames = 1;      // frames of an animation (pages of a TIFF) in the file; the first is read
  bool pages = false;  // `frames` counts pages

  bool reduced() const { return !image.isNull() && image.size() != fullSize; }
};

// Decodes any format the image plugins read. A picture beyond what the
// recognisers take comes out scaled down to fit (PNG and JPEG reduced as
// they are decoded, in bounded memory); beyond kMostPictureSide or
// kMostPicturePixels, or beyond kMostWholePixels in another format, it is
// too large.
DecodedPicture DecodePicture(std::string_view bytes);

// Status words for a path that names neither a file nor a folder.
inline constexpr char kIsPipe[] = "not a file: fifo";
inline constexpr char kIsDevice[] = "not a file: device";
inline constexpr char kIsSocket[] = "not a file: socket";
inline constexpr char kIsSpecial[] = "not a file: special";

// The bytes of the file at `path` (GBK text), at most kMostPictureFileBytes.
// When there are none, `problem` says why (kNoSuchFile, kNotAFile for a
// folder, kIsPipe, kIsDevice, kIsSocket, kIsSpecial, kUnreadableFile or
// kFileTooLarge); else it is emptied. Only a regular file is opened, so a
// FIFO or a device never holds the calling thread.
std::string ReadPictureFile(const std::string& path, std::string& problem);
// The same from the open regular file `fd`, read from where it stands.
std::string ReadPictureFrom(int fd, std::string& problem);

}  // namespace ombrix
