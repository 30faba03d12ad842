// Plays one file through the audio engine the way the program's callers do
// (create, play, poll every 200 ms until it ends, free), then exits.
// Usage: playback_bench_player <engine library> <file>
//        playback_bench_player --device-only <seconds>
// The second form only runs an SDL2 output device as the engine opens it on
// machines without a sound server (same rate, format and period) on silence.
// SDL2 is bound only in that form, so that the engine's child does not pay
// for loading it.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bass_api.h"
#include "sound_libraries.h"

namespace {

int DeviceOnly(double seconds) {
  const ombrix::SdlLibrary* sdl = ombrix::Sdl();
  if (sdl == nullptr) return 3;
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 3;
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = 4096;  // the engine's period
  wanted.callback = [](void*, Uint8* out, int length) {
    std::memset(out, 0, static_cast<std::size_t>(length));
  };
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = sdl->SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) return 3;
  sdl->SDL_PauseAudioDevice(device, 0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--device-only") == 0)
    return DeviceOnly(std::atof(argv[2]));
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
  while (active(stream) != OMBRIX_BASS_STOPPED)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release(stream);
  return 0;
}
