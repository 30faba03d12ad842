// Output straight to a PulseAudio server: one server stream per engine
// stream, each with a large buffer that the server mixes and plays on its
// own, so that the engine wakes about once a second instead of for every
// short device period. Pause and stop act at once all the same: they cork
// the server stream, or replace it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/sound_libraries.h"

namespace ombrix::audio {

class PulseOutput {
 public:
  // How much each server stream holds, asked for half of it at a time.
  static constexpr std::chrono::seconds kServerBuffer{4};

  // Null when no server answers (or, with `device` >= 0, it has no such
  // sink); `*reachable` tells the two apart, so that only a missing server
  // falls back to another output.
  static std::unique_ptr<PulseOutput> Connect(int device, int rate, bool* reachable);
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  const PulseLibrary& pa() const { return *pa_; }
  int rate() const { return rate_; }
  void Lock() { pa_->pa_threaded_mainloop_lock(loop_); }
  void Unlock() { pa_->pa_threaded_mainloop_unlock(loop_); }

  // Everything below needs the lock.

  // A new server stream, corked, in the engine's format (16-bit stereo at
  // the rate), ready for writing; null when the server refuses it.
  pa_stream* OpenStream();
  void CloseStream(pa_stream* stream);
  // Runs an operation to its end; false when it failed or the server went.
  bool Wait(pa_operation* operation);
  // Sends the request; false when it could not be sent.
  bool Cork(pa_stream* stream, bool cork);
  // Device frames the server has played from `stream` (0 before it starts).
  bool PlayedFrames(pa_stream* stream, std::uint64_t* frames);

  static void Signal(pa_stream*, int, void* self);

 private:
  explicit PulseOutput(const PulseLibrary* pa) : pa_(pa) {}

  const PulseLibrary* pa_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string sink_;  // empty: the server's default
  int rate_ = 0;
};

// Holds the output's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(PulseOutput& output) : output_(output) { output_.Lock(); }
  ~PulseLock() { output_.Unlock(); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseOutput& output_;
};

}  // namespace ombrix::audio
