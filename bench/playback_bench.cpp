// CPU time of playing a WAV file into a PulseAudio null sink: the audio
// engine (through a small player program that asks every 200 ms whether the
// file still plays, as the program's callers do) against paplay on the same
// file, both against the same private server, alternately in one run. After
// each engine run the player's 200 ms loop runs alone for as long, without
// the engine, and once more doing nothing: the difference is the caller's
// share, and the rest is the engine's.
// Usage: playback_bench [--quick]   (exit status 1 when the target is missed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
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
  struct Side {
    const char* name;
    const std::vector<std::string>* command;
    std::vector<double> cpu;
  };
  Side sides[] = {{"engine", &engineCommand, {}}, {"paplay", &paplayCommand, {}}};
  std::vector<double> polling;  // the caller's loop alone, less a bare start
  std::vector<double> own;      // engine run less its caller's loop, round by round

  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      // Alternate the order, so that drift in the machine's load is shared.
      Side& side = sides[(round + turn) % 2];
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
      if (&side != &sides[0]) continue;
      // The loop's share is the loop run less the same program doing
      // nothing: starting and ending a process stays in the engine's figure,
      // as it does in paplay's.
      const ChildRun loop =
          RunChild({OMBRIX_PLAYER, "--poll-only", std::to_string(Ms(run.wall) / 1000)}, env);
      const ChildRun bare = RunChild({OMBRIX_PLAYER, "--poll-only", "0"}, env);
      if (loop.status != 0 || bare.status != 0) failed = true;
      const double loopShare = Ms(loop.cpu) - Ms(bare.cpu);
      polling.push_back(loopShare);
      own.push_back(Ms(run.cpu) - loopShare);
      std::printf(
          "round %d caller's 200 ms loop alone: cpu %8.1f ms, less %.1f ms for a bare start\n",
          round + 1, Ms(loop.cpu), Ms(bare.cpu));
    }
  }
  ombrix::testkit::RemoveTree(folder);
  if (failed) return 2;

  const double engine = Median(sides[0].cpu);
  const double paplay = std::max(Median(sides[1].cpu), 0.001);
  const double loop = Median(polling);
  const double engineOwn = Median(own);
  const double ratio = engineOwn / paplay;
  std::printf(
      "\n%.0f s WAV into a null sink, median of %d: player with the engine %.1f ms CPU, of which "
      "the caller's 200 ms loop %.1f ms; paplay %.1f ms CPU\n",
      seconds, rounds, engine, loop, paplay);
  std::printf("CPU ratio engine (player less its loop) / paplay: %.2f (target <= %.1f)%s\n", ratio,
              kTarget, quick ? " [quick run: not judged]" : "");
  std::printf("CPU ratio whole player / paplay: %.2f; the loop alone / paplay: %.2f\n",
              engine / paplay, loop / paplay);
  if (quick) return 0;
  return ratio <= kTarget ? 0 : 1;
}
