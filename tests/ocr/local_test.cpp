// The embedded engine: what RecognizeImage answers when no service is set.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "ocr/row_decoder.h"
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
  const std::string fifo = folder_.filePath(QStringLiteral("管道.png")).toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QImage white(400, 300, QImage::Format_RGB32);
  white.fill(Qt::white);
  struct Case {
    const char* what;
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      // Read at the 96 dpi that Qt states in every PNG it writes.
      {"blank picture: success, no lines", File(QStringLiteral("white.png"), Encoded(white, "png")),
       ombrix::LocalAnswer("success", {}, ombrix::kTesseractEngineName, {}, 96)},
      {"0-byte file", File(QStringLiteral("empty.png"), ""), fail + "image format error"},
      {"text named .png", File(QStringLiteral("note.png"), "hello\n"), fail + "image format error"},
      {"missing file",
       ombrix::Utf8ToGbk(folder_.filePath(QStringLiteral("gone.png")).toStdString()),
       fail + "file not found"},
      {"folder", ombrix::Utf8ToGbk(folder_.path().toStdString()), fail + "not a file"},
      {"FIFO, never opened", ombrix::Utf8ToGbk(fifo), fail + "not a file: fifo"},
      {"endless device", "/dev/zero", fail + "not a file: device"},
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
  // Not found is not "not a picture": the server's status is the reason.
  EXPECT_EQ(ombrix::RecognizeImage(server.Url("/gone.png"), true),
            ombrix::RecognitionFailureText() + "image download status 404");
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

// A PNG whose header states `width` x `height` and that holds no rows.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string png = ombrix::testkit::StreamedGreyPng(1, 1);
  const size_t ihdr = 8;  // length, "IHDR", width, height, ..., CRC
  for (int i = 0; i < 4; ++i) {
    png[ihdr + 8 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[ihdr + 12 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + ihdr + 4), 17));
  for (int i = 0; i < 4; ++i) png[ihdr + 21 + i] = static_cast<char>(crc >> (24 - 8 * i));
  const size_t idat = png.find("IDAT") - 4;
  return png.erase(idat, png.find("IEND") - 4 - idat);
}

// A JPEG whose frame header states `width` x `height`.
std::string JpegClaiming(int width, int height) {
  std::string jpeg = Encoded(ombrix::testkit::PatternPicture({16, 16}), "jpeg");
  const size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

TEST(DecodePicture, RefusesAPictureTooLargeToReadWhateverWayItsHeaderSaysSo) {
  struct Case {
    const char* what;
    std::string bytes;
    int width, height;  // 0: no picture
    const char* problem;
  };
  const Case cases[] = {
      {"three rows, bottom up", BmpClaiming(4, 3), 4, 3, ""},
      {"three rows, top down", BmpClaiming(4, -3), 4, 3, ""},
      {"400000 rows claimed, bottom up", BmpClaiming(4, 400000), 0, 0, ombrix::kPictureTooLarge},
      // The reader reports a top-down picture's height as negative.
      {"7340035 rows claimed, top down", BmpClaiming(5, -7340035), 0, 0, ombrix::kPictureTooLarge},
      {"400000 columns claimed", BmpClaiming(400000, 3), 0, 0, ombrix::kPictureTooLarge},
      // Only PNG and JPEG are read reduced; others are decoded whole or not at all.
      {"BMP of 100 million pixels claimed", BmpClaiming(10000, 10000), 0, 0,
       ombrix::kPictureTooLarge},
      {"PNG of 1.2 thousand million pixels claimed", PngClaiming(40000, 30000), 0, 0,
       ombrix::kPictureTooLarge},
      {"PNG 200000 pixels wide claimed", PngClaiming(200000, 2), 0, 0, ombrix::kPictureTooLarge},
      {"JPEG of 60000 x 60000 claimed", JpegClaiming(60000, 60000), 0, 0, ombrix::kPictureTooLarge},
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

// ---- pictures past what the engines take ---------------------------------------

// A line of large black text on white, to place in a large picture: its
// ink and a margin of a quarter of its size.
QImage TextStamp(const QString& text, int pixelSize) {
  const QImage page =
      TextPicture({text}, pixelSize, {pixelSize * (static_cast<int>(text.size()) + 2), 0});
  QRect ink;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
  const int margin = pixelSize / 4;
  return page.copy(ink.adjusted(-margin, -margin, margin, margin));
}

// The darkest pixel of `picture` within `area`, grey or not.
int Darkest(const QImage& picture, const QRect& area) {
  int darkest = 255;
  const QRect inside = area & picture.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      darkest = std::min(darkest, qGray(picture.pixel(x, y)));
  return darkest;
}

TEST(DecodePicture, PicturesPastTheEnginesLimitsAreReducedToFitInBoundedMemory) {
  const QImage stamp = TextStamp(QStringLiteral("Hello"), 200);
  struct Case {
    const char* what;
    int width, height;
    QSize read;  // reduced by whole factors as the rows go by, or scaled once decoded
  };
  const Case cases[] = {
      // Reduced two times as the rows are decoded (24000 x 24000, one of the
      // two pictures that crashed Tesseract, is read below).
      {"9000 x 9000", 9000, 9000, {4500, 4500}},
      // Small enough to decode whole, but wider than Tesseract's 32767.
      {"100000 x 300", 100000, 300, {32767, 98}},
      {"2000 x 2000, as it is", 2000, 2000, {2000, 2000}},
  };
  for (const Case& c : cases) {
    const QPoint at(c.width / 2, std::min(c.height / 4, c.height - stamp.height()));
    std::string png = ombrix::testkit::StreamedGreyPng(c.width, c.height, stamp, at);
    ombrix::testkit::MemoryPeakReset();
    const long before = ombrix::testkit::MemoryNowMb();
    const ombrix::DecodedPicture picture = ombrix::DecodePicture(png);
    const long used = ombrix::testkit::MemoryPeakMb() - before;
    png = std::string();
    std::printf("%s: %ld MB\n", c.what, used);
    ASSERT_FALSE(picture.image.isNull()) << c.what << ": " << picture.problem;
    EXPECT_EQ(picture.problem, "") << c.what;
    EXPECT_EQ(picture.fullSize, QSize(c.width, c.height)) << c.what;
    EXPECT_EQ(picture.image.size(), c.read) << c.what;
    EXPECT_TRUE(ombrix::FitsEngines(picture.image.size())) << c.what;
    EXPECT_EQ(picture.reduced(), c.read != QSize(c.width, c.height)) << c.what;
    EXPECT_FALSE(picture.damaged) << c.what;
    // The text is where it was, at the new scale, and nowhere else.
    const double sx = static_cast<double>(c.read.width()) / c.width;
    const double sy = static_cast<double>(c.read.height()) / c.height;
    const QRect text(static_cast<int>(at.x() * sx), static_cast<int>(at.y() * sy),
                     std::max(1, static_cast<int>(stamp.width() * sx)),
                     std::max(1, static_cast<int>(stamp.height() * sy)));
    EXPECT_LT(Darkest(picture.image, text), 160) << c.what;
    EXPECT_EQ(Darkest(picture.image, QRect(0, 0, c.read.width(), text.top())), 255) << c.what;
    // Never the whole picture in memory when it is reduced: 81 million
    // pixels are 324 MB at 32 bits, and the picture read is 20 MB.
    if (before > 0 && picture.reduced() && c.width == c.height) {
      EXPECT_LT(used, 100) << c.what;
    }
  }
}

TEST_F(LocalEngineTest, PicturesThatCrashedTheEngineAreReadReducedAndSaySo) {
  // 24000 x 24000 grey: Leptonica refuses a page that large (2 GB at 32 bits
  // a pixel), and Tesseract went on and crashed in SetImage.
  const QString words = QStringLiteral("Hello World 2024");
  const std::string path =
      File(QStringLiteral("huge.png"),
           ombrix::testkit::StreamedGreyPng(24000, 24000, TextStamp(words, 240), {3000, 5000}));
  ombrix::PictureNotes notes;
  ombrix::testkit::MemoryPeakReset();
  const long before = ombrix::testkit::MemoryNowMb();
  const std::string answer = ombrix::Recognize({.address = path}, &notes);
  const long used = ombrix::testkit::MemoryPeakMb() - before;
  std::printf("reading 24000 x 24000: %ld MB more at the peak\n", used);
  EXPECT_EQ(Words(answer), Expected({words})) << ombrix::GbkToUtf8(answer);
  // Decoded whole it is 576 MB at 8 bits a pixel (2.3 GB as Qt decodes it),
  // and Tesseract's page 2.3 GB more.
  if (before > 0) {
    EXPECT_LT(used, 500);
  }
  EXPECT_TRUE(notes.reduced());
  EXPECT_EQ(notes.fullSize, QSize(24000, 24000));
  EXPECT_EQ(notes.readSize, QSize(6000, 6000));

  // Handed straight to the engine, a picture past its limits is fitted
  // first: wider than 32767, and more than 40 million pixels.
  for (const QSize size : {QSize(40000, 8), QSize(7000, 7000)}) {
    QImage wide(size, QImage::Format_Grayscale8);
    wide.fill(255);
    const std::string read = ombrix::RecognizePicture(wide, 0);
    EXPECT_EQ(ombrix::AnswerStatus(read), "success") << size.width() << " x " << size.height();
    EXPECT_EQ(ombrix::AnswerEngine(read), ombrix::kTesseractEngineName);
    EXPECT_TRUE(Words(read).empty());
  }
}

// ---- PNG and JPEG read row by row ----------------------------------------------

// `picture` as 8-bit RGB over white, as the row reader gives it.
QImage FlatRgb(const QImage& picture) {
  QImage flat(picture.size(), QImage::Format_RGB888);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, picture);
  return flat;
}

// Every block of `factor` x `factor` of `picture` averaged into one pixel;
// with `oddRowsOnly`, only the odd rows of each block count.
QImage BoxReduced(const QImage& picture, int factor, bool oddRowsOnly = false) {
  const QImage flat = FlatRgb(picture);
  QImage out((flat.width() + factor - 1) / factor, (flat.height() + factor - 1) / factor,
             QImage::Format_RGB888);
  for (int oy = 0; oy < out.height(); ++oy) {
    for (int ox = 0; ox < out.width(); ++ox) {
      long sum[3] = {0, 0, 0};
      long count = 0;
      for (int y = oy * factor; y < std::min(flat.height(), (oy + 1) * factor); ++y) {
        if (oddRowsOnly && y % 2 == 0) continue;
        for (int x = ox * factor; x < std::min(flat.width(), (ox + 1) * factor); ++x) {
          const QRgb p = flat.pixel(x, y);
          sum[0] += qRed(p);
          sum[1] += qGreen(p);
          sum[2] += qBlue(p);
          ++count;
        }
      }
      if (count == 0) {
        out.setPixel(ox, oy, qRgb(255, 255, 255));
        continue;
      }
      out.setPixel(ox, oy,
                   qRgb(static_cast<int>((sum[0] + count / 2) / count),
                        static_cast<int>((sum[1] + count / 2) / count),
                        static_cast<int>((sum[2] + count / 2) / count)));
    }
  }
  return out;
}

struct Difference {
  int most = 0;
  double mean = 0;
};

Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size()) return {999, 999};
  long total = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      for (const int e : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) {
        d.most = std::max(d.most, e);
        total += e;
      }
    }
  }
  d.mean = static_cast<double>(total) / (3.0 * a.width() * a.height());
  return d;
}

// ImageMagick's `convert` on `bytes` with `options`: formats Qt does not write.
std::string Converted(const std::string& bytes, const QStringList& options, const char* to) {
  QTemporaryDir folder;
  const QString in = folder.filePath(QStringLiteral("in"));
  const QString out = folder.filePath(QStringLiteral("out.") + QLatin1String(to));
  WriteFile(in.toStdString(), bytes);
  QProcess convert;
  convert.start(QStringLiteral("convert"), QStringList{in} + options + QStringList{out});
  convert.waitForFinished(60000);
  return ombrix::testkit::ReadFile(out.toStdString());
}

TEST(RowDecoder, ReadsEveryKindOfPngAndJpegAsQtDoesAndReducesByAveragingBlocks) {
  // Odd sizes, so that the last block of each row and column is partial;
  // bands wide enough that a JPEG library's own reduction comes close to
  // an average of blocks.
  const QImage pattern = ombrix::testkit::PatternPicture({61, 37}).scaled(245, 149);
  QImage clear = pattern.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < clear.height(); ++y)
    for (int x = 0; x < clear.width(); ++x)
      clear.setPixel(x, y, (clear.pixel(x, y) & 0xFFFFFF) | static_cast<QRgb>((x * 4) << 24));
  const std::string rgbPng = Encoded(pattern, "png");
  struct Case {
    const char* what;
    std::string bytes;
    bool grey;
    int tolerance;           // largest difference from Qt's own reading of the same bytes, as it is
    bool dctScaled = false;  // JPEG reduced 2, 4 or 8 times by its library first
    bool interlaced = false;
  };
  const Case cases[] = {
      {"RGB PNG", rgbPng, false, 0},
      {"RGBA PNG, over white", Encoded(clear, "png"), false, 1},
      {"grey PNG", Encoded(pattern.convertToFormat(QImage::Format_Grayscale8), "png"), true, 0},
      {"16-bit grey PNG", Encoded(pattern.convertToFormat(QImage::Format_Grayscale16), "png"), true,
       1},
      {"16-bit RGBA PNG", Encoded(clear.convertToFormat(QImage::Format_RGBA64), "png"), false, 1},
      {"palette PNG", Encoded(pattern.convertToFormat(QImage::Format_Indexed8), "png"), false, 0},
      {"1-bit palette PNG", Encoded(pattern.convertToFormat(QImage::Format_Mono), "png"), false, 0},
      {"1-bit grey PNG",
       Converted(rgbPng, {QStringLiteral("-type"), QStringLiteral("Bilevel")}, "png"), true, 0},
      {"interlaced PNG",
       Converted(rgbPng, {QStringLiteral("-interlace"), QStringLiteral("PNG")}, "png"), false, 0,
       false, true},
      {"colour JPEG", Encoded(pattern, "jpeg"), false, 2, true},
      {"grey JPEG", Encoded(pattern.convertToFormat(QImage::Format_Grayscale8), "jpeg"), true, 2,
       true},
      {"CMYK JPEG",
       Converted(rgbPng, {QStringLiteral("-colorspace"), QStringLiteral("CMYK")}, "jpg"), false, 2,
       true},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    const QImage qt = ombrix::testkit::Decoded(c.bytes);
    ASSERT_FALSE(qt.isNull()) << c.what;
    for (const int factor : {1, 2, 3, 4, 8}) {
      const ombrix::RowPicture rows = ombrix::DecodeRows(c.bytes, factor);
      const std::string what = std::string(c.what) + ", reduced " + std::to_string(factor);
      ASSERT_FALSE(rows.image.isNull()) << what << ": " << rows.problem;
      EXPECT_FALSE(rows.damaged) << what;
      EXPECT_EQ(rows.frames, 1) << what;
      EXPECT_EQ(rows.image.format(), c.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888)
          << what;
      const QImage expected = BoxReduced(qt, factor, c.interlaced && factor > 1);
      const Difference d = Compare(FlatRgb(rows.image), expected);
      if (c.dctScaled && factor % 2 == 0) {
        // The library's own reduction is not a plain average, but close to one.
        EXPECT_LT(d.mean, 6) << what;
      } else {
        EXPECT_LE(d.most, c.tolerance + (factor > 1 ? 1 : 0)) << what;
      }
    }
  }
}

// ---- pictures cut off, animated, of several pages ------------------------------

TEST_F(LocalEngineTest, ACutOffPictureIsReadAsFarAsItGoesAndSaysItIsDamaged) {
  const QStringList lines = {
      QStringLiteral("图片转文字测试 Hello World"), QStringLiteral("识别中文和英文 OCR 2024"),
      QStringLiteral("离线识别图片中的文字"), QStringLiteral("Hello World 2024")};
  const QImage page = TextPicture(lines, 32);
  for (const char* format : {"jpeg", "png"}) {
    const std::string whole = Encoded(page, format);
    ombrix::PictureNotes notes;
    std::string answer = ombrix::Recognize({.address = File(QStringLiteral("cut"), whole)}, &notes);
    EXPECT_EQ(Words(answer), Expected(lines)) << format << ": " << ombrix::GbkToUtf8(answer);
    EXPECT_FALSE(notes.damaged) << format;

    // Cut below the second line: what was there is read and said to be
    // from a damaged file; where the file ends is white, not the grey a
    // JPEG library makes up (which gave a line of rubbish).
    const std::string cut = whole.substr(0, whole.size() * 11 / 20);
    const ombrix::DecodedPicture picture = ombrix::DecodePicture(cut);
    ASSERT_FALSE(picture.image.isNull()) << format;
    EXPECT_TRUE(picture.damaged) << format;
    const int height = picture.image.height();
    EXPECT_EQ(Darkest(picture.image, QRect(0, height * 3 / 4, picture.image.width(), height / 4)),
              255)
        << format;
    notes = {};
    answer = ombrix::Recognize({.address = File(QStringLiteral("cut"), cut)}, &notes);
    const std::vector<std::string> read = Words(answer);
    ASSERT_GE(read.size(), 2u) << format << ": " << ombrix::GbkToUtf8(answer);
    EXPECT_EQ(std::vector<std::string>(read.begin(), read.begin() + 2),
              Expected({lines[0], lines[1]}))
        << format << ": " << ombrix::GbkToUtf8(answer);
    EXPECT_LE(read.size(), 3u) << format << ": " << ombrix::GbkToUtf8(answer);
    EXPECT_TRUE(notes.damaged) << format;
  }

  // A few hundred bytes claiming 30000 x 30000: the rows past its data are
  // made up, and not decoded one by one to the last.
  QElapsedTimer clock;
  clock.start();
  const ombrix::DecodedPicture claimed = ombrix::DecodePicture(JpegClaiming(30000, 30000));
  EXPECT_LT(clock.elapsed(), 2000) << "decoding made-up rows took 2.9 s";
  EXPECT_TRUE(claimed.damaged);
  EXPECT_EQ(claimed.image.size(), QSize(6000, 6000));
}

// A PNG with an animation control chunk (acTL) for `frames` frames.
std::string Animated(std::string png, int frames) {
  std::string data = "acTL";
  for (const std::uint32_t v : {static_cast<std::uint32_t>(frames), 0u})
    for (int i = 3; i >= 0; --i) data += static_cast<char>(v >> (8 * i));
  const auto crc =
      static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), 12));
  std::string chunk("\0\0\0\x08", 4);
  chunk += data;
  for (int i = 3; i >= 0; --i) chunk += static_cast<char>(crc >> (8 * i));
  return png.insert(8 + 25, chunk);  // after the signature and IHDR
}

TEST_F(LocalEngineTest, OnlyTheFirstFrameOrPageIsReadAndTheNotesSaySo) {
  const QImage first = TextPicture({QStringLiteral("Hello World 2024")});
  const QImage second = TextPicture({QStringLiteral("Second Page 1999")});
  struct Case {
    const char* what;
    std::string bytes;
    int frames;
    bool pages;
  };
  const Case cases[] = {
      {"animated GIF", ombrix::testkit::Frames({first, second}, "gif"), 2, false},
      {"animated PNG", Animated(Encoded(first, "png"), 3), 3, false},
      {"TIFF of two pages", ombrix::testkit::Frames({first, second}, "tiff"), 2, true},
      {"still PNG", Encoded(first, "png"), 1, false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    ombrix::PictureNotes notes;
    const std::string answer =
        ombrix::Recognize({.address = File(QStringLiteral("frames"), c.bytes)}, &notes);
    EXPECT_EQ(Words(answer), std::vector<std::string>{"Hello World 2024"}) << c.what;
    EXPECT_EQ(notes.frames, c.frames) << c.what;
    EXPECT_EQ(notes.pages, c.pages) << c.what;
    EXPECT_FALSE(notes.damaged) << c.what;
  }
}

// ---- screen captures: the screen's resolution ----------------------------------

TEST_F(LocalEngineTest, ACaptureIsReadAtItsScreensResolutionColumnByColumn) {
  const QStringList left = {
      QStringLiteral("请选择要识别的图片文件"), QStringLiteral("识别结果会自动复制到"),
      QStringLiteral("系统剪贴板中方便粘贴"), QStringLiteral("网络连接已断开请检查"),
      QStringLiteral("设置后重试一次看看")};
  const QStringList right = {
      QStringLiteral("今天下午三点在会议室"), QStringLiteral("讨论新版本的发布计划"),
      QStringLiteral("请各位同事提前准备好"), QStringLiteral("相关的资料和问题清单"),
      QStringLiteral("会后把记录发给大家")};
  // Tesseract is told the screen's resolution, whatever its scale.
  const QImage capture = ombrix::testkit::TwoColumns(left, right);
  for (const int dpi : {96, 192}) {
    const std::string answer =
        ombrix::Recognize({.capture = capture, .captureDotsPerInch = dpi, .keepLines = true});
    EXPECT_EQ(Words(answer), Expected(left + right)) << dpi << ": " << ombrix::GbkToUtf8(answer);
    EXPECT_EQ(ombrix::AnswerResolution(answer), dpi);
  }
  // Fitted to the engines' limits, a capture's resolution shrinks with it.
  QImage wall(33000, 40, QImage::Format_RGB888);
  wall.fill(Qt::white);
  EXPECT_EQ(
      ombrix::AnswerResolution(ombrix::Recognize({.capture = wall, .captureDotsPerInch = 192})),
      static_cast<int>(std::lround(192.0 * 32767 / 33000)));
}
