// Image to text, against baselines measured in the same run:
//
//   ocr_bench           1920 x 1080 screenshot; 3 rounds of recognition and
//                       15 of request building; prints the ratios and
//                       whether each target is met (exit status 1 when not)
//   ocr_bench --request only the request building, at 1920 x 1080
//   ocr_bench --quick   960 x 540, 1 and 3 rounds: checks that the embedded
//                       engine reads what the tesseract program reads and
//                       that the request body holds the JPEG; never fails on speed
//
// Recognition: each round runs `tesseract shot.png - -l <languages>` (the
// program, which loads its language data every time), then a child of this
// program that makes one RecognizeImage() call on the same PNG (also loading
// the languages: the target's figure, at most 1.2x), then RecognizeImage()
// in this process with the languages already loaded (shown for comparison).
// The best round counts for each.
//
// Request building: the capture as the overlay saves it (24-bit BMP in
// memory); the baseline encodes the decoded picture as JPEG with the same
// encoder; the target's figure decodes the BMP, encodes the JPEG, writes
// Base64 and escapes it into the form body (at most 1.5x). Median of rounds.
#include <QApplication>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "median.h"
#include "net/winhttp.h"
#include "ocr/image_codec.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "text/text.h"

namespace {

using ombrix::bench::Median;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A desktop-like screen: a few windows of Chinese and English text of
// ordinary screen sizes on a light background.
QImage Screenshot(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(58, 110, 165));
  QPainter painter(&image);
  const QStringList paragraph = {
      QStringLiteral("图片转文字工具可以识别屏幕上的中文和英文。"),
      QStringLiteral("The quick brown fox jumps over the lazy dog 2024."),
      QStringLiteral("选择一个区域，双击后立即开始识别，结果显示在中间。"),
      QStringLiteral("Recognition runs on this machine when no service is set."),
  };
  const double scale = size.width() / 1920.0;
  const QRect windows[] = {{60, 50, 880, 460}, {980, 50, 880, 460}, {60, 560, 1800, 460}};
  int pixel = 18;
  for (QRect w : windows) {
    w = QRect(int(w.x() * scale), int(w.y() * scale), int(w.width() * scale),
              int(w.height() * scale));
    painter.fillRect(w, QColor(250, 250, 250));
    painter.fillRect(QRect(w.topLeft(), QSize(w.width(), 28)), QColor(210, 215, 225));
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setPixelSize(pixel);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    const int step = int(pixel * 1.8);
    int line = 0;
    for (int y = w.top() + 60; y < w.bottom() - step; y += step, ++line) {
      painter.drawText(QPoint(w.left() + 20, y), paragraph[line % paragraph.size()]);
    }
    pixel += 2;
  }
  return image;
}

std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return bytes.toStdString();
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> Words(const std::string& answer) {
  std::vector<std::string> lines;
  ombrix::TextBetweenAll(answer, "words\":\"", "\"", lines);
  for (std::string& line : lines) line = ombrix::RemoveBlanks(line);
  return lines;
}

std::vector<std::string> ProgramLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& piece : ombrix::SplitText(ombrix::Utf8ToGbk(text), "\n")) {
    std::string line = ombrix::RemoveBlanks(piece);
    // The answer carries a quote as the full-width one.
    std::string unquoted;
    for (char c : line) unquoted += c == '"' ? ombrix::Gbk("＂") : std::string(1, c);
    if (!unquoted.empty()) lines.push_back(unquoted);
  }
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // The child: one recognition, languages loaded from scratch.
  if (argc == 3 && std::string(argv[1]) == "--recognise") {
    return Words(ombrix::RecognizeImage(ombrix::Utf8ToGbk(argv[2]), false)).empty() ? 1 : 0;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("OcrServiceUrl");
  QApplication app(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const bool requestOnly = argc > 1 && std::string(argv[1]) == "--request";
  const QSize size = quick ? QSize(960, 540) : QSize(1920, 1080);
  const int recognitionRounds = quick ? 1 : requestOnly ? 0 : 3;
  const int requestRounds = quick ? 3 : 15;
  const std::string languages = ombrix::OcrLanguages();

  QTemporaryDir folder;
  const QImage shot = Screenshot(size);
  const std::string png = folder.filePath(QStringLiteral("shot.png")).toStdString();
  shot.save(QString::fromStdString(png), "PNG");
  const std::string text = folder.filePath(QStringLiteral("program")).toStdString();
  const std::string self = argv[0];

  double program = 1e9, child = 1e9, warm = 1e9;
  std::string programText;
  for (int round = 0; round < recognitionRounds; ++round) {
    auto start = Clock::now();
    if (std::system(("tesseract " + Quoted(png) + " " + Quoted(text) + " -l " + languages +
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
      std::fprintf(stderr, "the tesseract program failed\n");
      return 1;
    }
    program = std::min(program, Seconds(start));
    programText = ReadAll(text + ".txt");

    start = Clock::now();
    if (std::system((Quoted(self) + " --recognise " + Quoted(png)).c_str()) != 0) {
      std::fprintf(stderr, "the recognising child failed\n");
      return 1;
    }
    child = std::min(child, Seconds(start));

    if (round == 0) ombrix::RecognizeImage(ombrix::Utf8ToGbk(png), false);  // loads the languages
    start = Clock::now();
    const std::string answer = ombrix::RecognizeImage(ombrix::Utf8ToGbk(png), false);
    warm = std::min(warm, Seconds(start));
    if (round == 0) {
      const std::vector<std::string> ours = Words(answer);
      const std::vector<std::string> theirs = ProgramLines(programText);
      std::printf("lines read: embedded engine %zu, tesseract program %zu, %s\n", ours.size(),
                  theirs.size(), ours == theirs ? "identical" : "DIFFERENT");
      if (ours != theirs || ours.empty()) return 1;
    }
  }

  // The capture as the overlay leaves it, and its decoded picture.
  std::string bmp;
  ombrix::ReencodeImage(Encoded(shot, "png"), ombrix::kBmp, bmp);
  // The picture as the overlay holds it before saving: 24 bits per pixel.
  const QImage decoded = shot.convertToFormat(QImage::Format_RGB888);
  std::vector<double> jpegOnly, body;
  size_t bodySize = 0, jpegSize = 0;
  for (int round = 0; round < requestRounds; ++round) {
    auto start = Clock::now();
    jpegSize = Encoded(decoded, "jpeg").size();
    jpegOnly.push_back(Seconds(start));

    start = Clock::now();
    std::string jpeg;
    ombrix::ReencodeImage(bmp, ombrix::kJpeg, jpeg);
    const std::string form = ombrix::LocalImageBody(jpeg);
    body.push_back(Seconds(start));
    bodySize = form.size();
    if (round == 0 && (jpeg.size() != jpegSize || form.size() < jpeg.size() * 4 / 3)) {
      std::fprintf(stderr, "the body does not hold the JPEG\n");
      return 1;
    }
  }

  const double childRatio = child / program;
  const double warmRatio = warm / program;
  const double bodyRatio = Median(body) / Median(jpegOnly);
  std::printf("picture %dx%d, languages %s\n", size.width(), size.height(), languages.c_str());
  if (recognitionRounds > 0) {
    std::printf(
        "recognition: tesseract program %.3f s, RecognizeImage in a child %.3f s (ratio %.2f),"
        " in process with languages loaded %.3f s (ratio %.2f)\n",
        program, child, childRatio, warm, warmRatio);
  }
  std::printf(
      "request: JPEG encoding alone %.1f ms (%zu bytes), whole body %.1f ms (%zu bytes),"
      " ratio %.2f\n",
      Median(jpegOnly) * 1e3, jpegSize, Median(body) * 1e3, bodySize, bodyRatio);
  if (quick) return 0;
  const bool met = (requestOnly || childRatio <= 1.2) && bodyRatio <= 1.5;
  std::printf("targets (recognition <= 1.2, request <= 1.5): %s\n", met ? "met" : "MISSED");
  return met ? 0 : 1;
}
