/*
 * Captures mono 16-bit input into a ring holding the newest kMonitorSamples samples for a waveform
 * view. Unless SDL is the chosen driver, Start() tries a PulseAudio record stream on the server's
 * threaded loop first. It falls back to SDL capture only when the server cannot be reached. Both
 * audio callbacks feed Take(), and Sample(), Latest() and Received() read the ring under the same
 * mutex.
 */
#include "recorder/input_monitor.h"

#include <algorithm>
#include <type_traits>

#include "base/sound_libraries.h"

// The device id is held as a plain 32-bit unsigned value, so the build fails if SDL's type ever
// differs.
static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t>);

namespace ombrix {

// SDL's own PulseAudio capture waits for samples on a thread nothing can
// wake: closing it while the input delivers nothing (a suspended source)
// never returns. The server's threaded loop stops whatever the input does.
struct InputMonitor::ServerFeed {
  explicit ServerFeed(const PulseLibrary* library) : pa(library) {}
  // The loop is stopped before anything is disconnected or released, so OnReadable cannot run
  // against a stream or context that is being freed.
  ~ServerFeed() {
    if (loop == nullptr) return;
    pa->pa_threaded_mainloop_stop(loop);  // no callback runs after this
    if (stream != nullptr) {
      pa->pa_stream_disconnect(stream);
      pa->pa_stream_unref(stream);
    }
    if (context != nullptr) {
      pa->pa_context_disconnect(context);
      pa->pa_context_unref(context);
    }
    pa->pa_threaded_mainloop_free(loop);
  }
  ServerFeed(const ServerFeed&) = delete;
  ServerFeed& operator=(const ServerFeed&) = delete;

  // Runs on the loop's thread with the InputMonitor as `user`. It peeks and drops fragments until
  // none is left or peek fails.
  static void OnReadable(pa_stream* stream, std::size_t, void* user) {
    auto* monitor = static_cast<InputMonitor*>(user);
    const PulseLibrary* pa = Pulse();
    const void* data = nullptr;
    std::size_t length = 0;
    while (pa->pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
      // A hole (nothing recorded there) adds nothing to the view.
      if (data != nullptr)
        monitor->Take(static_cast<const std::int16_t*>(data),
                      static_cast<int>(length / sizeof(std::int16_t)));
      // A hole must be dropped too, or the same fragment would be peeked again.
      pa->pa_stream_drop(stream);
    }
  }

  const PulseLibrary* pa;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
};

InputMonitor::InputMonitor() = default;
InputMonitor::~InputMonitor() { Stop(); }

// A server that answers but cannot record is reported as an error instead of being a reason to try
// SDL.
bool InputMonitor::Start(std::string* error) {
  if (Running()) return true;
  if (!SdlDriverChosen()) {
    bool reachable = false;
    if (StartFromServer(&reachable)) return true;
    if (reachable) {
      if (error) *error = "the sound server has no input";
      return false;
    }
  }
  return StartFromSdl(error);
}

void InputMonitor::ClearRing() {
  std::lock_guard lock(mutex_);
  ring_.fill(0);
  next_ = 0;
  received_ = 0;
}

// `reachable` tells Start() whether SDL may be tried. On any failure, `feed`'s destructor frees
// whatever was made.
bool InputMonitor::StartFromServer(bool* reachable) {
  *reachable = false;
  const PulseLibrary* pa = Pulse();
  if (pa == nullptr) return false;
  auto feed = std::make_unique<ServerFeed>(pa);
  if (!ConnectToServer(*pa, &feed->loop, &feed->context)) return false;
  *reachable = true;
  // The ring is cleared before the stream exists, so no samples from an earlier run are shown.
  ClearRing();
  pa->pa_threaded_mainloop_lock(feed->loop);
  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16LE;
  format.rate = kMonitorRate;
  format.channels = 1;
  feed->stream = pa->pa_stream_new(feed->context, "Ombrix waveform", &format, nullptr);
  bool ready = false;
  if (feed->stream != nullptr) {
    pa->pa_stream_set_read_callback(feed->stream, &ServerFeed::OnReadable, this);
    pa_buffer_attr attr{};
    // A value of -1 leaves these sizes to the server; only fragsize, the size of each delivery, is
    // asked for.
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 512 * sizeof(std::int16_t);  // 32 ms: the waveform is redrawn every 100 ms
    // No source named: the server's default, whatever its kind.
    ready =
        pa->pa_stream_connect_record(feed->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) >= 0 &&
        WaitForStreamReady(*pa, feed->loop, feed->stream);
  }
  pa->pa_threaded_mainloop_unlock(feed->loop);
  if (!ready) return false;
  server_ = std::move(feed);
  return true;
}

bool InputMonitor::StartFromSdl(std::string* error) {
  const SdlLibrary* sdl = Sdl();
  if (sdl == nullptr) {
    if (error) *error = "SDL2 cannot be loaded";
    return false;
  }
  if (!StartSdlAudio(*sdl)) {
    if (error) *error = sdl->SDL_GetError();
    return false;
  }
  // The argument 1 counts capture devices. With none, the audio subsystem started just above is
  // shut again.
  if (sdl->SDL_GetNumAudioDevices(1) == 0) {
    if (error) *error = "no input device";
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  ClearRing();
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

// The SDL subsystem is quit only when a device was opened, matching the failure paths above.
void InputMonitor::Stop() {
  server_.reset();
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

// If kMonitorSamples were 4 and count 6, skip would be 2, so only samples 2 to 5 are written, yet
// received_ still grows by 6.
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

// Because next_ holds the oldest slot, number 1 is the oldest sample and kMonitorSamples the
// newest. Out of range gives 0.
std::int16_t InputMonitor::Sample(int number) const {
  if (number < 1 || number > kMonitorSamples) return 0;
  std::lock_guard lock(mutex_);
  return ring_[static_cast<std::size_t>((next_ + number - 1) % kMonitorSamples)];
}

// Returns oldest first: the slots from next_ to the end, then those before it.
std::vector<std::int16_t> InputMonitor::Latest() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out(ring_.begin() + next_, ring_.end());
  out.insert(out.end(), ring_.begin(), ring_.begin() + next_);
  return out;
}

// Counts every sample delivered, including those Take() skipped.
std::uint64_t InputMonitor::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace ombrix
