// CPU time of playing a WAV file into a PulseAudio null sink: the audio
// engine (through a small player program) against paplay on the same file,
// both against the same private server, measured alternately in one run.
// A third figure, an SDL2 device alone running for as long on silence, shows
// how much of the engine's time is its output library's.
// Usage: playback_bench [--quick]   (exit status 1 when the target is missed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "pulse_fixture.h"

namespace {

using ombrix::testkit::ChildRun;
using ombrix::testkit::RunChild;

constexpr double kTarget = 1.5;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Ms(std::chrono::microseconds t) { return static_cast<double>(t.count()) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double seconds = quick ? 3.0 : 30.0;
  const int rounds = quick ? 1 : 5;

  ombrix::testkit::PulseServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "cannot start pulseaudio: %s\n", error.c_str());
    return 2;
  }
  char folderPattern[] = "/tmp/ombrix-playback-bench.XXXXXX";
  if (!::mkdtemp(folderPattern)) return 2;
  const std::string folder = folderPattern;
  const std::string wav = folder + "/music.wav";
  // 44100 Hz stereo 16-bit, like a CD rip.
  const auto samples = ombrix::testkit::ToneSamples({{440, seconds}}, 44100, 2, 0.3);
  if (!ombrix::testkit::WriteFile(wav, ombrix::testkit::WavBytes(samples, 44100, 2))) return 2;

  const std::vector<std::string> env = {"PULSE_SERVER=" + server.address(),
                                        "SDL_AUDIODRIVER=pulseaudio"};
  const std::vector<std::string> engineCommand = {OMBRIX_PLAYER, OMBRIX_BASS_DLL, wav};
  const std::vector<std::string> paplayCommand = {"paplay", "--device=" + server.sink(), wav};
  const std::vector<std::string> deviceCommand = {OMBRIX_PLAYER, "--device-only",
                                                  std::to_string(seconds)};
  struct Side {
    const char* name;
    const std::vector<std::string>* command;
    std::vector<double> cpu;
  };
  Side sides[] = {
      {"engine", &engineCommand, {}}, {"paplay", &paplayCommand, {}}, {"sdl2", &deviceCommand, {}}};

  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      // Rotate the order, so that drift in the machine's load is shared.
      Side& side = sides[(round + turn) % 3];
      const ChildRun run = RunChild(*side.command, env);
      // Each must really play: nothing finishes a file faster than it lasts.
      if (run.status != 0 || Ms(run.wall) < seconds * 1000 * 0.95) {
        std::fprintf(stderr, "%s failed: status %d after %.0f ms\n", side.name, run.status,
                     Ms(run.wall));
        failed = true;
      }
      side.cpu.push_back(Ms(run.cpu));
      std::printf("round %d %-6s cpu %8.1f ms  wall %8.1f ms\n", round + 1, side.name, Ms(run.cpu),
                  Ms(run.wall));
    }
  }
  ombrix::testkit::RemoveTree(folder);
  if (failed) return 2;

  const double engine = Median(sides[0].cpu);
  const double paplay = Median(sides[1].cpu);
  const double device = Median(sides[2].cpu);
  const double ratio = engine / std::max(paplay, 0.001);
  std::printf(
      "\n%.0f s WAV into a null sink, median of %d: engine %.1f ms CPU, paplay %.1f ms CPU, "
      "SDL2 device alone %.1f ms CPU\n",
      seconds, rounds, engine, paplay, device);
  std::printf("CPU ratio engine / paplay: %.2f (target <= %.1f)%s\n", ratio, kTarget,
              quick ? " [quick run: not judged]" : "");
  std::printf("CPU ratio SDL2 device alone / paplay: %.2f; engine / SDL2 device alone: %.2f\n",
              device / std::max(paplay, 0.001), engine / std::max(device, 0.001));
  if (quick) return 0;
  return ratio <= kTarget ? 0 : 1;
}
