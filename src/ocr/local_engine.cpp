#include "local_engine.h"

#include <dlfcn.h>
// Types and enumerations only: every function is bound by name at first use.
#include <tesseract/capi.h>

#include <QByteArray>
#include <QImage>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "settings.h"
#include "text.h"

namespace ombrix {

namespace {

// Tesseract and what it pulls in (leptonica, libarchive, tiff, webp, ...) is
// dozens of libraries for the loader to map at every start, while only a
// recognition without a service needs them; so the library is opened then.
constexpr const char* kTesseract = "libtesseract.so.5";

// clang-format off
#define OMBRIX_OCR_TESSERACT(X) \
  X(TessBaseAPIClear) \
  X(TessBaseAPICreate) \
  X(TessBaseAPIDelete) \
  X(TessBaseAPIGetIterator) \
  X(TessBaseAPIInit2) \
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
  X(TessResultIteratorDelete) \
  X(TessResultIteratorGetUTF8Text) \
  X(TessResultIteratorNext)
// clang-format on

// Typed from the header's own declarations, so a call through the table is
// checked exactly as a linked call would be.
struct Tesseract {
#define OMBRIX_OCR_SLOT(name) decltype(&::name) name = nullptr;
  OMBRIX_OCR_TESSERACT(OMBRIX_OCR_SLOT)
#undef OMBRIX_OCR_SLOT
};

Tesseract tess;

bool Bind() {
  void* library = ::dlopen(kTesseract, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  bool complete = true;
#define OMBRIX_OCR_BIND(name)                                                 \
  tess.name = reinterpret_cast<decltype(tess.name)>(::dlsym(library, #name)); \
  complete = complete && tess.name != nullptr;
  OMBRIX_OCR_TESSERACT(OMBRIX_OCR_BIND)
#undef OMBRIX_OCR_BIND
  // Never closed: a library with C++ globals does not unload cleanly, and the
  // engine below keeps using it until exit.
  return complete;
}

bool TesseractBound() {
  static std::once_flag once;
  static bool bound = false;
  std::call_once(once, [] { bound = Bind(); });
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

}  // namespace

std::string OcrLanguages() {
  std::string languages = Setting("OcrLanguages");
  return languages.empty() ? std::string("chi_sim+eng") : languages;
}

std::string LocalAnswer(std::string_view status, const std::vector<std::string>& lines) {
  std::string answer = "{\"msg\":\"";
  answer += status;
  answer += "\",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) answer += ',';
    answer += "{\"words\":\"";
    answer += WithoutQuotes(lines[i]);
    answer += "\"}";
  }
  answer += "]}";
  return answer;
}

std::string RecognizeLocally(std::string_view image, const std::atomic<bool>* cancel) {
  QImage picture;
  if (!image.empty()) {
    picture = QImage::fromData(
        QByteArray::fromRawData(image.data(), static_cast<qsizetype>(image.size())));
  }
  if (picture.isNull()) return LocalAnswer(kLocalImageError);
  // Tesseract's own limit for one side of a page.
  if (picture.width() > 32767 || picture.height() > 32767) return LocalAnswer(kLocalImageError);
  const int resolution = static_cast<int>(std::lround(picture.dotsPerMeterX() * 0.0254));
  if (picture.hasAlphaChannel()) {
    QImage flat(picture.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QImage over = picture.convertToFormat(QImage::Format_ARGB32);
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
    picture = std::move(flat);
  } else if (picture.format() != QImage::Format_RGB888) {
    picture = picture.convertToFormat(QImage::Format_RGB888);
  }
  if (cancel != nullptr && cancel->load()) return LocalAnswer(kLocalCancelled);

  const std::string languages = OcrLanguages();
  if (!PlainLanguageList(languages)) return LocalAnswer(kLocalEngineError);

  Engine& engine = SharedEngine();
  std::lock_guard lock(engine.mutex);
  if (!Ready(engine, languages)) return LocalAnswer(kLocalEngineError);
  TessBaseAPI* const api = engine.api;
  tess.TessBaseAPISetImage(api, picture.constBits(), picture.width(), picture.height(), 3,
                           static_cast<int>(picture.bytesPerLine()));
  // The resolution the file states, as the tesseract program takes it;
  // without a credible one the engine estimates it from the text.
  if (resolution >= 70 && resolution <= 2400) tess.TessBaseAPISetSourceResolution(api, resolution);

  const std::unique_ptr<ETEXT_DESC, decltype(tess.TessMonitorDelete)> monitor(
      tess.TessMonitorCreate(), tess.TessMonitorDelete);
  if (cancel != nullptr) {
    tess.TessMonitorSetCancelFunc(monitor.get(), &Cancelled);
    tess.TessMonitorSetCancelThis(monitor.get(), const_cast<std::atomic<bool>*>(cancel));
  }
  const int failed = tess.TessBaseAPIRecognize(api, monitor.get());
  if (cancel != nullptr && cancel->load()) {
    tess.TessBaseAPIClear(api);
    return LocalAnswer(kLocalCancelled);
  }
  if (failed != 0) {
    tess.TessBaseAPIClear(api);
    return LocalAnswer(kLocalEngineError);
  }

  std::vector<std::string> lines;
  const std::unique_ptr<TessResultIterator, decltype(tess.TessResultIteratorDelete)> it(
      tess.TessBaseAPIGetIterator(api), tess.TessResultIteratorDelete);
  if (it) {
    do {
      const std::unique_ptr<char, decltype(tess.TessDeleteText)> text(
          tess.TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_TEXTLINE),
          tess.TessDeleteText);
      if (!text) continue;
      // Entries are collected up to the first empty one: blank lines stay out.
      std::string line = TrimBlanks(WithoutQuotes(Utf8ToGbk(text.get())));
      if (!line.empty()) lines.push_back(std::move(line));
    } while (tess.TessResultIteratorNext(it.get(), tesseract::RIL_TEXTLINE));
  }
  tess.TessBaseAPIClear(api);
  return LocalAnswer("success", lines);
}

}  // namespace ombrix
