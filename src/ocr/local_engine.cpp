#include "local_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QByteArray>
#include <QImage>
#include <cmath>
#include <memory>
#include <mutex>

#include "settings.h"
#include "text.h"

namespace ombrix {

namespace {

// Loading the language data costs far more than a screen-sized recognition,
// so one engine lives for the whole run and is reloaded only when the
// languages setting changes.
struct Engine {
  std::mutex mutex;
  std::unique_ptr<tesseract::TessBaseAPI> api;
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
  if (engine.api && engine.languages == languages) return true;
  engine.api.reset();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Quiet: the library's progress notes would otherwise land on stderr.
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(nullptr, languages.c_str(), tesseract::OEM_DEFAULT) != 0) return false;
  api->SetPageSegMode(tesseract::PSM_AUTO);
  engine.api = std::move(api);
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
  tesseract::TessBaseAPI& api = *engine.api;
  api.SetImage(picture.constBits(), picture.width(), picture.height(), 3,
               static_cast<int>(picture.bytesPerLine()));
  // The resolution the file states, as the tesseract program takes it;
  // without a credible one the engine estimates it from the text.
  if (resolution >= 70 && resolution <= 2400) api.SetSourceResolution(resolution);

  tesseract::ETEXT_DESC monitor;
  if (cancel != nullptr) {
    monitor.cancel = &Cancelled;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
  }
  const int failed = api.Recognize(&monitor);
  if (cancel != nullptr && cancel->load()) {
    api.Clear();
    return LocalAnswer(kLocalCancelled);
  }
  if (failed != 0) {
    api.Clear();
    return LocalAnswer(kLocalEngineError);
  }

  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      // Entries are collected up to the first empty one: blank lines stay out.
      std::string line = TrimBlanks(WithoutQuotes(Utf8ToGbk(text.get())));
      if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  return LocalAnswer("success", lines);
}

}  // namespace ombrix
