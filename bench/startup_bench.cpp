// Start-up to the launcher on screen, and resident memory at rest, against a
// minimal Qt program that shows one empty window, measured in the same run.
// Needs an X server (run under xvfb-run).
// Usage: startup_bench [rounds] [--compare OTHER_OMBRIX]
// With --compare, another build of ombrix (say, the one before a change) is
// started in each round too, so that before and after share the machine's
// load. Ombrix's own start is traced (OMBRIX_STARTUP_TRACE): each step's
// median milliseconds are printed, and where the extra resident memory lies,
// by mapped file (/proc/PID/smaps).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "median.h"
#include "x11_client.h"

using namespace std::chrono;
using ombrix::testkit::StartProgram;
using ombrix::testkit::WaitForExit;

namespace {

using ombrix::bench::Median;

constexpr double kTimeTarget = 1.2;
constexpr double kMemoryTarget = 1.3;

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Resident KiB by mapped file ("[heap]", "[anon]" for unnamed mappings).
std::map<std::string, long> ResidentByMapping(pid_t pid) {
  std::map<std::string, long> byName;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      byName[current] += std::atol(line.c_str() + 4);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, path);
      current = path.empty() ? "[anon]" : std::filesystem::path(path).filename().string();
      if (path.rfind('[', 0) == 0) current = path;
    }
  }
  return byName;
}

long long MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct Sample {
  double seconds = -1;
  long rssKb = -1;
  std::map<std::string, long> mappings;
  std::vector<std::pair<std::string, double>> steps;  // name, ms since the start
};

std::vector<std::pair<std::string, double>> ReadTrace(const std::filesystem::path& file,
                                                      long long startMicros) {
  std::vector<std::pair<std::string, double>> steps;
  std::ifstream in(file);
  std::string tag, step;
  long long micros = 0;
  while (in >> tag >> step >> micros)
    if (tag == "ombrix-trace") steps.emplace_back(step, (micros - startMicros) / 1000.0);
  return steps;
}

Sample Measure(ombrix::testkit::X11Client& x11, const std::string& program,
               const std::string& title, std::vector<std::string> env,
               const std::filesystem::path& traceFile = {}) {
  Sample s;
  if (!traceFile.empty()) {
    std::filesystem::remove(traceFile);
    env.push_back("OMBRIX_STARTUP_TRACE=" + traceFile.string());
  }
  const long long startMicros = MonotonicMicros();
  const auto start = steady_clock::now();
  const pid_t pid = StartProgram(program, {}, env);
  if (pid <= 0) return s;
  if (auto window = x11.WaitForWindow(title, seconds(30))) {
    s.seconds = duration<double>(steady_clock::now() - start).count();
    std::this_thread::sleep_for(milliseconds(1000));  // at rest
    s.rssKb = ResidentKb(pid);
    s.mappings = ResidentByMapping(pid);
    x11.RequestClose(*window);
  }
  WaitForExit(pid, seconds(10));
  if (!traceFile.empty()) s.steps = ReadTrace(traceFile, startMicros);
  return s;
}

struct Series {
  std::vector<double> seconds, rss;
  std::vector<Sample> samples;
  void Add(const Sample& s) {
    seconds.push_back(s.seconds);
    rss.push_back(static_cast<double>(s.rssKb));
    samples.push_back(s);
  }
};

const char* Verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

void PrintFigures(const char* name, const Series& base, const Series& ours) {
  const double timeRatio = Median(ours.seconds) / Median(base.seconds);
  const double rssRatio = Median(ours.rss) / Median(base.rss);
  std::printf(
      "%s start-up to window shown: minimal %.1f ms, ombrix %.1f ms, ratio %.2f "
      "(target <= %.1f: %s)\n",
      name, Median(base.seconds) * 1000, Median(ours.seconds) * 1000, timeRatio, kTimeTarget,
      Verdict(timeRatio, kTimeTarget));
  std::printf(
      "%s resident memory at rest: minimal %.0f KiB, ombrix %.0f KiB, ratio %.2f "
      "(target <= %.1f: %s)\n",
      name, Median(base.rss), Median(ours.rss), rssRatio, kMemoryTarget,
      Verdict(rssRatio, kMemoryTarget));
}

// Each traced step's median time since the step before it.
void PrintTrace(const char* name, const Series& ours) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> spans;
  for (const Sample& s : ours.samples) {
    double previous = 0;
    for (const auto& [step, at] : s.steps) {
      if (std::find(order.begin(), order.end(), step) == order.end()) order.push_back(step);
      spans[step].push_back(at - previous);
      previous = at;
    }
    if (!s.steps.empty()) {
      spans["window-mapped"].push_back(s.seconds * 1000 - previous);
    }
  }
  if (order.empty()) return;
  order.push_back("window-mapped");
  std::printf(
      "trace of %s's start (median ms of each step, from the step before; "
      "\"main\" counts from the process's start):\n",
      name);
  for (const std::string& step : order)
    std::printf("  %-18s %6.2f ms\n", step.c_str(), Median(spans[step]));
}

// The mapped files that hold the most more resident memory than in the
// minimal program (last round of each).
void PrintMemoryByMapping(const Series& base, const Series& ours) {
  const auto& theirs = base.samples.back().mappings;
  std::vector<std::pair<long, std::string>> extra;
  for (const auto& [name, kb] : ours.samples.back().mappings) {
    const auto found = theirs.find(name);
    const long more = kb - (found == theirs.end() ? 0 : found->second);
    if (more != 0) extra.emplace_back(more, name);
  }
  std::sort(extra.rbegin(), extra.rend());
  std::printf("resident KiB beyond the minimal program, by mapping (largest first):\n");
  for (size_t i = 0; i < extra.size() && i < 12; ++i)
    std::printf("  %-32s %+6ld KiB\n", extra[i].second.c_str(), extra[i].first);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string compare;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc)
      compare = argv[++i];
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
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
  // The other build gets a temporary folder of its own: each build's start
  // removes other builds' engine folders, and would otherwise write its
  // engines anew in every round.
  std::vector<std::string> compareEnv = env;
  compareEnv.back() = "TMPDIR=" + (runDir / "tmp-compare").string();
  std::filesystem::create_directories(runDir / "tmp-compare");
  Series base, ours, other;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so drift hits all alike
    const Sample b = Measure(x11, MINIMAL_PATH, "Minimal", env, runDir / "trace.txt");
    const Sample o = Measure(x11, OMBRIX_PATH, "Ombrix", env, runDir / "trace.txt");
    Sample c;
    if (!compare.empty()) c = Measure(x11, compare, "Ombrix", compareEnv);
    if (b.seconds < 0 || o.seconds < 0 || (!compare.empty() && c.seconds < 0)) {
      std::fprintf(stderr, "startup_bench: a window did not appear\n");
      return 1;
    }
    base.Add(b);
    ours.Add(o);
    if (!compare.empty()) other.Add(c);
  }
  std::filesystem::remove_all(runDir);
  std::printf("%d rounds\n", rounds);
  PrintFigures("this build:", base, ours);
  if (!compare.empty()) PrintFigures("compared:  ", base, other);
  PrintTrace("the minimal program", base);
  PrintTrace("ombrix", ours);
  PrintMemoryByMapping(base, ours);
  return 0;
}
