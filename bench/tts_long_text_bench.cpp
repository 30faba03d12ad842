// Long texts in the text-to-speech window: texts of 20,000 characters that
// hold no "。" (only "，", only "！？", only "；", only "……", only line
// breaks, English full stops, no marks at all), each against the same words
// with "。" where the other marks are, in the same run. For each side:
//   - time to first sound: from the click on "播放/保存" until the first
//     sentence starts playing;
//   - peak memory: the process's peak resident size during the whole run
//     (reset just before the click), and how far it rose above the size
//     before the click;
//   - memory kept: the resident size once the run has ended, above its size
//     before the click.
// The window runs offscreen with the real engines; its sound goes to SDL's
// disk driver (in real time, into /dev/null). Playback is stopped once the
// first sentence plays; synthesis goes on and saves the whole speech. Both
// sides alternate, each figure is the median of the rounds.
//
//   tts_long_text_bench [--quick] [--write BENCHMARKS.md]
// --quick: one round of 1,000-character texts, checks only that each side
// speaks and saves. Without --quick the exit status is 1 when a target is
// missed.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/folders.h"
#include "median.h"
#include "sound/process_objects.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "ui/tool_window.h"

namespace {

using ombrix::bench::Median;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Clauses of 6 to 12 characters, used in turn.
const char* const kClauses[] = {
    "今天的天气非常好",     "我们决定去公园里散步", "湖边的柳树已经长出了嫩芽",
    "孩子们在草地上放风筝", "一位老人坐在长椅上",   "远处的山峰格外清晰",
    "路旁的花坛里开满了花", "几只小鸟在树枝上跳",   "中午我们在湖边吃饭",
    "饭菜的味道很好",
};
const char* const kEnglish[] = {
    "We walked to the park",
    "The willows by the lake were green",
    "Children flew their kites on the grass",
    "An old man read his paper on a bench",
    "The hills were clear in the sun",
};

constexpr double kFirstSoundLimitMs = 500;
// Ratio to the same words cut at "。": the longest sentence cut at a comma
// holds up to five of those clauses, and its synthesis takes that much longer.
constexpr double kFirstSoundTarget = 3.0;
constexpr double kPeakTarget = 1.1;
constexpr double kKeptLimitMb = 16;

struct Kind {
  const char* name;  // as the table shows it
  QString text;      // the kind
  QString baseline;  // the same words, cut at "。"
};

// Clauses, each followed by `mark` (for the kind) and by "。" (for the
// baseline), until the kind holds `characters` characters.
Kind Build(const char* name, const char* const* clauses, int count, const QString& mark,
           const QString& baselineMark, int characters) {
  Kind kind{name, {}, {}};
  for (int i = 0; kind.text.size() < characters; ++i) {
    const QString clause = QString::fromUtf8(clauses[i % count]);
    kind.text += clause + mark;
    kind.baseline += clause + baselineMark;
  }
  return kind;
}

std::vector<Kind> Kinds(int characters) {
  const QString stop = QStringLiteral("。");
  std::vector<Kind> kinds;
  const auto chinese = [&](const char* name, const QString& mark) {
    kinds.push_back(Build(name, kClauses, std::size(kClauses), mark, stop, characters));
  };
  chinese("only \"，\"", QStringLiteral("，"));
  // "！" and "？" in turn: two clauses per round of marks.
  {
    Kind k{"only \"！？\"", {}, {}};
    for (int i = 0; k.text.size() < characters; ++i) {
      const QString clause = QString::fromUtf8(kClauses[i % std::size(kClauses)]);
      k.text += clause + (i % 2 ? QStringLiteral("？") : QStringLiteral("！"));
      k.baseline += clause + stop;
    }
    kinds.push_back(k);
  }
  chinese("only \"；\"", QStringLiteral("；"));
  chinese("only \"……\"", QStringLiteral("……"));
  chinese("only line breaks", QStringLiteral("\n"));
  kinds.push_back(Build("English full stops", kEnglish, std::size(kEnglish), QStringLiteral(". "),
                        stop, characters));
  chinese("no marks at all", QString());
  return kinds;
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Round {
  double firstSound = -1;  // ms
  double peakMb = -1;      // peak resident size during the run
  double growthMb = -1;    // the peak above the resident size before the click
  double keptMb = -1;      // resident size after the run above the size before
  bool saved = false;
};

Round WindowRun(ombrix::TtsWindow& window, const QString& text) {
  std::atomic<Clock::rep> firstAt{0};
  std::atomic<int> saved{-1};
  ombrix::ttsRunner().SetProbe({
      [&](int n) {
        if (n == 1) firstAt = Clock::now().time_since_epoch().count();
      },
      [&](bool ok) { saved = ok ? 1 : 0; },
  });
  window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"))->setPlainText(text);
  QWidget* play = window.findChild<QWidget*>(QStringLiteral("超级按钮1"));
  QWidget* stop = window.findChild<QWidget*>(QStringLiteral("超级按钮3"));
  QTest::qWait(50);  // the text box has settled
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKilobytes("VmRSS:");
  const Clock::time_point clicked = Clock::now();
  QTest::mouseClick(play, Qt::LeftButton);
  Round r;
  if (QTest::qWaitFor([&] { return firstAt != 0; }, 120000)) {
    r.firstSound = Ms(Clock::time_point(Clock::duration(firstAt.load())) - clicked);
    // Playback is not what is measured: the synthesis goes on to the end.
    QTest::mouseClick(stop, Qt::LeftButton);
  }
  const bool ended = QTest::qWaitFor([&] { return saved >= 0; }, 600000);
  ombrix::ttsRunner().WaitIdle();
  QTest::qWait(50);  // the run's last reports
  ombrix::ttsRunner().SetProbe({});
  r.saved = ended && saved == 1;
  const long peak = StatusKilobytes("VmHWM:");
  r.peakMb = peak / 1024.0;
  r.growthMb = (peak - before) / 1024.0;
  r.keptMb = (StatusKilobytes("VmRSS:") - before) / 1024.0;
  return r;
}

std::string Fixed(double v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

std::string MachineLine() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpu, line))
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  std::ifstream loadavg("/proc/loadavg");
  std::string load = "?";
  loadavg >> load;
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, load average " +
         load + " when the run ended";
}

// Breaks the lines of prose (not table rows) at 100 columns.
std::string Wrapped(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    while (line.size() > 100 && line[0] != '|') {
      auto cut = line.rfind(' ', 100);
      if (cut == std::string::npos || cut == 0) break;
      out += line.substr(0, cut) + "\n";
      line.erase(0, cut + 1);
    }
    out += line + "\n";
  }
  return out;
}

// Replaces (or appends) this benchmark's section of the file.
void WriteSection(const std::string& path, const std::string& section) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (text.empty()) text = "# Benchmarks\n";
  const std::string heading = "## Long texts in the text to speech window\n";
  const auto begin = text.find(heading);
  if (begin == std::string::npos) {
    if (text.back() != '\n') text += '\n';
    text += "\n" + section;
  } else {
    auto end = text.find("\n## ", begin + heading.size());
    end = end == std::string::npos ? text.size() : end + 1;
    text.replace(begin, end - begin, section + (end < text.size() ? "\n" : ""));
  }
  std::ofstream(path) << text;
}

struct Figures {
  std::vector<double> firstSound, peak, growth, kept;
  void Add(const Round& r) {
    firstSound.push_back(r.firstSound);
    peak.push_back(r.peakMb);
    growth.push_back(r.growthMb);
    kept.push_back(r.keptMb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string writeTo;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) writeTo = argv[++i];
  }
  const int rounds = quick ? 1 : 3;
  const int characters = quick ? 1000 : 20000;

  char pattern[] = "/tmp/ombrix-tts-long-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const std::string folder = pattern;
  setenv("TMPDIR", folder.c_str(), 1);
  setenv("OMBRIX_RUN_DIR", (folder + "/run").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(ombrix::CacheFolder());

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  ombrix::CreateProcessObjects();
  QWidget launcher;
  ombrix::SetLauncher(&launcher);
  auto* window = new ombrix::TtsWindow;
  window->show();
  QTest::qWait(20);  // logs in and greets, as a user's window does

  const std::vector<Kind> kinds = Kinds(characters);
  // A first run warms the engines and the allocator up.
  WindowRun(*window, kinds.front().baseline.left(200));

  bool ok = true;
  std::vector<Figures> ours(kinds.size()), baselines(kinds.size());
  for (std::size_t k = 0; k < kinds.size() && ok; ++k) {
    for (int round = 0; round < rounds; ++round) {
      const bool baselineFirst = round % 2 == 0;
      const Round a = WindowRun(*window, baselineFirst ? kinds[k].baseline : kinds[k].text);
      const Round b = WindowRun(*window, baselineFirst ? kinds[k].text : kinds[k].baseline);
      const Round& base = baselineFirst ? a : b;
      const Round& kind = baselineFirst ? b : a;
      if (base.firstSound < 0 || kind.firstSound < 0 || !base.saved || !kind.saved) {
        std::fprintf(stderr, "tts_long_text_bench: %s: a side produced no speech\n", kinds[k].name);
        ok = false;
        break;
      }
      baselines[k].Add(base);
      ours[k].Add(kind);
    }
    if (!ok) break;
    std::printf(
        "%-20s first sound %8.1f ms vs %6.1f ms (%.2f), peak %7.1f MB vs %6.1f MB (%.2f), "
        "rise %7.1f MB vs %5.1f MB, kept %6.1f MB vs %5.1f MB\n",
        kinds[k].name, Median(ours[k].firstSound), Median(baselines[k].firstSound),
        Median(ours[k].firstSound) / Median(baselines[k].firstSound), Median(ours[k].peak),
        Median(baselines[k].peak), Median(ours[k].peak) / Median(baselines[k].peak),
        Median(ours[k].growth), Median(baselines[k].growth), Median(ours[k].kept),
        Median(baselines[k].kept));
    std::fflush(stdout);
  }
  window->close();
  QTest::qWait(20);
  ombrix::ShutdownTtsRunner();
  ombrix::DestroyProcessObjects();
  fs::remove_all(folder);
  if (!ok) return 1;
  if (quick) return 0;

  bool met = true;
  std::string table =
      "| Text (20,000 characters) | First sound | Baseline | Ratio | Peak resident size | "
      "Baseline | Ratio | Rise during the run | Baseline | Kept after the run | Baseline "
      "|\n|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const double first = Median(ours[k].firstSound), firstBase = Median(baselines[k].firstSound);
    const double peak = Median(ours[k].peak), peakBase = Median(baselines[k].peak);
    const double kept = Median(ours[k].kept), keptBase = Median(baselines[k].kept);
    met = met && first <= kFirstSoundLimitMs && first / firstBase <= kFirstSoundTarget &&
          peak / peakBase <= kPeakTarget && kept <= kKeptLimitMb;
    table += "| " + std::string(kinds[k].name) + " | " + Fixed(first, 1) + " ms | " +
             Fixed(firstBase, 1) + " ms | " + Fixed(first / firstBase, 2) + " | " + Fixed(peak, 1) +
             " MB | " + Fixed(peakBase, 1) + " MB | " + Fixed(peak / peakBase, 2) + " | " +
             Fixed(Median(ours[k].growth), 1) + " MB | " + Fixed(Median(baselines[k].growth), 1) +
             " MB | " + Fixed(kept, 1) + " MB | " + Fixed(keptBase, 1) + " MB |\n";
  }
  std::printf("targets %s\n", met ? "met" : "missed");

  if (!writeTo.empty()) {
    std::string s = "## Long texts in the text to speech window\n\n";
    s += "Program: `bench/tts_long_text_bench.cpp` (target `tts_long_text_bench`). `TtsWindow` "
         "offscreen with the real engines, as in the text to speech window benchmark, speaking "
         "texts of 20,000 characters that hold no \"。\": Chinese clauses of 6 to 12 characters "
         "each followed by \"，\", by \"！\" and \"？\" in turn, by \"；\", by \"……\", by a "
         "line break, or by nothing, and English sentences each ending in a full stop and a "
         "blank. The baseline of "
         "each is the same words with \"。\" after every clause, measured in the same run; "
         "both sides alternate, " +
         std::to_string(rounds) +
         " rounds each, medians. Each round clicks \"播放/保存\", clicks \"停止\" once the first "
         "sentence plays, and waits until the whole speech is synthesised and saved. Time to "
         "first sound runs from the click to the first sentence playing. Peak resident size is "
         "the process's peak during the run (reset just before the click); the rise is that "
         "peak above the resident size before the click, and kept memory the resident size "
         "after the run above the same mark.\n\n";
    s += table + "\n";
    s += "Targets: first sound within " + Fixed(kFirstSoundLimitMs, 0) + " ms and at most " +
         Fixed(kFirstSoundTarget, 1) + " times the baseline; peak resident size at most " +
         Fixed(kPeakTarget, 1) + " times the baseline's; at most " + Fixed(kKeptLimitMb, 0) +
         " MB kept after a run. " + (met ? "All are met." : "Some are missed.") + "\n\n";
    s += "Measured on " + MachineLine() + " (Debian 12, espeak-ng 1.51, RelWithDebInfo).\n\n";
    s += "Why it stays flat: a sentence ends at every sentence end of either language and at "
         "every line break, and a sentence longer than 100 bytes of GBK text (50 Chinese "
         "characters) is cut again after a comma, else a blank, else at that length. So the "
         "first sentence is synthesised in a few tens of milliseconds whatever the text, and "
         "what a run holds at any time is one sentence's samples (a few hundred kilobytes); "
         "the whole speech goes to its file piece by piece. The first sound of the comma, "
         "semicolon and unmarked texts takes longer than the baseline's because their first "
         "sentence holds up to five of the baseline's clauses.\n\n";
    s += "Before, a text without \"。\" was a single sentence, synthesised whole before "
         "anything was heard and held in memory meanwhile. This program's `--quick` run "
         "(1,000 characters, one round) then measured a first sound after 210 to 942 ms "
         "against 19 to 61 ms for the baseline (ratios 4.4 to 50), a rise of 3 to 25 MB "
         "against at most 1.2 MB, and up to 22 MB kept after a run; at 20,000 characters the "
         "first sound had been reported after 11.5 to 14.8 s, with a peak of 714 MB and 65 to "
         "70 MB kept after each run.\n\n";
    s += "Rerun: `cmake --build <build dir> --target tts_long_text_bench && <build "
         "dir>/bench/tts_long_text_bench [--write BENCHMARKS.md]` (exit status 1 when a target "
         "is missed; about seven minutes). CTest's `bench_smoke_tts_long_text` runs it with "
         "`--quick` (texts of 1,000 characters, one round) and fails only when a side produces "
         "no speech.\n";
    WriteSection(writeTo, Wrapped(s));
  }
  return met ? 0 : 1;
}
