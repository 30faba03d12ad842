// A live view of the default sound input: the most recent 2048 samples,
// mono, signed 16-bit, refilled continuously while the monitor runs.
//
// The input is the sound server's default source, whatever its kind (a
// monitor of what the speakers play counts), read straight from the server;
// SDL serves where no server answers or the user chose an SDL driver. The
// samples arrive on the library's thread, which only copies them into a ring
// under a lock; readers on any thread take copies under the same lock. The
// monitor is independent of the microphone capture: both may read the same
// input at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

inline constexpr int kMonitorSamples = 2048;
inline constexpr int kMonitorRate = 16000;

class InputMonitor {
 public:
  InputMonitor();
  ~InputMonitor();  // stops the monitor
  InputMonitor(const InputMonitor&) = delete;
  InputMonitor& operator=(const InputMonitor&) = delete;

  // Starts monitoring the default input (does nothing when it runs already).
  // False, with the reason in `error` (UTF-8), when no input can be opened.
  // The ring starts silent.
  bool Start(std::string* error = nullptr);
  // Closes the input; returns once the library's thread no longer touches
  // the ring, even when the input has gone quiet. The last samples stay
  // readable.
  void Stop();
  bool Running() const { return device_ != 0 || server_ != nullptr; }

  // Sample number `number` (1 to 2048, oldest to newest) of the most recent
  // samples; 0 outside that range.
  std::int16_t Sample(int number) const;
  // All 2048, oldest first.
  std::vector<std::int16_t> Latest() const;
  // Samples received since the start (tests wait on it).
  std::uint64_t Received() const;

 private:
  // A record stream of the sound server, read on its own loop's thread.
  struct ServerFeed;
  // False with `*reachable` true when a server answered but has no input.
  bool StartFromServer(bool* reachable);
  bool StartFromSdl(std::string* error);
  void ClearRing();
  // SDL's callback (the SDL calling convention is the C one on this platform).
  static void OnSamples(void* self, unsigned char* stream, int length);
  void Take(const std::int16_t* samples, int count);

  std::unique_ptr<ServerFeed> server_;  // null when not reading from the server
  std::uint32_t device_ = 0;            // SDL's device id; 0 when not running
  mutable std::mutex mutex_;
  std::array<std::int16_t, kMonitorSamples> ring_{};
  int next_ = 0;  // where the next sample goes; also the oldest one
  std::uint64_t received_ = 0;
};

}  // namespace ombrix
