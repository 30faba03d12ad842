// One playback stream: a reader thread that decodes ahead into a small queue
// of device frames, and the state that the API calls and the output share.
// The output is either the engine's own mixer on an SDL2 device, or a
// stream of its own on a PulseAudio server (pulse_output.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engines/audio/decoder.h"
#include "engines/audio/pulse_output.h"

namespace ombrix::audio {

class Stream {
 public:
  // Null when the source holds nothing playable. With `pulse` the stream
  // plays on a server stream of its own, otherwise through MixInto.
  // Null on failure, with the reason in `error` when given.
  static std::shared_ptr<Stream> Create(const Source& source, int deviceRate,
                                        PulseOutput* pulse = nullptr, std::string* error = nullptr);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Ends the reader (interrupting a blocked read) and waits for it.
  void Shutdown();

  bool Play(bool restart);
  bool Pause();
  bool Stop();
  std::uint64_t Position() const;  // bytes of decoded output
  bool SetPosition(std::uint64_t bytes);
  std::uint32_t Activity() const;

  // Mixer side (audio thread): adds this stream's next `frames` stereo
  // frames into `mix` when it is playing.
  void MixInto(std::int32_t* mix, std::size_t frames);

 private:
  enum class State { Stopped, Playing, Paused };

  explicit Stream(int deviceRate, PulseOutput* pulse);
  void Run();
  // Both need decoderMutex_ held.
  bool MoveTo(std::int64_t frame);
  void TakeChunk(Chunk&& chunk, bool produced);
  // Copies up to `frames` queued device frames to `out` (mutex_ held).
  std::size_t TakeFrames(std::int16_t* out, std::size_t frames);
  std::uint32_t ActivityLocked() const;  // mutex_ held

  // The server side; each needs the output's lock (and not mutex_).
  bool OpenServerLocked();  // a new server stream, filled, corked
  void CloseServerLocked();
  void FillServerLocked();  // writes what the server has room for
  std::int64_t PlayedSourceFrameLocked();
  static std::chrono::steady_clock::time_point DrainAnswerDue();
  static void OnServerWritable(pa_stream* server, std::size_t bytes, void* self);
  static void OnServerDrained(pa_stream* server, int success, void* self);

  // What one write to the server stream holds: to tell which source frame
  // the server is playing.
  struct Segment {
    std::uint64_t deviceStart = 0;  // device frames into the server stream
    std::uint64_t deviceFrames = 0;
    std::int64_t sourceStart = 0;
    std::int64_t sourceFrames = 0;
  };

  std::atomic<bool> abort_{false};
  std::unique_ptr<Decoder> decoder_;
  std::size_t lowWater_;   // the reader wakes below this many device frames
  std::size_t highWater_;  // and decodes up to this many
  std::int64_t blockAlign_ = 0;

  // Held while the decoder is used (reader, seeks); taken before mutex_.
  std::mutex decoderMutex_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::Stopped;
  std::deque<Chunk> chunks_;
  std::size_t frontOffset_ = 0;  // device frames of chunks_.front() already played
  std::size_t buffered_ = 0;     // device frames queued
  bool ended_ = false;           // the decoder has nothing more
  bool quit_ = false;
  bool wakeReader_ = false;    // the queue fell below lowWater_
  std::int64_t position_ = 0;  // source frames played (server output: taken)

  // Server output only. server_, draining_ and drain_ need the output's
  // lock; the rest needs mutex_.
  PulseOutput* const pulse_;
  pa_stream* server_ = nullptr;
  bool draining_ = false;
  // The drain asked of server_, until its answer comes: its callback holds
  // this stream, so closing the server stream cancels it first.
  pa_operation* drain_ = nullptr;
  bool hungry_ = false;    // the server asked for more than was queued
  bool moving_ = false;    // a move is replacing the server stream: write nothing
  bool finished_ = false;  // the server has played everything
  // Until then the drain's answer is awaited without asking the server
  // where it is (one roundtrip for each poll otherwise).
  std::chrono::steady_clock::time_point askAfter_{};
  std::uint64_t serverFrames_ = 0;  // device frames written to server_
  std::deque<Segment> segments_;    // what server_ may still be playing

  std::thread reader_;
};

}  // namespace ombrix::audio
