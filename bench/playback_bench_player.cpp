// Plays one file through the audio engine the way the program's callers do
// (create, play, ask every 200 ms whether it still plays, free), then exits.
// Usage: playback_bench_player <engine library> <file>
//        playback_bench_player --poll-only <seconds>
// The second form is that caller's loop alone, without the engine: it wakes
// every 200 ms for the given time, so that the benchmark can tell the
// caller's share of the first form's processor time from the engine's.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engines/audio/bass_api.h"

namespace {

constexpr std::chrono::milliseconds kPoll{200};  // as the program's callers wait

int PollOnly(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kPoll);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--poll-only") == 0) return PollOnly(std::atof(argv[2]));
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <engine library> <file>\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  auto init = reinterpret_cast<decltype(&BASS_Init)>(::dlsym(library, "BASS_Init"));
  auto create =
      reinterpret_cast<decltype(&BASS_StreamCreateFile)>(::dlsym(library, "BASS_StreamCreateFile"));
  auto play = reinterpret_cast<decltype(&BASS_ChannelPlay)>(::dlsym(library, "BASS_ChannelPlay"));
  auto active =
      reinterpret_cast<decltype(&BASS_ChannelIsActive)>(::dlsym(library, "BASS_ChannelIsActive"));
  auto release = reinterpret_cast<decltype(&BASS_StreamFree)>(::dlsym(library, "BASS_StreamFree"));
  if (!init || !create || !play || !active || !release) return 2;
  if (!init(-1, 44100, 0, nullptr, nullptr)) return 3;
  const BassStreamId stream = create(0, argv[2], 0, 0, 0);
  if (stream == 0 || !play(stream, 1)) return 4;
  while (active(stream) != OMBRIX_BASS_STOPPED) std::this_thread::sleep_for(kPoll);
  release(stream);
  return 0;
}
