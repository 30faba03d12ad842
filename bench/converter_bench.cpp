// ConvertFile of a long WAV to MP3 against the lame program encoding the same
// file at the same bit rate (128 kbit/s, lame's default quality), in the same run.
//
//   converter_bench          10-minute 44.1 kHz stereo WAV, 3 rounds; prints the
//                            time ratio (target at most 1.1; exit status 1 when missed)
//   converter_bench --quick  20 seconds, 1 round: checks both sides produce an
//                            MP3, prints the ratio, never fails on speed (CTest)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "converter/audio_converter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<bool()>& work, bool* ok) {
  const auto t0 = Clock::now();
  *ok = work() && *ok;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool Lame(const std::string& in, const std::string& out) {
  const char* argv[] = {"lame", "--quiet", "-b", "128", in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "lame", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double seconds = quick ? 20.0 : 600.0;
  const int rounds = quick ? 1 : 3;

  std::string folder = (fs::temp_directory_path() / "ombrix-converter-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 2;
  const std::string wav = folder + "/in.wav";
  const std::string ours = folder + "/ours.mp3";
  const std::string base = folder + "/lame.mp3";
  // A chord that changes every second keeps the encoder honestly busy.
  std::vector<ombrix::testkit::Tone> tones;
  for (int i = 0; i < static_cast<int>(seconds); ++i)
    tones.push_back({220.0 * (1 + i % 7) + 3.0 * (i % 11), 1.0});
  ombrix::testkit::WriteFile(
      wav, ombrix::testkit::WavBytes(ombrix::testkit::ToneSamples(tones, 44100, 2), 44100, 2));

  ombrix::AudioConverter converter;
  bool ok = converter.ConverterInit() && converter.SelectCodec("MPEG Layer-3");
  double bestOurs = 1e9;
  double bestBase = 1e9;
  for (int r = 0; r < rounds && ok; ++r) {
    bestBase = std::min(bestBase, Seconds([&] { return Lame(wav, base); }, &ok));
    bestOurs =
        std::min(bestOurs, Seconds([&] { return converter.ConvertFile(wav, ours, 0) == 1; }, &ok));
  }
  ok = ok && SizeOf(ours) > 0 && SizeOf(base) > 0;
  const double ratio = bestOurs / bestBase;
  std::printf("input: %.0f s of 44.1 kHz stereo WAV, %d round(s), best of each\n", seconds, rounds);
  std::printf("lame -b 128:          %.3f s, %ju bytes\n", bestBase, SizeOf(base));
  std::printf("ConvertFile to MP3:   %.3f s, %ju bytes\n", bestOurs, SizeOf(ours));
  std::printf("time ratio: %.3f (target <= 1.1)%s\n", ratio,
              quick ? "" : (ratio <= 1.1 ? " met" : " MISSED"));
  fs::remove_all(folder);
  if (!ok) {
    std::printf("a side failed to produce its MP3\n");
    return 2;
  }
  return quick || ratio <= 1.1 ? 0 : 1;
}
