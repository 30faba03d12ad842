// One playback stream: a reader thread that decodes ahead into a small queue
// of device frames, and the state that the API calls and the mixer share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "decoder.h"

namespace ombrix::audio {

class Stream {
 public:
  // Null when the source holds nothing playable.
  static std::shared_ptr<Stream> Create(const Source& source, int deviceRate);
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

  explicit Stream(int deviceRate);
  void Run();
  // Both need decoderMutex_ held.
  bool MoveTo(std::int64_t frame);
  void TakeChunk(Chunk&& chunk, bool produced);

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
  std::int64_t position_ = 0;  // source frames played

  std::thread reader_;
};

}  // namespace ombrix::audio
