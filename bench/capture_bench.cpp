// CPU time of recording the default input for a minute: the capture module
// (through a small recorder program) against parecord recording the same
// source for the same time, both against one private PulseAudio server whose
// default source carries a tone played into its null sink, alternately in
// one run. Formats: the speech window's (16000 Hz mono 16-bit) and the
// recorder's richest (44100 Hz stereo 16-bit).
// Usage: capture_bench [--quick]   (exit status 1 when the target is missed)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_signal.h"
#include "median.h"
#include "pulse_fixture.h"

namespace {

using ombrix::bench::Median;

using ombrix::testkit::ChildRun;
using ombrix::testkit::RunChild;

constexpr double kTarget = 1.5;

double Ms(std::chrono::microseconds t) { return static_cast<double>(t.count()) / 1000.0; }

struct Format {
  const char* name;
  int channels;
  int bits;
  int rate;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int seconds = quick ? 3 : 60;
  const int rounds = quick ? 1 : 2;
  std::vector<Format> formats = {{"16000 Hz mono 16-bit", 1, 16, 16000}};
  if (!quick) formats.push_back({"44100 Hz stereo 16-bit", 2, 16, 44100});

  ombrix::testkit::PulseServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "cannot start pulseaudio: %s\n", error.c_str());
    return 2;
  }
  // A microphone-like source (not a monitor) fed by the sink.
  server.Pactl({"load-module", "module-remap-source", "source_name=bench_mic",
                "master=" + server.monitor()});
  server.Pactl({"set-default-source", "bench_mic"});

  char folderPattern[] = "/tmp/ombrix-capture-bench.XXXXXX";
  if (!::mkdtemp(folderPattern)) return 2;
  const std::string folder = folderPattern;
  const std::string tone = folder + "/tone.wav";
  ombrix::testkit::WriteFile(
      tone, ombrix::testkit::WavBytes(ombrix::testkit::ToneSamples({{440, 10}}, 16000, 1, 0.3),
                                      16000, 1));
  const std::vector<std::string> env = {"PULSE_SERVER=" + server.address(),
                                        "SDL_AUDIODRIVER=pulseaudio"};

  // Something to record all along, as a live microphone would deliver.
  std::atomic<bool> playing{true};
  std::thread player([&] {
    while (playing) RunChild({"paplay", "--device=" + server.sink(), tone}, env);
  });

  // The first stream of a fresh server is the slowest to come up: not measured.
  RunChild({OMBRIX_RECORDER, "1", "1", "16", "16000", folder + "/warm-up.raw"}, env);

  bool failed = false;
  bool missed = false;
  for (const Format& format : formats) {
    std::vector<double> captureCpu, parecordCpu;
    const std::string captureFile = folder + "/capture.raw";
    const std::string parecordFile = folder + "/parecord.wav";
    const std::vector<std::string> captureCommand = {OMBRIX_RECORDER,
                                                     std::to_string(seconds),
                                                     std::to_string(format.channels),
                                                     std::to_string(format.bits),
                                                     std::to_string(format.rate),
                                                     captureFile};
    const std::vector<std::string> parecordCommand = {
        "timeout",
        "-s",
        "INT",
        std::to_string(seconds),
        "parecord",
        "--device=bench_mic",
        "--rate=" + std::to_string(format.rate),
        "--channels=" + std::to_string(format.channels),
        "--format=s16le",
        parecordFile};
    const double bytesPerSecond = format.channels * format.bits / 8.0 * format.rate;
    for (int round = 0; round < rounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        // Alternate which goes first, so drift in the machine's load is shared.
        const bool captureTurn = (round + side) % 2 == 0;
        const ChildRun run = RunChild(captureTurn ? captureCommand : parecordCommand, env);
        const char* name = captureTurn ? "capture" : "parecord";
        // timeout ends parecord with status 124; both must have recorded the whole time.
        const std::string& file = captureTurn ? captureFile : parecordFile;
        const double recorded =
            static_cast<double>(ombrix::testkit::ReadFile(file).size()) / bytesPerSecond;
        // A new stream of this test server takes a second or two to deliver,
        // longer on a loaded machine: the quick run only asks for some sound.
        const double least = quick ? 0.0 : seconds - 5.0;
        const bool ok = (captureTurn ? run.status == 0 : run.status == 124) && recorded > least;
        if (!ok) {
          std::fprintf(stderr, "%s failed: status %d, %.2f s recorded\n", name, run.status,
                       recorded);
          failed = true;
        }
        (captureTurn ? captureCpu : parecordCpu).push_back(Ms(run.cpu));
        std::printf("%s round %d %-8s cpu %8.1f ms  wall %8.1f ms  recorded %.2f s\n", format.name,
                    round + 1, name, Ms(run.cpu), Ms(run.wall), recorded);
        std::fflush(stdout);
        ::unlink(file.c_str());
      }
    }
    const double capture = Median(captureCpu);
    const double parecord = Median(parecordCpu);
    const double ratio = capture / std::max(parecord, 0.001);
    std::printf(
        "%s, %d s, median of %d: capture %.1f ms CPU, parecord %.1f ms CPU, ratio %.2f (target <= "
        "%.1f)%s\n\n",
        format.name, seconds, rounds, capture, parecord, ratio, kTarget,
        quick ? " [quick run: not judged]" : "");
    if (ratio > kTarget) missed = true;
  }
  playing = false;
  // The player ends its current file (at most ten seconds) and stops.
  player.join();
  ombrix::testkit::RemoveTree(folder);
  if (failed) return 2;
  if (quick) return 0;
  return missed ? 1 : 0;
}
