// The embedded engine: what RecognizeImage answers when no service is set.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "local_engine.h"
#include "ocr_request.h"
#include "ocr_test_support.h"
#include "qttext.h"
#include "text.h"
#include "winhttp.h"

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
    const std::string path = File(QStringLiteral("文字.") + QLatin1String(format),
                                  Encoded(TextPicture(kLines), format));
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
  const std::string answer = ombrix::RecognizeImage(File(QStringLiteral("clear.png"),
                                                         Encoded(clear, "png")), false);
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
       ombrix::LocalAnswer("success")},
      {"0-byte file", File(QStringLiteral("empty.png"), ""), fail + "image format error"},
      {"text named .png", File(QStringLiteral("note.png"), "hello\n"), fail + "image format error"},
      {"missing file", ombrix::Utf8ToGbk(folder_.filePath(QStringLiteral("gone.png")).toStdString()),
       fail + "image format error"},
      {"half a PNG", File(QStringLiteral("half.png"), Encoded(white, "png").substr(0, 40)),
       fail + "image format error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ombrix::RecognizeImage(c.path, false), c.result) << c.what;
}

TEST_F(LocalEngineTest, LanguagesComeFromTheSettingAndABadOneIsAnEngineError) {
  const std::string path = File(QStringLiteral("en.png"),
                                Encoded(TextPicture({QStringLiteral("Hello World 2024")}), "png"));
  setenv("OcrLanguages", "eng", 1);
  EXPECT_EQ(Words(ombrix::RecognizeImage(path, false)), std::vector<std::string>{"Hello World 2024"});
  const std::string engineError = ombrix::RecognitionFailureText() + "engine error";
  for (const char* bad : {"xx_none", "../eng", "eng chi_sim"}) {
    setenv("OcrLanguages", bad, 1);
    EXPECT_EQ(ombrix::RecognizeImage(path, false), engineError) << bad;
  }
  unsetenv("OcrLanguages");
  EXPECT_EQ(Words(ombrix::RecognizeImage(path, false)), std::vector<std::string>{"Hello World 2024"})
      << "the default languages are loaded again";
}

TEST_F(LocalEngineTest, WebPictureIsFetchedAndReadHere) {
  LoopbackServer server;
  server.Script(Reply::Status(200, Encoded(TextPicture(kLines), "png"), {"Content-Type: image/png"}));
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

TEST(LocalAnswer, KeepsEveryLineWholeForTheMarkerReader) {
  const std::vector<std::string> lines = {"A", Gbk("说 \"你好\""), "x\ty"};
  const std::string answer = ombrix::LocalAnswer("success", lines);
  EXPECT_EQ(ombrix::TextBetween(answer, "msg\":\"", "\""), "success");
  EXPECT_EQ(Words(answer), (std::vector<std::string>{"A", Gbk("说 ＂你好＂"), "x y"}));
  EXPECT_EQ(ombrix::LocalAnswer("engine error"), R"({"msg":"engine error","lines":[]})");
}

}  // namespace
