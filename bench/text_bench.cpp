// Speed of the text helpers against the plain library call doing the same
// bytes in the same run: memmem for marker searches, iconv for conversions.
//
//   text_bench            10 MB texts, 7 rounds; prints ratios and whether
//                         each target is met (exit status 1 when one is not)
//   text_bench --quick    1 MB, 2 rounds: checks the results agree, prints
//                         the ratios, never fails on speed (CTest smoke run)
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
  const auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of `rounds` for both sides, measured alternately so that both see the
// same machine load.
struct Pair {
  double ours = 1e9;
  double base = 1e9;
};
Pair Measure(int rounds, const std::function<void()>& ours, const std::function<void()>& base) {
  Pair p;
  for (int r = 0; r < rounds; ++r) {
    p.base = std::min(p.base, Seconds(base));
    p.ours = std::min(p.ours, Seconds(ours));
  }
  return p;
}

// Chinese text with some ASCII, line breaks and full-width punctuation, the
// shape of a service response; no quote characters and no 【 in it.
std::string MakeGbkText(size_t size, bool withAscii, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size + 8);
  while (s.size() < size) {
    const unsigned r = rng() % 100;
    if (withAscii && r < 20) {
      s.push_back(static_cast<char>('a' + rng() % 26));
    } else if (withAscii && r < 22) {
      s.push_back(r == 20 ? ' ' : '\n');
    } else if (r < 25) {
      s += "\xA3\xAC";  // ，
    } else {
      const int lead = 0xB0 + static_cast<int>(rng() % 0x28);  // B0..D7
      const int trail = 0xA1 + static_cast<int>(rng() % (lead == 0xD7 ? 0x59 : 0x5E));
      s.push_back(static_cast<char>(lead));
      s.push_back(static_cast<char>(trail));
    }
  }
  return s;
}

std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 2 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  const size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "iconv failed";
  out.resize(out.size() - ol);
  return out;
}

int failures = 0;
int missed = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("RESULT MISMATCH: %s\n", what);
    ++failures;
  }
}

// Throughput ratio: how much of the baseline's speed we keep (higher is better).
void ReportThroughput(const char* name, const Pair& p, double target, bool quick) {
  const double ratio = p.base / p.ours;
  const bool met = ratio >= target;
  std::printf("%-44s ours %8.3f ms  baseline %8.3f ms  throughput ratio %.2f (target >= %.2f) %s\n",
              name, p.ours * 1e3, p.base * 1e3, ratio, target,
              quick ? "" : (met ? "MET" : "MISSED"));
  if (!met && !quick) ++missed;
}

// Time ratio: how many times the baseline's time we take (lower is better).
void ReportTime(const char* name, const Pair& p, double target, bool quick) {
  const double ratio = p.ours / p.base;
  const bool met = ratio <= target;
  std::printf("%-44s ours %8.3f ms  baseline %8.3f ms  time ratio %.2f (target <= %.2f) %s\n", name,
              p.ours * 1e3, p.base * 1e3, ratio, target, quick ? "" : (met ? "MET" : "MISSED"));
  if (!met && !quick) ++missed;
}

void BenchSearch(const char* label, std::string text, const std::string& start,
                 const std::string& end, int rounds, bool quick) {
  // The markers stand 200 bytes before the end.
  const std::string tail = "value" + end + std::string(200 - 5 - end.size(), 'x');
  text.resize(text.size() - start.size() - tail.size());
  // Keep the cut on a character boundary so the marker is a character start.
  size_t i = 0;
  while (i < text.size()) i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
  if (i > text.size()) text.pop_back();
  text += start + tail;

  int found = 0;
  const void* hit = nullptr;
  char name[96];
  std::snprintf(name, sizeof name, "FindText vs memmem (%s)", label);
  const Pair find = Measure(
      rounds, [&] { found = ombrix::FindText(text, start); },
      [&] { hit = memmem(text.data(), text.size(), start.data(), start.size()); });
  Check(hit != nullptr && found == static_cast<const char*>(hit) - text.data() + 1,
        "FindText position");
  ReportThroughput(name, find, 0.5, quick);

  std::string between;
  std::string baseline;
  std::snprintf(name, sizeof name, "TextBetween vs 2x memmem (%s)", label);
  const Pair cut = Measure(
      rounds, [&] { between = ombrix::TextBetween(text, start, end); },
      [&] {
        const char* b =
            static_cast<const char*>(memmem(text.data(), text.size(), start.data(), start.size()));
        if (b == nullptr) return;
        b += start.size();
        const char* e = static_cast<const char*>(
            memmem(b, text.data() + text.size() - b, end.data(), end.size()));
        if (e != nullptr) baseline.assign(b, e);
      });
  Check(between == "value" && baseline == "value", "TextBetween result");
  ReportThroughput(name, cut, 0.5, quick);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const size_t size = quick ? (1u << 20) : 10u * (1u << 20);
  const int rounds = quick ? 2 : 7;
  std::printf("text helpers: %zu-byte GBK texts, best of %d rounds%s\n", size, rounds,
              quick ? " (quick: ratios shown, not judged)" : "");

  const std::string mixed = MakeGbkText(size, true, 1);
  const std::string chinese = MakeGbkText(size, false, 2);
  ombrix::GbkToUtf8("");  // tables are built once per process; not part of the timing

  BenchSearch("mixed text, ASCII marker", mixed, "\"translation\":[\"", "\"]", rounds, quick);
  BenchSearch("Chinese text, Chinese marker", chinese, "\xA1\xBE\xD2\xEB\xCE\xC4\xA1\xBF",
              "\xA1\xBE", rounds, quick);

  for (const auto* text : {&mixed, &chinese}) {
    const char* label = text == &mixed ? "mixed" : "Chinese";
    char name[96];
    std::string ours;
    std::string base;
    std::snprintf(name, sizeof name, "GbkToUtf8 vs iconv (%s)", label);
    const Pair toUtf8 = Measure(
        rounds, [&] { ours = ombrix::GbkToUtf8(*text); },
        [&] { base = Iconv("UTF-8", "GBK", *text); });
    Check(ours == base, "GbkToUtf8 output");
    ReportTime(name, toUtf8, 1.3, quick);

    const std::string utf8 = base;
    std::snprintf(name, sizeof name, "Utf8BytesToGbk vs iconv (%s)", label);
    const Pair toGbk = Measure(
        rounds, [&] { ours = ombrix::Utf8BytesToGbk(utf8); },
        [&] { base = Iconv("GBK", "UTF-8", utf8); });
    Check(ours == base && ours == *text, "Utf8BytesToGbk output");
    ReportTime(name, toGbk, 1.3, quick);
  }

  if (failures) return 2;
  if (missed) {
    std::printf("%d target(s) missed\n", missed);
    return 1;
  }
  std::printf(quick ? "results agree\n" : "all targets met\n");
  return 0;
}
