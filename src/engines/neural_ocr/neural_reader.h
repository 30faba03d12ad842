// The neural text reader: PP-OCRv4's text detector, its direction
// classifier and its line recogniser, run by ONNX Runtime on this machine.
// Reads Chinese (simplified and traditional), English and digits.
//
// Its files live in one folder: the runtime library and the models with
// the recogniser's alphabet (kNeuralFiles). Nothing is loaded until the
// first reading; the library and the models then stay for the whole run.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engines/neural_ocr/geometry.h"

namespace ombrix::neural {

inline constexpr const char* kRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr const char* kDetectorModel = "ch_PP-OCRv4_det_infer.onnx";
inline constexpr const char* kRecognizerModel = "ch_PP-OCRv4_rec_infer.onnx";
inline constexpr const char* kClassifierModel = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
inline constexpr const char* kAlphabetFile = "ppocr_keys_v1.txt";
inline constexpr const char* kNeuralFiles[] = {kRuntimeLibrary, kDetectorModel, kRecognizerModel,
                                               kClassifierModel, kAlphabetFile};

// The folder of the files (UTF-8): $OMBRIX_NEURAL_OCR_DIR when set (even to
// a folder without them), else the first of these that holds them all:
// "neural-ocr" beside the executable, "../share/ombrix/neural-ocr" from it
// (an installation), the build tree's folder (a program of this build).
// When none does, the first of them that exists, so that the reason names
// what is missing; "" when none exists.
std::string NeuralFolder();

// Which of the files `folder` lacks (UTF-8, "" when all are there as
// non-empty regular files): "缺少 <name>".
std::string MissingNeuralFiles(const std::string& folder);

struct TextLine {
  std::string text;  // UTF-8, as the recogniser read it
  Quad box;          // in the picture's pixels
  float confidence = 0;
  bool vertical = false;  // a column of upright characters, read top to bottom
};

struct Reading {
  bool ok = false;
  bool cancelled = false;
  std::string problem;          // UTF-8, why nothing was read (files, runtime)
  std::vector<TextLine> lines;  // in no particular order
};

// The size the detector sees a picture of `width` x `height` at: at most
// 1600 pixels on its longer side, small pictures enlarged up to two times
// towards 800, each side a multiple of 32 (at least 32). Pictures of any
// size go in; only this much of them is run through the model.
struct DetectorSize {
  int width = 0;
  int height = 0;
};
DetectorSize DetectorInputSize(int width, int height);

// Reads `image`. The first call for a folder loads the runtime and the
// models from it (a few hundred milliseconds); a folder whose files are
// missing or damaged gives ok = false with the reason, every time, and
// nothing is loaded from it. Calls take turns; the models use the
// machine's cores. `cancel` stops a reading between its steps.
Reading ReadText(const std::string& folder, const RgbImage& image,
                 const std::atomic<bool>* cancel = nullptr);

// Loads the folder's runtime and models without reading anything: "" when
// they are usable, else why not (UTF-8).
std::string PrepareReader(const std::string& folder);

// The runtime library's version once it is loaded ("1.30.0"), else "".
std::string RuntimeVersion();

}  // namespace ombrix::neural
