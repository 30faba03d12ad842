// The embedded recognisers used when no recognition service is configured:
// the neural text reader (engines/neural_ocr) for Chinese and English when
// its files are there, Tesseract for other languages, when they are not,
// or when the user chose it (setting `OcrEngine`). Both answer in the
// service's own shape so that the image window reads all three the same way.
#pragma once

#include <QImage>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "engines/neural_ocr/geometry.h"

namespace ombrix {

// The Tesseract languages to load: setting `OcrLanguages`, "chi_sim+eng" when unset.
std::string OcrLanguages();

// Setting `OcrEngine`: "auto" (also when unset or unknown), "neural" or "tesseract".
std::string OcrEngineChoice();

// Whether the neural reader reads every language of a Tesseract language
// list such as "chi_sim+eng" (simplified and traditional Chinese, English).
bool NeuralReadsLanguages(std::string_view languages);

// Names of the engines as the status line gives them.
inline constexpr char kNeuralEngineName[] = "神经网络";  // UTF-8
inline constexpr char kTesseractEngineName[] = "Tesseract";

struct LocalOptions {
  bool keepLines = false;  // the picture's lines as they are ("保留换行"), no paragraphs joined
};

// Status words of the local answer besides "success" and the picture
// reader's (picture_reader.h).
inline constexpr char kLocalEngineError[] = "engine error";
inline constexpr char kLocalCancelled[] = "cancelled";

// Answer text (GBK) with status `status` and one "words" entry per line;
// with `engine` (GBK), the engine that read the picture, with `note`
// (GBK), why the chosen engine could not, and with `resolution`, the dots
// per inch Tesseract read the picture at (the one it was told, or its own
// estimate). A double quote inside a line
// becomes the full-width quote, since readers cut a line at its first quote;
// other characters are kept as they are.
std::string LocalAnswer(std::string_view status, const std::vector<std::string>& lines = {},
                        std::string_view engine = {}, std::string_view note = {},
                        int resolution = 0);

// Reading those back: "" (0) when the answer has none (a service's answer).
std::string AnswerEngine(std::string_view answer);
std::string AnswerNote(std::string_view answer);
int AnswerResolution(std::string_view answer);

// Recognises the picture in `image` (any format the image plugins read, at
// the resolution its header states): the "success" answer with every
// non-blank recognised line in reading order, or an answer carrying one of
// the status words above or the picture reader's. Setting `*cancel` stops a
// run early. The loaded languages stay in memory for the
// next call; calls from several threads take turns. The Tesseract library is
// opened by the first call that gets as far as the engine; when it or one of
// its functions is missing, the answer is the engine error, as when the
// languages fail to load.
std::string RecognizeLocally(std::string_view image, const std::atomic<bool>* cancel = nullptr,
                             const LocalOptions& options = {});

// The same for a decoded picture; `dotsPerInch` is the resolution its file
// states, 0 for none (a screen capture states none). Tesseract reads small
// text enlarged as well. The neural reader is used when `OcrEngine` asks
// for it, or leaves the choice and the languages are ones it reads; when
// its files are missing or damaged, Tesseract reads the picture and the
// answer's note says why.
std::string RecognizePicture(const QImage& picture, int dotsPerInch,
                             const std::atomic<bool>* cancel = nullptr,
                             const LocalOptions& options = {});

// The picture as the engines are handed it: within FitsEngines(), 8-bit
// grey or RGB, transparent parts over white; Tesseract reads it as it is.
// Null when there is no memory for it.
QImage EnginePage(const QImage& picture);
// The neural reader's copy of such a page (RGB, three bytes a pixel).
neural::RgbImage NeuralImage(const QImage& page);

// The neural reader's text of `picture` alone, lines arranged as `options`
// say (UTF-8, one entry per output line); false with `problem` (UTF-8) when
// its files are missing or damaged, or it was cancelled.
bool ReadWithNeuralReader(const QImage& picture, const LocalOptions& options,
                          std::vector<std::string>& lines, std::string& problem,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrix
