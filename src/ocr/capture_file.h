// The screen capture kept for the user as 缓存/图片/1.bmp: written into a
// part file of ours beside it and renamed over the old one only when whole,
// so that a kill at any moment leaves the old capture or the new one, never
// half of one; and only ever inside the cache's own checked folder.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <string_view>

namespace ombrix {

// The capture's folder under the cache and its file name.
inline constexpr char kCaptureFolder[] = "图片";
inline constexpr char kCaptureName[] = "1.bmp";

// Writes `picture` as a 24-bit BMP to 缓存/图片/1.bmp, readable by the user
// alone. False with `problem` (UTF-8) when the folder is unfit (see
// OpenCacheFolder) or the file cannot be written; the old file, if any, is
// then as it was.
bool SaveCaptureFile(const QImage& picture, std::string& problem);

// The steps of a write, for tests that stop it on the way.
enum class CaptureStep { kPartMade, kHalfWritten, kWritten, kRenamed };

// Writes `bmp` as kCaptureName in the folder `folderFd`: part files left by
// earlier writes that were killed go first; `at`, when given, is called at
// each step.
bool WriteCaptureFile(int folderFd, std::string_view bmp, std::string& problem,
                      const std::function<void(CaptureStep)>& at = {});

// The capture's bytes, read through the checked folder: a regular file of
// the user's, at most a picture file's limit. "" with `problem` (a picture
// reader's status word, picture_reader.h) when there are none.
std::string ReadCaptureFile(std::string& problem);

}  // namespace ombrix
