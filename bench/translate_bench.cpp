// One translation, from the click on "转英文>>>" to the result in the right
// box, against a loopback translation service; baselines in the same run:
// the curl program posting the same body to the same server, and one libcurl
// POST inside this process.
//
//   translate_bench          200 rounds; exit status 1 when the target (at most
//                            1.2x the curl program) is missed
//   translate_bench --quick  20 rounds; checks the result, never fails on speed
#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <cstring>

#include "loopback_server.h"
#include "remote_bench_support.h"
#include "translate/translate_client.h"
#include "translate/translate_window.h"

using namespace ombrix::bench;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The service answers at once with a fixed translation: what is timed is
  // the client's side of the exchange.
  LoopbackServer api;
  const std::string answer =
      "{\"tSpeakUrl\":\"https://x\",\"query\":\"今天天气很好\",\"translation\":[\"The weather is "
      "nice "
      "today\"],\"errorCode\":\"0\",\"dict\":{\"url\":\"yddict://"
      "m.youdao.com\"},\"l\":\"zh-CHS2en\"}";
  api.OnRequest([&](const auto&) {
    return Reply::Status(200, answer, {"Content-Type: application/json;charset=utf-8"});
  });
  setenv("YoudaoApiUrl", api.Url("/api").c_str(), 1);
  setenv("YoudaoAppKey", "0a1b2c3d4e5f6789", 1);
  setenv("YoudaoAppSecret", "Zq3xYp8WvT2sRn7MkL4jHg9FdC5bA1eE", 1);
  const std::string url = api.Url("/api");
  const std::string source = "今天天气很好，我们去公园散步吧。";
  const std::string body = ombrix::TranslateRequestBody(
      source, "auto", "EN", "0", "0a1b2c3d4e5f6789", "Zq3xYp8WvT2sRn7MkL4jHg9FdC5bA1eE");

  ombrix::TranslateWindow window;
  window.show();
  auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
  auto* output = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"));
  auto* button = window.findChild<QToolButton*>(QStringLiteral("超级按钮3"));
  input->setPlainText(QStringLiteral("今天天气很好，我们去公园散步吧。"));
  // The service is asked off the window thread: a click ends when the answer is shown.
  QEventLoop shown;
  QObject::connect(&window, &ombrix::TranslateWindow::TranslationShown, &shown, &QEventLoop::quit);

  const int rounds = quick ? 20 : 200;
  Timings t;
  bool correct = true;
  for (int r = 0; r < rounds; ++r) {
    t.curlProgram.push_back(Seconds([&] {
      correct &=
          RunCurl({"-s", "-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded",
                   "--data-binary", body, url});
    }));
    t.libcurl.push_back(Seconds([&] { correct &= !LibcurlFetch(url, &body).empty(); }));
    output->clear();
    t.ours.push_back(Seconds([&] {
      QTest::mouseClick(button, Qt::LeftButton);
      shown.exec();
    }));
    correct &= output->toPlainText() == QStringLiteral("The weather is nice today");
  }
  const double ratioProgram = t.Best(t.ours) / t.Best(t.curlProgram);
  const double ratioLibcurl = t.Best(t.ours) / t.Best(t.libcurl);
  std::printf("translation click to result: best %.3f ms, median %.3f ms (%d rounds)\n",
              t.Best(t.ours) * 1e3, Median(t.ours) * 1e3, rounds);
  std::printf("curl program, same body:     best %.3f ms, median %.3f ms\n",
              t.Best(t.curlProgram) * 1e3, Median(t.curlProgram) * 1e3);
  std::printf("libcurl in process:          best %.3f ms, median %.3f ms\n",
              t.Best(t.libcurl) * 1e3, Median(t.libcurl) * 1e3);
  std::printf("ratio vs curl program: %.3f (target <= 1.2)\n", ratioProgram);
  std::printf("ratio vs libcurl in process: %.3f (for information)\n", ratioLibcurl);
  if (!correct) {
    std::printf("FAILED: a result was wrong or curl failed\n");
    return 2;
  }
  curl_global_cleanup();
  return !quick && ratioProgram > 1.2 ? 1 : 0;
}
