// The feedback list over a store of 10,000 entries (about 1 MB): the time of
// FillFeedbackList (fetch, decode, parse, 10,000 rows) against fetching the
// same file with the curl program, and with libcurl in this process, in the
// same run; then scrolling the filled list page by page, each step repainted.
//
//   feedback_bench          9 rounds; exit status 1 when a target is missed
//                           (at most 2x the curl program; 99 % of the scroll
//                           steps within one 60 Hz frame)
//   feedback_bench --quick  2 rounds; checks the rows, never fails on speed
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTreeView>
#include <cstdlib>
#include <cstring>

#include "loopback_server.h"
#include "remote/feedback_store.h"
#include "remote/feedback_window.h"
#include "remote_bench_support.h"

using namespace ombrix::bench;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

namespace {

// A store in the form the window writes it: ~100 bytes per entry.
std::string MakeStore(int entries) {
  static const char* kMessages[] = {
      "希望增加更多的发音人，声音再自然一点就更好了", "识别准确率很高，感谢作者的辛苦付出",
      "建议翻译窗口可以记住上次选择的语言", "录音机能不能支持暂停后继续录音"};
  std::string store = "<feedback>";
  for (int i = 0; i < entries; ++i) {
    store += "txt={tel=\"user" + std::to_string(100000 + i) + "@mail.example\",data=\"";
    store += kMessages[i % 4];
    store += " #" + std::to_string(i) + "\"};\r\n";
  }
  return store + "</feedback>";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const int kEntries = 10'000;
  const std::string store = MakeStore(kEntries);
  LoopbackServer site;
  site.OnRequest([&](const auto&) {
    return Reply::Status(200, store, {"Content-Type: text/plain; charset=utf-8"});
  });
  const std::string url = site.Url("/team/app/raw/master/feedback.txt");

  ombrix::FeedbackWindow window(url);
  window.show();
  auto* list = window.findChild<QTreeView*>(QStringLiteral("超级列表框1"));
  // The store is read off the window thread; the rows are there once it says so.
  QEventLoop filled;
  QObject::connect(&window, &ombrix::FeedbackWindow::ListFilled, &filled, &QEventLoop::quit);
  filled.exec();

  const int rounds = quick ? 2 : 9;
  Timings t;
  std::vector<double> fetchTimes, parseTimes;
  bool correct = true;
  for (int r = 0; r < rounds; ++r) {
    // Where the time goes, for the record: the store read, then the parse.
    std::string block;
    fetchTimes.push_back(Seconds([&] { block = ombrix::ReadFeedbackBlock(url); }));
    parseTimes.push_back(
        Seconds([&] { correct &= ombrix::ParseFeedbackEntries(block).size() == kEntries; }));
    t.curlProgram.push_back(Seconds([&] { correct &= RunCurl({"-s", url}); }));
    t.libcurl.push_back(Seconds([&] { correct &= LibcurlFetch(url).size() == store.size(); }));
    t.ours.push_back(Seconds([&] {
      window.FillFeedbackList();
      filled.exec();
    }));
    correct &=
        list->model()->rowCount() == kEntries &&
        list->model()->index(kEntries - 1, 0).data().toString() == QString::number(kEntries) &&
        list->model()
            ->index(kEntries - 1, 2)
            .data()
            .toString()
            .endsWith(QStringLiteral(" #%1").arg(kEntries - 1));
  }

  // Scrolling: one page at a time from top to bottom, each step painted.
  QApplication::processEvents();
  QScrollBar* bar = list->verticalScrollBar();
  std::vector<double> steps;
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    steps.push_back(Seconds([&] {
      bar->setValue(value);
      list->viewport()->repaint();
    }));
    if (quick && steps.size() >= 200) break;
  }
  const double worstStep = *std::max_element(steps.begin(), steps.end());
  std::vector<double> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  const double p99Step = sorted[sorted.size() * 99 / 100];

  const double ratioProgram = t.Best(t.ours) / t.Best(t.curlProgram);
  const double ratioLibcurl = t.Best(t.ours) / t.Best(t.libcurl);
  std::printf("store: %d entries, %zu bytes\n", kEntries, store.size());
  std::printf("FillFeedbackList:        best %.2f ms, median %.2f ms (%d rounds)\n",
              t.Best(t.ours) * 1e3, Median(t.ours) * 1e3, rounds);
  std::printf("curl program, same file: best %.2f ms, median %.2f ms\n",
              t.Best(t.curlProgram) * 1e3, Median(t.curlProgram) * 1e3);
  std::printf("libcurl in process:      best %.2f ms, median %.2f ms\n", t.Best(t.libcurl) * 1e3,
              Median(t.libcurl) * 1e3);
  std::printf("  of which: store read and decode best %.2f ms, parse best %.2f ms\n",
              t.Best(fetchTimes) * 1e3, t.Best(parseTimes) * 1e3);
  std::printf("ratio vs curl program: %.3f (target <= 2)\n", ratioProgram);
  std::printf("ratio vs libcurl in process: %.3f (for information)\n", ratioLibcurl);
  std::printf(
      "scrolling: %zu page steps, median %.2f ms, 99th percentile %.2f ms (target < 16.7), worst "
      "%.2f ms\n",
      steps.size(), Median(steps) * 1e3, p99Step * 1e3, worstStep * 1e3);
  curl_global_cleanup();
  if (!correct) {
    std::printf("FAILED: wrong rows or curl failed\n");
    return 2;
  }
  return !quick && (ratioProgram > 2.0 || p99Step > 1.0 / 60) ? 1 : 0;
}
