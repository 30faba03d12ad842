/*
 * Captures the default input device through SDL2 as mono 16-bit samples at kMonitorRate and keeps
 * the newest kMonitorSamples in a ring for drawing a waveform. Start opens the device with
 * OnSamples as its callback. That callback runs on SDL's audio thread and forwards to Take, while
 * Sample, Latest and Received read from other threads. For that reason the ring, its write index
 * and the running count all share one mutex. A non-zero device_ marks a running capture; Stop
 * closes it, and the destructor calls Stop.
 */
#include "input_monitor.h"

#include <algorithm>
#include <type_traits>

#include "sound_libraries.h"

static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t>);

namespace ombrix {

InputMonitor::~InputMonitor() { Stop(); }

bool InputMonitor::Start(std::string* error) {
  // A second Start does nothing, which keeps the audio subsystem's init and quit calls paired.
  if (device_ != 0) return true;
  const SdlLibrary* sdl = Sdl();
  if (sdl == nullptr) {
    if (error) *error = "SDL2 cannot be loaded";
    return false;
  }
  if (!StartSdlAudio(*sdl)) {
    if (error) *error = sdl->SDL_GetError();
    return false;
  }
  if (sdl->SDL_GetNumAudioDevices(1) == 0) {
    if (error) *error = "no input device";
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Cleared under the lock before the device opens, so readers never see samples left over from
    // an earlier run.
    ring_.fill(0);
    next_ = 0;
    received_ = 0;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = kMonitorRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 512;  // 32 ms: the waveform is redrawn every 100 ms
  wanted.callback = &InputMonitor::OnSamples;
  wanted.userdata = this;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts whatever the input gives to mono 16-bit.
  const SDL_AudioDeviceID opened = sdl->SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
  if (opened == 0) {
    if (error) *error = sdl->SDL_GetError();
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device_ = opened;
  sdl->SDL_PauseAudioDevice(opened, 0);
  return true;
}

void InputMonitor::Stop() {
  if (device_ == 0) return;
  const SdlLibrary* sdl = Sdl();
  sdl->SDL_CloseAudioDevice(device_);  // returns once the audio thread is gone
  device_ = 0;
  sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void InputMonitor::OnSamples(void* self, unsigned char* stream, int length) {
  static_cast<InputMonitor*>(self)->Take(reinterpret_cast<const std::int16_t*>(stream),
                                         length / static_cast<int>(sizeof(std::int16_t)));
}

void InputMonitor::Take(const std::int16_t* samples, int count) {
  std::lock_guard lock(mutex_);
  // Only the newest kMonitorSamples of a long delivery can stay.
  const int skip = std::max(0, count - kMonitorSamples);
  for (int i = skip; i < count; ++i) {
    ring_[static_cast<std::size_t>(next_)] = samples[i];
    next_ = (next_ + 1) % kMonitorSamples;
  }
  received_ += static_cast<std::uint64_t>(count);
}

std::int16_t InputMonitor::Sample(int number) const {
  if (number < 1 || number > kMonitorSamples) return 0;
  std::lock_guard lock(mutex_);
  // next_ points at the oldest sample, so number 1 is the oldest and kMonitorSamples the newest.
  return ring_[static_cast<std::size_t>((next_ + number - 1) % kMonitorSamples)];
}

std::vector<std::int16_t> InputMonitor::Latest() const {
  std::lock_guard lock(mutex_);
  // Oldest first: the part from next_ to the end, then the start of the ring up to next_.
  std::vector<std::int16_t> out(ring_.begin() + next_, ring_.end());
  out.insert(out.end(), ring_.begin(), ring_.begin() + next_);
  return out;
}

std::uint64_t InputMonitor::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace ombrix
