// The embedded engine: what RecognizeImage answers when no service is set.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "net/winhttp.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "ocr/picture_reader.h"
#include "ocr_test_support.h"
#include "text/text.h"
#include "ui/qttext.h"

using ombrix::Gbk;
using ombrix::testkit::Encoded;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;
using ombrix::testkit::TextPicture;
using ombrix::testkit::WriteFile;

namespace {

const QStringList kLines = {QStringLiteral("图片转文字测试 Hello World"),
                            QStringLiteral("识别中文和英文 OCR 2024")};

std::vector<std::string> Words(const std::string& answer) {
  std::vector<std::string> lines;
  ombrix::TextBetweenAll(answer, "words\":\"", "\"", lines);
  return lines;
}

std::vector<std::string> Expected(const QStringList& lines) {
  std::vector<std::string> out;
  for (const QString& line : lines) out.push_back(ombrix::FromQString(line));
  return out;
}

class LocalEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("OcrServiceUrl");
    unsetenv("OcrLanguages");
  }
  void TearDown() override { unsetenv("OcrLanguages"); }
  std::string File(const QString& name, std::string_view bytes) {
    const std::string path = folder_.filePath(name).toStdString();
    WriteFile(path, bytes);
    return ombrix::Utf8ToGbk(path);
  }
  QTemporaryDir folder_;
};

TEST_F(LocalEngineTest, ReadsChineseAndEnglishLinesInOrder) {
  for (const char* format : {"png", "bmp", "jpeg"}) {
    const std::string path =
        File(QStringLiteral("文字.") + QLatin1String(format), Encoded(TextPicture(kLines), format));
    const std::string answer = ombrix::RecognizeImage(path, false);
    EXPECT_EQ(ombrix::TextBetween(answer, "msg\":\"", "\""), "success") << format;
    EXPECT_EQ(Words(answer), Expected(kLines)) << format << ": " << ombrix::GbkToUtf8(answer);
  }
}

TEST_F(LocalEngineTest, TransparentPictureIsReadOverWhite) {
  QImage clear(TextPicture(kLines).size(), QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  {
    QPainter painter(&clear);
    painter.setFont(ombrix::testkit::CjkFont(32));
    painter.setPen(Qt::black);
    for (int i = 0; i < kLines.size(); ++i) painter.drawText(QPoint(32, 64 * (i + 1)), kLines[i]);
  }
  const std::string answer =
      ombrix::RecognizeImage(File(QStringLiteral("clear.png"), Encoded(clear, "png")), false);
  EXPECT_EQ(Words(answer), Expected(kLines)) << ombrix::GbkToUtf8(answer);
}

TEST_F(LocalEngineTest, PicturesWithoutTextOrWithoutPicture) {
  const std::string fail = ombrix::RecognitionFailureText();
  QImage white(400, 300, QImage::Format_RGB32);
  white.fill(Qt::white);
  struct Case {
    const char* what;
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      {"blank picture: success, no lines", File(QStringLiteral("white.png"), Encoded(white, "png")),
       ombrix::LocalAnswer("success", {}, ombrix::kTesseractEngineName)},
      {"0-byte file", File(QStringLiteral("empty.png"), ""), fail + "image format error"},
      {"text named .png", File(QStringLiteral("note.png"), "hello\n"), fail + "image format error"},
      {"missing file",
       ombrix::Utf8ToGbk(folder_.filePath(QStringLiteral("gone.png")).toStdString()),
       fail + "file not found"},
      {"folder", ombrix::Utf8ToGbk(folder_.path().toStdString()), fail + "not a file"},
      {"half a PNG", File(QStringLiteral("half.png"), Encoded(white, "png").substr(0, 40)),
       fail + "image format error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ombrix::RecognizeImage(c.path, false), c.result) << c.what;
}

TEST_F(LocalEngineTest, LanguagesComeFromTheSettingAndABadOneIsAnEngineError) {
  const std::string path = File(QStringLiteral("en.png"),
                                Encoded(TextPicture({QStringLiteral("Hello World 2024")}), "png"));
  setenv("OcrLanguages", "eng", 1);
  EXPECT_EQ(Words(ombrix::RecognizeImage(path, false)),
            std::vector<std::string>{"Hello World 2024"});
  const std::string engineError = ombrix::RecognitionFailureText() + "engine error";
  for (const char* bad : {"xx_none", "../eng", "eng chi_sim"}) {
    setenv("OcrLanguages", bad, 1);
    EXPECT_EQ(ombrix::RecognizeImage(path, false), engineError) << bad;
  }
  unsetenv("OcrLanguages");
  EXPECT_EQ(Words(ombrix::RecognizeImage(path, false)),
            std::vector<std::string>{"Hello World 2024"})
      << "the default languages are loaded again";
}

TEST_F(LocalEngineTest, WebPictureIsFetchedAndReadHere) {
  LoopbackServer server;
  server.Script(
      Reply::Status(200, Encoded(TextPicture(kLines), "png"), {"Content-Type: image/png"}));
  server.Script(Reply::Status(404, "<h1>Not Found</h1>"));
  EXPECT_EQ(Words(ombrix::RecognizeImage(server.Url("/p.png"), true)), Expected(kLines));
  EXPECT_EQ(server.Request(0).method, "GET");
  EXPECT_EQ(ombrix::RecognizeImage(server.Url("/gone.png"), true),
            ombrix::RecognitionFailureText() + "image format error");
}

TEST_F(LocalEngineTest, CancelStopsABigRecognitionEarly) {
  // A page of small text: a second or more of work when left to run.
  QStringList many;
  for (int i = 0; i < 24; ++i) many << QStringLiteral("第%1行 The quick brown fox 跳过懒狗").arg(i);
  const std::string png = Encoded(TextPicture(many, 20, {1000, 1000}), "png");
  std::atomic<bool> never{false};
  QElapsedTimer clock;
  clock.start();
  ombrix::RecognizeLocally(png, &never);
  const qint64 whole = clock.restart();

  std::atomic<bool> cancel{false};
  std::thread stopper([&cancel, whole] {
    std::this_thread::sleep_for(std::chrono::milliseconds(whole / 10));
    cancel = true;
  });
  EXPECT_EQ(ombrix::RecognizeLocally(png, &cancel), ombrix::LocalAnswer("cancelled"));
  const qint64 cancelled = clock.elapsed();
  stopper.join();
  std::printf("whole run %lld ms, cancelled after %lld ms\n", static_cast<long long>(whole),
              static_cast<long long>(cancelled));
  EXPECT_LT(cancelled, whole / 2);
}

// ---- the resolution a file states -----------------------------------------------

// Qt writes every picture with a resolution, 96 dpi unless told otherwise.
std::string WithDpi(const char* format, int dpi) {
  QImage picture = ombrix::testkit::PatternPicture();
  if (dpi > 0) {
    picture.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    picture.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
  }
  return Encoded(picture, format);
}

std::string Patched(std::string bytes, size_t at, std::string_view with) {
  return bytes.replace(at, with.size(), with);
}

// A little-endian TIFF with its ResolutionUnit entry set to `unit`.
std::string TiffUnit(std::string tiff, int unit) {
  auto u16 = [&](size_t at) {
    return static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8;
  };
  EXPECT_EQ(tiff.substr(0, 2), "II");
  const size_t directory = u16(4) | static_cast<size_t>(u16(6)) << 16;
  for (size_t i = 0; i < static_cast<size_t>(u16(directory)); ++i) {
    const size_t at = directory + 2 + 12 * i;
    if (u16(at) == 296) tiff[at + 8] = static_cast<char>(unit);
  }
  return tiff;
}

TEST(StatedResolution, ComesFromTheFilesOwnHeaderOrIsZero) {
  const std::string png = WithDpi("png", 300);
  const std::string jpeg = WithDpi("jpeg", 300);
  const std::string bmp = WithDpi("bmp", 300);
  ASSERT_EQ(jpeg.substr(6, 4), "JFIF");
  ASSERT_EQ(static_cast<unsigned char>(jpeg[13]), 1) << "Qt writes dots per inch";
  // TIFF without any resolution: one directory entry (the width), nothing else.
  const std::string bareTiff("II*\0\x08\0\0\0\x01\0\x00\x01\x03\0\x01\0\0\0\x10\0\0\0\0\0\0\0", 26);
  struct Case {
    const char* what;
    std::string bytes;
    int dpi;
  };
  const Case cases[] = {
      {"PNG, 300 dpi", png, 300},
      {"PNG, Qt's default", WithDpi("png", 0), 96},
      {"PNG without pHYs", ombrix::testkit::WithoutStatedResolution(png), 0},
      {"JPEG, 300 dpi", jpeg, 300},
      {"JPEG, dots per centimetre",
       Patched(Patched(jpeg, 13, "\x02"), 16, std::string("\0\x76", 2)), 300},
      {"JPEG, aspect ratio only", Patched(jpeg, 13, std::string("\0", 1)), 0},
      {"BMP, 300 dpi", bmp, 300},
      {"BMP without", Patched(bmp, 38, std::string(8, '\0')), 0},
      {"TIFF, 300 dpi", WithDpi("tiff", 300), 300},
      {"TIFF, no absolute unit", TiffUnit(WithDpi("tiff", 300), 1), 0},
      {"TIFF, centimetres", TiffUnit(WithDpi("tiff", 300), 3), 762},
      {"TIFF without", bareTiff, 0},
      {"GIF states none", Encoded(ombrix::testkit::PatternPicture(), "gif"), 0},
      {"not a picture", "hello", 0},
      {"PNG cut inside its header", png.substr(0, 20), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ombrix::StatedResolution(c.bytes), c.dpi) << c.what;
}

TEST_F(LocalEngineTest, ReadsWhatTheProgramReadsWithAndWithoutAStatedResolution) {
  // Large text, which is read as it is: only the resolution differs. At the
  // 96 dpi Qt states, 30-pixel characters count as 22-point ones, and the
  // program splits the line; stating nothing lets both estimate it.
  const QImage line =
      ombrix::testkit::TextPicture({QStringLiteral("离线识别图片中的文字")}, 30, {520, 90});
  const std::string stated = Encoded(line, "png");
  const std::string plain = ombrix::testkit::WithoutStatedResolution(stated);
  ASSERT_EQ(ombrix::StatedResolution(stated), 96);
  for (const std::string* bytes : {&stated, &plain}) {
    const std::string path = File(QStringLiteral("line.png"), *bytes);
    const QString program =
        ombrix::testkit::ProgramText(QString::fromStdString(ombrix::GbkToUtf8(path)));
    std::string expected;
    for (const QString& l : program.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (!l.trimmed().isEmpty()) expected += ombrix::FromQString(l.trimmed()) + "|";
    }
    std::string ours;
    for (const std::string& l : Words(ombrix::RecognizeImage(path, false))) ours += l + "|";
    EXPECT_EQ(ombrix::GbkToUtf8(ours), ombrix::GbkToUtf8(expected))
        << "stated " << ombrix::StatedResolution(*bytes);
  }
  EXPECT_EQ(Words(ombrix::RecognizeLocally(plain)),
            Expected({QStringLiteral("离线识别图片中的文字")}));
}

// A 24-bit BMP header of `width` x `rows` (negative: stored top down) followed
// by three rows of pixels, whatever the header claims.
std::string BmpClaiming(std::int32_t width, std::int32_t rows) {
  const std::string pixels(3 * 16, '\x7f');
  std::string bmp = "BM";
  const auto put = [&bmp](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp += static_cast<char>(value >> (8 * i));
  };
  put(54 + static_cast<std::uint32_t>(pixels.size()), 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(rows), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(static_cast<std::uint32_t>(pixels.size()), 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);  // colours used
  put(0, 4);  // colours important
  return bmp + pixels;
}

TEST(DecodePicture, RefusesAPictureTheEngineCannotTakeWhateverWayItsHeaderSaysSo) {
  struct Case {
    const char* what;
    std::string bytes;
    int width, height;  // 0: no picture
    const char* problem;
  };
  const Case cases[] = {
      {"three rows, bottom up", BmpClaiming(4, 3), 4, 3, ""},
      {"three rows, top down", BmpClaiming(4, -3), 4, 3, ""},
      {"40000 rows claimed, bottom up", BmpClaiming(4, 40000), 0, 0, ombrix::kPictureTooLarge},
      // The reader reports a top-down picture's height as negative.
      {"7340035 rows claimed, top down", BmpClaiming(5, -7340035), 0, 0, ombrix::kPictureTooLarge},
      {"40000 columns claimed", BmpClaiming(40000, 3), 0, 0, ombrix::kPictureTooLarge},
  };
  for (const Case& c : cases) {
    const ombrix::DecodedPicture picture = ombrix::DecodePicture(c.bytes);
    EXPECT_EQ(picture.image.width(), c.width) << c.what;
    EXPECT_EQ(picture.image.height(), c.height) << c.what;
    EXPECT_EQ(picture.problem, c.problem) << c.what;
  }
}

TEST(LocalAnswer, KeepsEveryLineWholeForTheMarkerReader) {
  const std::vector<std::string> lines = {"A", Gbk("说 \"你好\""), "x\ty"};
  const std::string answer = ombrix::LocalAnswer("success", lines);
  EXPECT_EQ(ombrix::TextBetween(answer, "msg\":\"", "\""), "success");
  EXPECT_EQ(Words(answer), (std::vector<std::string>{"A", Gbk("说 ＂你好＂"), "x y"}));
  EXPECT_EQ(ombrix::LocalAnswer("engine error"), R"({"msg":"engine error","lines":[]})");
  // The engine that read it and why the chosen one could not, read back.
  const std::string named = ombrix::LocalAnswer("success", {"A"}, "Tesseract", Gbk("缺少 \"x\""));
  EXPECT_EQ(ombrix::AnswerEngine(named), "Tesseract");
  EXPECT_EQ(ombrix::AnswerNote(named), Gbk("缺少 ＂x＂"));
  EXPECT_EQ(Words(named), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ombrix::AnswerEngine(answer), "");
}

}  // namespace
