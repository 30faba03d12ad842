// Start-up to the launcher on screen, and resident memory at rest, against a
// minimal Qt program that shows one empty window, measured in the same run.
// Needs an X server (run under xvfb-run). Usage: startup_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "median.h"
#include "x11_client.h"

using namespace std::chrono;
using ombrix::testkit::StartProgram;
using ombrix::testkit::WaitForExit;

namespace {

using ombrix::bench::Median;

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Sample {
  double seconds = -1;
  long rssKb = -1;
};

Sample Measure(ombrix::testkit::X11Client& x11, const std::string& program,
               const std::string& title, const std::vector<std::string>& env) {
  Sample s;
  const auto start = steady_clock::now();
  const pid_t pid = StartProgram(program, {}, env);
  if (pid <= 0) return s;
  if (auto window = x11.WaitForWindow(title, seconds(30))) {
    s.seconds = duration<double>(steady_clock::now() - start).count();
    std::this_thread::sleep_for(milliseconds(1000));  // at rest
    s.rssKb = ResidentKb(pid);
    x11.RequestClose(*window);
  }
  WaitForExit(pid, seconds(10));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ombrix::testkit::X11Client x11;
  if (!x11.connected()) {
    std::fprintf(stderr, "startup_bench: needs an X server (run under xvfb-run)\n");
    return 2;
  }
  const auto runDir = std::filesystem::temp_directory_path() / "ombrix-startup-bench";
  std::filesystem::create_directories(runDir);
  // No admin document address: start-up does no network request. A deployment
  // folder of its own, so that this build's engines are the ones measured.
  std::filesystem::create_directories(runDir / "tmp");
  const std::vector<std::string> env = {"OMBRIX_RUN_DIR=" + runDir.string(),
                                        "AdminDocumentUrl=", "TMPDIR=" + (runDir / "tmp").string()};
  std::vector<double> base, ours, baseRss, ourRss;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so drift hits both alike
    const Sample b = Measure(x11, MINIMAL_PATH, "Minimal", env);
    const Sample o = Measure(x11, OMBRIX_PATH, "Ombrix", env);
    if (b.seconds < 0 || o.seconds < 0) {
      std::fprintf(stderr, "startup_bench: a window did not appear\n");
      return 1;
    }
    base.push_back(b.seconds);
    ours.push_back(o.seconds);
    baseRss.push_back(static_cast<double>(b.rssKb));
    ourRss.push_back(static_cast<double>(o.rssKb));
  }
  std::filesystem::remove_all(runDir);
  const double timeRatio = Median(ours) / Median(base);
  const double rssRatio = Median(ourRss) / Median(baseRss);
  std::printf(
      "start-up to window shown: minimal %.3f s, ombrix %.3f s, ratio %.2f (target <= 1.5)\n",
      Median(base), Median(ours), timeRatio);
  std::printf(
      "resident memory at rest: minimal %.0f KiB, ombrix %.0f KiB, ratio %.2f (target <= 2.0)\n",
      Median(baseRss), Median(ourRss), rssRatio);
  return 0;
}
