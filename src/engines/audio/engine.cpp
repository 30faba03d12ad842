// The exported functions: one output, a table of streams, and for an SDL2
// device the callback that mixes every playing stream.
//
// The output opens at the first stream rather than at BASS_Init: a program
// that never plays maps no sound library, and one started on a machine
// without a sound server does not wait for the probing at start-up.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/sound_libraries.h"
#include "engines/audio/bass_api.h"
#include "engines/audio/pulse_output.h"
#include "engines/audio/stream.h"

namespace ombrix::audio {
namespace {

// About 93 ms at 44100 Hz. Every device period costs a wake-up of the
// device thread and of the sound server's client thread: 2048 frames cost
// about twice the CPU, while 8192 would make pause and stop lag audibly.
constexpr Uint16 kDeviceFrames = 4096;  // SDL2 output only

struct Engine {
  std::mutex initMutex;  // one BASS_Init or output opening at a time
  bool initialised = false;
  int wantedDevice = -1;  // as BASS_Init was given them
  int frequency = 0;
  std::unique_ptr<PulseOutput> pulse;  // the output, when a server answered

  // Guards everything below; the device callback holds it while mixing, so a
  // stream taken out of the table is no longer being mixed.
  std::mutex mutex;
  SDL_AudioDeviceID device = 0;  // the output otherwise
  int rate = 0;                  // once an output is open
  std::map<BassStreamId, std::shared_ptr<Stream>> streams;
  BassStreamId lastId = 0;
  std::vector<std::int32_t> mix;
};

// Never destroyed: a stream's reader and the server's thread may run until the
// process ends, and nothing may be torn down under them by exit-time
// destructors. Only the SDL device is closed at exit (CloseSdlDeviceAtExit).
Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

void MixDevice(void*, Uint8* out, int length) {
  Engine& engine = TheEngine();
  const std::size_t frames = static_cast<std::size_t>(length) / 4;
  auto* samples = reinterpret_cast<std::int16_t*>(out);
  std::lock_guard lock(engine.mutex);
  if (engine.mix.size() < frames * 2) engine.mix.resize(frames * 2);
  std::fill_n(engine.mix.begin(), frames * 2, 0);
  for (auto& [id, stream] : engine.streams) stream->MixInto(engine.mix.data(), frames);
  for (std::size_t i = 0; i < frames * 2; ++i) {
    samples[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(engine.mix[i], -32768, 32767));
  }
}

std::shared_ptr<Stream> Find(BassStreamId id) {
  Engine& engine = TheEngine();
  std::lock_guard lock(engine.mutex);
  const auto found = engine.streams.find(id);
  return found == engine.streams.end() ? nullptr : found->second;
}

// At exit the SDL device is closed and SDL's audio part shut down: the device
// thread stops mixing before the process tears anything down, and SDL's
// driver lets go of what it holds. The output stays marked open, so nothing
// opens it again on the way out; streams still made get no sound.
void CloseSdlDeviceAtExit() {
  Engine& engine = TheEngine();
  std::lock_guard serial(engine.initMutex);
  SDL_AudioDeviceID device = 0;
  {
    std::lock_guard lock(engine.mutex);
    device = std::exchange(engine.device, 0);
  }
  if (device == 0) return;
  const SdlLibrary* sdl = Sdl();
  sdl->SDL_CloseAudioDevice(device);  // waits for the device thread
  sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool OpenSdlDeviceWith(const SdlLibrary* sdl, Engine& engine, int device, int frequency) {
  if (!StartSdlAudio(*sdl)) return false;
  std::string name;
  if (device >= 0) {
    if (device >= sdl->SDL_GetNumAudioDevices(0)) {
      sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    const char* listed = sdl->SDL_GetAudioDeviceName(device, 0);
    name = listed ? listed : "";
  }
  SDL_AudioSpec wanted{};
  wanted.freq = frequency;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = kDeviceFrames;
  wanted.callback = &MixDevice;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to whatever the hardware wants, and the
  // mixer always works in this one format.
  const SDL_AudioDeviceID opened =
      sdl->SDL_OpenAudioDevice(device >= 0 ? name.c_str() : nullptr, 0, &wanted, &obtained, 0);
  if (opened == 0) {
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  {
    std::lock_guard lock(engine.mutex);
    engine.device = opened;
    engine.rate = obtained.freq;
    engine.mix.resize(static_cast<std::size_t>(obtained.samples) * 2);
  }
  sdl->SDL_PauseAudioDevice(opened, 0);
  static std::once_flag closeAtExit;
  std::call_once(closeAtExit, [] { std::atexit(&CloseSdlDeviceAtExit); });
  return true;
}

// The SDL2 device, with the mixer as its callback. Needs initMutex.
bool OpenSdlDevice(Engine& engine, int device, int frequency) {
  const SdlLibrary* sdl = Sdl();
  if (sdl == nullptr) return false;
  const bool opened = OpenSdlDeviceWith(sdl, engine, device, frequency);
  // SDL keeps its error text per thread and frees it only on threads that
  // SDL made. The threads calling here are the program's own, some short
  // lived (a text-to-speech worker per run): what SDL kept goes now.
  sdl->SDL_TLSCleanup();
  return opened;
}

// A sound server when one answers and the user did not choose an SDL
// driver; SDL2 (ALSA and the rest) otherwise. Needs initMutex. False when
// there is no output to be had (yet: the next stream tries again, so a
// server started later is found).
bool OpenOutputLocked(Engine& engine, int frequency) {
  {
    std::lock_guard lock(engine.mutex);
    if (engine.rate != 0) return true;
  }
  if (!SdlDriverChosen()) {
    bool reachable = false;
    engine.pulse = PulseOutput::Connect(engine.wantedDevice, frequency, &reachable);
    if (engine.pulse) {
      std::lock_guard lock(engine.mutex);
      engine.rate = frequency;
      return true;
    }
    if (reachable) return false;  // a server without that device
  }
  return OpenSdlDevice(engine, engine.wantedDevice, frequency);
}

// The output's rate, opening it first when it is not open; 0 without one.
int OutputRate(PulseOutput** pulse) {
  Engine& engine = TheEngine();
  std::lock_guard serial(engine.initMutex);
  if (!engine.initialised || !OpenOutputLocked(engine, engine.frequency)) return 0;
  *pulse = engine.pulse.get();
  std::lock_guard lock(engine.mutex);
  return engine.rate;
}

BassStreamId Register(std::shared_ptr<Stream> stream) {
  Engine& engine = TheEngine();
  std::lock_guard lock(engine.mutex);
  // Handles are not reused soon, so a stale handle names no stream.
  do {
    ++engine.lastId;
  } while (engine.lastId == 0 || engine.streams.count(engine.lastId) != 0);
  engine.streams.emplace(engine.lastId, std::move(stream));
  return engine.lastId;
}

// Why this thread's last stream creation failed (OMBRIX_BASS_LastErrorText).
thread_local std::string lastErrorText;

BassStreamId CreateStream(const Source& source) {
  lastErrorText.clear();
  PulseOutput* pulse = nullptr;
  const int rate = OutputRate(&pulse);
  if (rate == 0) {
    lastErrorText = "no output device could be opened";
    return 0;
  }
  auto stream = Stream::Create(source, rate, pulse, &lastErrorText);
  return stream ? Register(std::move(stream)) : 0;
}

}  // namespace
}  // namespace ombrix::audio

using namespace ombrix::audio;

extern "C" {

int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window, const void* classId) {
  (void)window;
  (void)classId;
  if (flags != 0 || frequency < 1000 || frequency > 384000 || device < -1) return 0;
  Engine& engine = TheEngine();
  std::lock_guard serial(engine.initMutex);
  if (engine.initialised) return 0;
  engine.wantedDevice = device;
  engine.frequency = static_cast<int>(frequency);
  // A particular device is looked for at once, so that a wrong number fails
  // here; the default output opens with the first stream.
  if (device >= 0 && !OpenOutputLocked(engine, engine.frequency)) return 0;
  engine.initialised = true;
  return 1;
}

BassStreamId BASS_StreamCreateFile(int inMemory, const void* source, uint64_t offset,
                                   uint64_t length, uint32_t flags) {
  if (source == nullptr || flags != 0) return 0;
  Source wanted;
  wanted.offset = offset;
  wanted.length = length;
  if (inMemory) {
    wanted.kind = Source::Kind::Memory;
    wanted.bytes = static_cast<const std::uint8_t*>(source);
  } else {
    wanted.kind = Source::Kind::File;
    wanted.location = static_cast<const char*>(source);
    if (wanted.location.empty()) return 0;
  }
  return CreateStream(wanted);
}

BassStreamId BASS_StreamCreateURL(const char* url, uint64_t offset, uint32_t flags,
                                  BassDownloadCallback* callback, void* user) {
  if (url == nullptr || *url == '\0' || flags != 0) return 0;
  Source wanted;
  wanted.kind = Source::Kind::Url;
  wanted.location = url;
  wanted.offset = offset;
  wanted.callback = callback;
  wanted.user = user;
  return CreateStream(wanted);
}

const char* OMBRIX_BASS_LastErrorText(void) { return lastErrorText.c_str(); }

int BASS_ChannelPlay(BassStreamId stream, int restart) {
  const auto found = Find(stream);
  return found && found->Play(restart != 0) ? 1 : 0;
}

int BASS_ChannelPause(BassStreamId stream) {
  const auto found = Find(stream);
  return found && found->Pause() ? 1 : 0;
}

int BASS_ChannelStop(BassStreamId stream) {
  const auto found = Find(stream);
  return found && found->Stop() ? 1 : 0;
}

uint64_t BASS_ChannelGetPosition(BassStreamId stream, uint32_t mode) {
  const auto found = Find(stream);
  if (!found || mode != OMBRIX_BASS_POS_BYTES) return UINT64_MAX;
  return found->Position();
}

int BASS_ChannelSetPosition(BassStreamId stream, uint64_t position, uint32_t mode) {
  const auto found = Find(stream);
  if (!found || mode != OMBRIX_BASS_POS_BYTES) return 0;
  return found->SetPosition(position) ? 1 : 0;
}

uint32_t BASS_ChannelIsActive(BassStreamId stream) {
  const auto found = Find(stream);
  return found ? found->Activity() : OMBRIX_BASS_STOPPED;
}

int BASS_StreamFree(BassStreamId stream) {
  std::shared_ptr<Stream> found;
  {
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    const auto it = engine.streams.find(stream);
    if (it == engine.streams.end()) return 0;
    found = std::move(it->second);
    engine.streams.erase(it);
  }
  found->Shutdown();  // outside the table lock: the reader may take a moment
  return 1;
}

}  // extern "C"
