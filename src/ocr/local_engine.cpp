#include "ocr/local_engine.h"

// Types and enumerations only: every function is bound by name at first use.
#include <tesseract/capi.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/settings.h"
#include "base/shared_library.h"
#include "engines/neural_ocr/layout.h"
#include "engines/neural_ocr/neural_reader.h"
#include "ocr/picture_reader.h"
#include "text/text.h"

namespace ombrix {

namespace {

// Tesseract and what it pulls in (leptonica, libarchive, tiff, webp, ...) is
// dozens of libraries for the loader to map at every start, while only a
// recognition without a service needs them; so the library is bound then.
constexpr const char* kTesseract = "libtesseract.so.5";

// clang-format off
#define OMBRIX_OCR_TESSERACT(X) \
  X(TessBaseAPIAnalyseLayout) \
  X(TessBaseAPIClear) \
  X(TessBaseAPIClearAdaptiveClassifier) \
  X(TessBaseAPICreate) \
  X(TessBaseAPIDelete) \
  X(TessBaseAPIGetIterator) \
  X(TessBaseAPIGetSourceYResolution) \
  X(TessBaseAPIInit2) \
  X(TessBaseAPIMeanTextConf) \
  X(TessBaseAPIRecognize) \
  X(TessBaseAPISetImage) \
  X(TessBaseAPISetPageSegMode) \
  X(TessBaseAPISetSourceResolution) \
  X(TessBaseAPISetVariable) \
  X(TessDeleteText) \
  X(TessMonitorCreate) \
  X(TessMonitorDelete) \
  X(TessMonitorSetCancelFunc) \
  X(TessMonitorSetCancelThis) \
  X(TessPageIteratorBoundingBox) \
  X(TessPageIteratorDelete) \
  X(TessPageIteratorNext) \
  X(TessResultIteratorConfidence) \
  X(TessResultIteratorDelete) \
  X(TessResultIteratorGetUTF8Text) \
  X(TessResultIteratorNext)
// clang-format on

// Typed from the header's own declarations, so a call through the table is
// checked exactly as a linked call would be.
struct Tesseract {
  OMBRIX_OCR_TESSERACT(OMBRIX_FUNCTION_SLOT)
};

Tesseract tess;

bool TesseractBound() {
  static const bool bound = BindLibrariesInto(
      tess, {kTesseract},
      [](LibrarySet& set, Tesseract& table) { OMBRIX_OCR_TESSERACT(OMBRIX_BIND_FUNCTION) });
  return bound;
}

// Loading the language data costs far more than a screen-sized recognition,
// so one engine lives for the whole run and is reloaded only when the
// languages setting changes.
struct Engine {
  // Binding first means the library's globals exist before this engine, so
  // at exit the engine goes first, while the library can still delete it.
  Engine() : bound(TesseractBound()) {}
  ~Engine() {
    if (api != nullptr) tess.TessBaseAPIDelete(api);
  }
  const bool bound;
  std::mutex mutex;
  TessBaseAPI* api = nullptr;
  std::string languages;
};

// Small text is also read enlarged, and each line is taken from the reading
// that Surest() picks (figures in BENCHMARKS.md, "Reading small text").
// Small: the lines the layout analysis finds are at most this many pixels
// high, as those of 16-pixel characters are...
constexpr double kSmallLineHeight = 16;
// ...and the enlargements bring them to these heights...
constexpr double kEnlargedLineHeights[] = {24, 32};
// ...unless that makes them less than this much larger, or more than 3 times...
constexpr double kLeastEnlargement = 1.25;
constexpr double kMostEnlargement = 3;
// ...or the enlarged readings would take more than this many pixels together,
// which would cost more time than they are worth (a 1920 x 1080 screen is 2
// million): a whole screen of small text is read as it is.
constexpr double kEnlargedPixelBudget = 6e6;
// A line read enlarged replaces the line read at the picture's own size when
// the enlarged readings agree on it and the engine is surer of it, or when
// the engine is this much surer of one of them (confidence 0 to 100).
// Between near equals the plain reading stands: a single enlarged reading is
// now and then a little surer of a worse line.
constexpr float kClearlySurer = 10;

Engine& SharedEngine() {
  static Engine engine;
  return engine;
}

// Names such as "chi_sim+eng": they become file names under the data folder.
bool PlainLanguageList(const std::string& languages) {
  if (languages.empty()) return false;
  for (const char c : languages) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool Ready(Engine& engine, const std::string& languages) {
  if (!engine.bound) return false;
  if (engine.api != nullptr && engine.languages == languages) return true;
  if (engine.api != nullptr) tess.TessBaseAPIDelete(std::exchange(engine.api, nullptr));
  TessBaseAPI* api = tess.TessBaseAPICreate();
  // Quiet: the library's progress notes would otherwise land on stderr.
  tess.TessBaseAPISetVariable(api, "debug_file", "/dev/null");
  if (tess.TessBaseAPIInit2(api, nullptr, languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
    tess.TessBaseAPIDelete(api);
    return false;
  }
  tess.TessBaseAPISetPageSegMode(api, tesseract::PSM_AUTO);
  engine.api = api;
  engine.languages = languages;
  return true;
}

bool Cancelled(void* flag, int) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

std::string WithoutQuotes(std::string_view line) {
  static const std::string kFullWidthQuote = Gbk("＂");
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    if (c == '"') {
      out += kFullWidthQuote;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The picture as the engines take it: 8-bit grey or RGB, transparent parts
// over white. A grey picture stays grey: a third of the memory, here and in
// Tesseract's own copy.
QImage OverWhite(const QImage& source) {
  if (!source.hasAlphaChannel()) {
    if (source.format() == QImage::Format_RGB888 || source.format() == QImage::Format_Grayscale8)
      return source;
    return source.convertToFormat(source.isGrayscale() ? QImage::Format_Grayscale8
                                                       : QImage::Format_RGB888);
  }
  QImage flat(source.size(), QImage::Format_RGB888);
  if (flat.isNull()) return flat;
  const QImage over = source.convertToFormat(QImage::Format_ARGB32);
  if (over.isNull()) return {};
  // Composite by hand: QPainter on RGB888 is slow and this runs off the window thread anyway.
  for (int y = 0; y < over.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(over.constScanLine(y));
    uchar* dst = flat.scanLine(y);
    for (int x = 0; x < over.width(); ++x) {
      const int a = qAlpha(src[x]);
      dst[3 * x] = static_cast<uchar>((qRed(src[x]) * a + 255 * (255 - a)) / 255);
      dst[3 * x + 1] = static_cast<uchar>((qGreen(src[x]) * a + 255 * (255 - a)) / 255);
      dst[3 * x + 2] = static_cast<uchar>((qBlue(src[x]) * a + 255 * (255 - a)) / 255);
    }
  }
  return flat;
}

// The picture stays referenced by the engine until it is cleared. It is
// within FitsEngines(): Tesseract does not check a picture's size itself,
// and one past Leptonica's limit crashes it.
void SetPicture(TessBaseAPI* api, const QImage& picture, int resolution) {
  const int bytesPerPixel = picture.format() == QImage::Format_Grayscale8 ? 1 : 3;
  tess.TessBaseAPISetImage(api, picture.constBits(), picture.width(), picture.height(),
                           bytesPerPixel, static_cast<int>(picture.bytesPerLine()));
  if (resolution > 0) tess.TessBaseAPISetSourceResolution(api, resolution);
}

// The enlargements worth trying for the picture now set in `api`, smallest
// first; none when its text is not small. Small text, the kind screen
// captures hold, is often read far better a few times larger: the engine's
// recogniser learnt from text of printed pages, and at 12 to 16 pixels a
// character it takes whole Chinese lines for Latin letters. The text's size
// is the median height of the lines the layout analysis finds, each counted
// by its area: the analysis also reports slivers (strokes of large
// characters, specks) that would mislead a plain median. The analysis is
// kept for reading the picture as it is.
std::vector<double> EnlargementsFor(TessBaseAPI* api, const QImage& picture) {
  const double area = static_cast<double>(picture.width()) * picture.height();
  if (area * kLeastEnlargement * kLeastEnlargement > kEnlargedPixelBudget) return {};
  std::vector<std::pair<int, double>> lines;  // height, area
  double total = 0;
  const std::unique_ptr<TessPageIterator, decltype(tess.TessPageIteratorDelete)> it(
      tess.TessBaseAPIAnalyseLayout(api), tess.TessPageIteratorDelete);
  if (it) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (tess.TessPageIteratorBoundingBox(it.get(), tesseract::RIL_TEXTLINE, &left, &top, &right,
                                           &bottom) &&
          right > left && bottom > top) {
        const double size = static_cast<double>(right - left) * (bottom - top);
        lines.emplace_back(bottom - top, size);
        total += size;
      }
    } while (tess.TessPageIteratorNext(it.get(), tesseract::RIL_TEXTLINE));
  }
  if (lines.empty()) return {};
  std::sort(lines.begin(), lines.end());
  int height = 0;
  double counted = 0;
  for (const auto& [lineHeight, lineArea] : lines) {
    counted += lineArea;
    height = lineHeight;
    if (2 * counted >= total) break;
  }
  if (height > kSmallLineHeight) return {};
  std::vector<double> factors;
  double spent = 0;
  for (const double target : kEnlargedLineHeights) {
    const double factor = std::min(kMostEnlargement, target / height);
    if (factor < kLeastEnlargement) continue;
    spent += area * factor * factor;
    if (spent > kEnlargedPixelBudget) break;
    factors.push_back(factor);
  }
  return factors;
}

// Smooth (bilinear) enlargement: blocky pixels would give the recogniser
// stair-stepped strokes it never saw in training.
QImage Enlarged(const QImage& picture, double factor) {
  const int width = static_cast<int>(std::lround(picture.width() * factor));
  const int height = static_cast<int>(std::lround(picture.height() * factor));
  return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(picture.format());
}

enum class Outcome { kRead, kCancelled, kFailed };

struct Reading {
  std::vector<std::string> lines;  // non-blank, in reading order
  std::vector<float> confidences;  // the engine's, 0 to 100, one a line
  int meanConfidence = 0;
};

// Recognises the picture set in `api`.
Outcome Read(TessBaseAPI* api, const std::atomic<bool>* cancel, Reading& reading) {
  const std::unique_ptr<ETEXT_DESC, decltype(tess.TessMonitorDelete)> monitor(
      tess.TessMonitorCreate(), tess.TessMonitorDelete);
  if (cancel != nullptr) {
    tess.TessMonitorSetCancelFunc(monitor.get(), &Cancelled);
    tess.TessMonitorSetCancelThis(monitor.get(), const_cast<std::atomic<bool>*>(cancel));
  }
  const int failed = tess.TessBaseAPIRecognize(api, monitor.get());
  if (cancel != nullptr && cancel->load()) return Outcome::kCancelled;
  if (failed != 0) return Outcome::kFailed;
  reading = {};
  const std::unique_ptr<TessResultIterator, decltype(tess.TessResultIteratorDelete)> it(
      tess.TessBaseAPIGetIterator(api), tess.TessResultIteratorDelete);
  if (it) {
    do {
      const std::unique_ptr<char, decltype(tess.TessDeleteText)> text(
          tess.TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_TEXTLINE),
          tess.TessDeleteText);
      if (!text) continue;
      // Entries are collected up to the first empty one: blank lines stay out.
      std::string line = TrimBlanks(WithoutQuotes(Utf8ToGbk(neural::TidyBlanks(text.get()))));
      if (line.empty()) continue;
      reading.lines.push_back(std::move(line));
      reading.confidences.push_back(
          tess.TessResultIteratorConfidence(it.get(), tesseract::RIL_TEXTLINE));
    } while (tess.TessResultIteratorNext(it.get(), tesseract::RIL_TEXTLINE));
  }
  reading.meanConfidence = reading.lines.empty() ? 0 : tess.TessBaseAPIMeanTextConf(api);
  return Outcome::kRead;
}

std::string WithoutBlanks(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (c != ' ') out += c;
  }
  return out;
}

// The lines to keep from readings of one picture at several sizes, the
// picture's own size first. With the same number of lines in each, line by
// line the first reading's, unless the enlarged readings agree on a line
// (blanks aside) and the engine is surer of it, or one of them is clearly
// surer; with different numbers of lines, the whole reading the engine is
// surest of.
std::vector<std::string> Surest(std::vector<Reading>& readings) {
  const size_t count = readings.front().lines.size();
  const bool aligned = std::all_of(readings.begin(), readings.end(),
                                   [count](const Reading& r) { return r.lines.size() == count; });
  if (!aligned) {
    size_t best = 0;
    for (size_t k = 1; k < readings.size(); ++k) {
      if (readings[k].meanConfidence > readings[best].meanConfidence) best = k;
    }
    return std::move(readings[best].lines);
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    size_t surest = 0;
    bool agreed = readings.size() >= 3;
    for (size_t k = 1; k < readings.size(); ++k) {
      if (surest == 0 || readings[k].confidences[i] > readings[surest].confidences[i]) surest = k;
      agreed = agreed && WithoutBlanks(readings[k].lines[i]) == WithoutBlanks(readings[1].lines[i]);
    }
    const float first = readings[0].confidences[i];
    const float enlarged = surest > 0 ? readings[surest].confidences[i] : 0;
    const bool replace = (agreed && enlarged > first) || enlarged >= first + kClearlySurer;
    lines.push_back(std::move(readings[replace ? surest : 0].lines[i]));
  }
  return lines;
}

}  // namespace

std::string OcrLanguages() {
  std::string languages = Setting("OcrLanguages");
  return languages.empty() ? std::string("chi_sim+eng") : languages;
}

std::string LocalAnswer(std::string_view status, const std::vector<std::string>& lines,
                        std::string_view engine, std::string_view note, int resolution) {
  std::string answer = "{\"msg\":\"";
  answer += status;
  answer += '"';
  if (!engine.empty()) answer += ",\"engine\":\"" + WithoutQuotes(engine) + '"';
  if (!note.empty()) answer += ",\"note\":\"" + WithoutQuotes(note) + '"';
  if (resolution > 0) answer += ",\"resolution\":\"" + std::to_string(resolution) + '"';
  answer += ",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) answer += ',';
    answer += "{\"words\":\"";
    answer += WithoutQuotes(lines[i]);
    answer += "\"}";
  }
  answer += "]}";
  return answer;
}

std::string AnswerEngine(std::string_view answer) {
  return TextBetween(answer, "engine\":\"", "\"");
}

std::string AnswerNote(std::string_view answer) { return TextBetween(answer, "note\":\"", "\""); }

int AnswerResolution(std::string_view answer) {
  return std::atoi(TextBetween(answer, "resolution\":\"", "\"").c_str());
}

std::string OcrEngineChoice() {
  const std::string value = Setting("OcrEngine");
  if (value == "neural" || value == "tesseract") return value;
  return "auto";
}

bool NeuralReadsLanguages(std::string_view languages) {
  if (languages.empty()) return false;
  size_t start = 0;
  while (start <= languages.size()) {
    const size_t end = std::min(languages.find('+', start), languages.size());
    const std::string_view name = languages.substr(start, end - start);
    if (name != "chi_sim" && name != "chi_tra" && name != "eng" && name != "chi_sim_vert" &&
        name != "chi_tra_vert") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

QImage EnginePage(const QImage& picture) { return OverWhite(FittedForEngines(picture)); }

neural::RgbImage NeuralImage(const QImage& page) {
  if (page.isNull()) return {};
  if (page.format() != QImage::Format_Grayscale8 && page.format() != QImage::Format_RGB888)
    return NeuralImage(EnginePage(page));
  neural::RgbImage image(page.width(), page.height());
  const bool grey = page.format() == QImage::Format_Grayscale8;
  for (int y = 0; y < page.height(); ++y) {
    const uchar* row = page.constScanLine(y);
    if (!grey) {
      std::copy(row, row + 3 * page.width(), image.at(0, y));
      continue;
    }
    uint8_t* out = image.at(0, y);
    for (int x = 0; x < page.width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
  }
  return image;
}

bool ReadWithNeuralReader(const QImage& source, const LocalOptions& options,
                          std::vector<std::string>& lines, std::string& problem,
                          const std::atomic<bool>* cancel) {
  const std::string folder = neural::NeuralFolder();
  problem = neural::PrepareReader(folder);
  if (!problem.empty()) return false;
  const QImage picture = EnginePage(source);
  if (picture.isNull()) {
    problem = "图片太大";
    return false;
  }
  const neural::RgbImage image = NeuralImage(picture);
  neural::Reading reading = neural::ReadText(folder, image, cancel);
  if (reading.cancelled) {
    problem = kLocalCancelled;
    return false;
  }
  if (!reading.ok) {
    problem = reading.problem;
    return false;
  }
  std::vector<neural::PlacedLine> placed;
  placed.reserve(reading.lines.size());
  for (neural::TextLine& line : reading.lines) {
    placed.push_back({std::move(line.text), line.box, line.vertical});
  }
  lines = neural::ArrangeText(std::move(placed), {.keepLines = options.keepLines});
  return true;
}

std::string RecognizeLocally(std::string_view image, const std::atomic<bool>* cancel,
                             const LocalOptions& options) {
  const DecodedPicture picture = DecodePicture(image);
  if (picture.image.isNull()) return LocalAnswer(picture.problem);
  return RecognizePicture(picture.image, picture.dotsPerInch, cancel, options);
}

std::string RecognizePicture(const QImage& given, int dotsPerInch, const std::atomic<bool>* cancel,
                             const LocalOptions& options) {
  if (given.isNull()) return LocalAnswer(kNotAPicture);
  if (cancel != nullptr && cancel->load()) return LocalAnswer(kLocalCancelled);
  // Never more than the engines take (DecodePicture's pictures fit already).
  const QImage source = FittedForEngines(given);
  if (source.isNull()) return LocalAnswer(kPictureTooLarge);  // no memory for the smaller copy
  if (source.size() != given.size() && dotsPerInch > 0) {
    dotsPerInch = static_cast<int>(
        std::lround(static_cast<double>(dotsPerInch) * source.width() / given.width()));
  }

  const std::string languages = OcrLanguages();
  const std::string choice = OcrEngineChoice();
  std::string note;
  if (choice == "neural" || (choice == "auto" && NeuralReadsLanguages(languages))) {
    std::vector<std::string> lines;
    std::string problem;
    if (ReadWithNeuralReader(source, options, lines, problem, cancel)) {
      std::vector<std::string> gbk;
      gbk.reserve(lines.size());
      for (const std::string& line : lines) {
        std::string text = TrimBlanks(Utf8ToGbk(line));
        if (!text.empty()) gbk.push_back(std::move(text));
      }
      return LocalAnswer("success", gbk, Gbk(kNeuralEngineName));
    }
    if (problem == kLocalCancelled) return LocalAnswer(kLocalCancelled);
    // Said once a run on stderr, and with every answer Tesseract gives instead.
    static std::once_flag told;
    std::call_once(told, [&problem] {
      std::fprintf(stderr, "ombrix: 神经网络文字识别不可用，改用 Tesseract：%s\n", problem.c_str());
    });
    note = Utf8ToGbk("神经网络识别不可用：" + problem);
  }

  const QImage picture = EnginePage(source);
  if (picture.isNull()) return LocalAnswer(kPictureTooLarge);  // no memory for the copy
  if (!PlainLanguageList(languages)) return LocalAnswer(kLocalEngineError, {}, {}, note);

  Engine& engine = SharedEngine();
  std::lock_guard lock(engine.mutex);
  if (!Ready(engine, languages)) return LocalAnswer(kLocalEngineError, {}, {}, note);
  TessBaseAPI* const api = engine.api;
  // What earlier pictures taught the engine would make a picture's text
  // depend on what was read before it; the program reads each one afresh.
  tess.TessBaseAPIClearAdaptiveClassifier(api);
  // A resolution only when the file states a credible one, as the program
  // takes it, or for a screen capture the screen's; otherwise the engine
  // estimates it from the text itself.
  const int resolution = dotsPerInch >= 70 && dotsPerInch <= 2400 ? dotsPerInch : 0;
  SetPicture(api, picture, resolution);
  const std::vector<double> enlargements = EnlargementsFor(api, picture);

  // The picture as it is first, then enlarged.
  std::vector<Reading> readings;
  int readAt = 0;  // the resolution of the picture as it is, told or estimated
  for (size_t i = 0; i <= enlargements.size(); ++i) {
    QImage larger;
    if (i > 0) {
      const double factor = enlargements[i - 1];
      larger = Enlarged(picture, factor);
      if (larger.isNull()) break;
      // The same physical size: the text stays as large as the file says.
      SetPicture(api, larger, static_cast<int>(std::lround(resolution * factor)));
    }
    Reading reading;
    const Outcome outcome = Read(api, cancel, reading);
    if (i == 0) readAt = tess.TessBaseAPIGetSourceYResolution(api);
    tess.TessBaseAPIClear(api);
    if (outcome == Outcome::kCancelled) return LocalAnswer(kLocalCancelled);
    if (outcome == Outcome::kFailed) {
      if (i == 0) return LocalAnswer(kLocalEngineError, {}, {}, note);
      break;
    }
    readings.push_back(std::move(reading));
  }
  return LocalAnswer("success", Surest(readings), kTesseractEngineName, note, readAt);
}

}  // namespace ombrix
