// The embedded recogniser used when no recognition service is configured:
// Tesseract on this machine, answering in the service's own shape so that
// the image window reads both the same way.
#pragma once

#include <QImage>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The Tesseract languages to load: setting `OcrLanguages`, "chi_sim+eng" when unset.
std::string OcrLanguages();

// Status words of the local answer besides "success" and the picture
// reader's (picture_reader.h).
inline constexpr char kLocalEngineError[] = "engine error";
inline constexpr char kLocalCancelled[] = "cancelled";

// Answer text (GBK) with status `status` and one "words" entry per line.
// A double quote inside a line becomes the full-width quote, since readers cut
// a line at its first quote; other characters are kept as they are.
std::string LocalAnswer(std::string_view status, const std::vector<std::string>& lines = {});

// Recognises the picture in `image` (any format the image plugins read, at
// the resolution its header states): the "success" answer with every
// non-blank recognised line in reading order, or an answer carrying one of
// the status words above or the picture reader's. Setting `*cancel` stops a
// run early. The loaded languages stay in memory for the
// next call; calls from several threads take turns. The Tesseract library is
// opened by the first call that gets as far as the engine; when it or one of
// its functions is missing, the answer is the engine error, as when the
// languages fail to load.
std::string RecognizeLocally(std::string_view image, const std::atomic<bool>* cancel = nullptr);

// The same for a decoded picture; `dotsPerInch` is the resolution its file
// states, 0 for none (a screen capture states none). Small text is enlarged
// before it is read.
std::string RecognizePicture(const QImage& picture, int dotsPerInch,
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrix
