#include "engines/audio/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ombrix::audio {

std::shared_ptr<Stream> Stream::Create(const Source& source, int deviceRate, PulseOutput* pulse,
                                       std::string* error) {
  std::shared_ptr<Stream> stream(new Stream(deviceRate, pulse));
  std::string why;
  stream->decoder_ = Decoder::Open(source, deviceRate, &stream->abort_, &why);
  if (!stream->decoder_) {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  }
  stream->blockAlign_ = std::int64_t{2} * stream->decoder_->sourceChannels();
  {
    // Have audio queued before anyone can press play.
    std::lock_guard decoding(stream->decoderMutex_);
    Chunk chunk;
    const bool produced = stream->decoder_->Next(&chunk);
    stream->TakeChunk(std::move(chunk), produced);
  }
  stream->reader_ = std::thread([raw = stream.get()] { raw->Run(); });
  return stream;
}

// Between half a second and a second and a half ahead: rides out network
// stalls, and the reader wakes about once a second while playing. A server
// stream asks for two seconds at a time, so the reader keeps more in hand:
// two to six seconds, and it wakes every four.
Stream::Stream(int deviceRate, PulseOutput* pulse)
    : lowWater_(static_cast<std::size_t>(deviceRate) / 2 * (pulse ? 4 : 1)),
      highWater_(static_cast<std::size_t>(deviceRate) * 3 / 2 * (pulse ? 4 : 1)),
      pulse_(pulse) {}

Stream::~Stream() { Shutdown(); }

void Stream::Shutdown() {
  if (pulse_ != nullptr) {
    // No server callback may reach this stream once it is gone.
    PulseLock lock(*pulse_);
    CloseServerLocked();
  }
  abort_.store(true);
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void Stream::TakeChunk(Chunk&& chunk, bool produced) {
  std::lock_guard lock(mutex_);
  if (!produced) {
    ended_ = true;
    return;
  }
  buffered_ += chunk.deviceFrames();
  chunks_.push_back(std::move(chunk));
}

void Stream::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || (!ended_ && buffered_ < lowWater_); });
      if (quit_) return;
    }
    for (;;) {
      {
        // The decoder lock is let go between chunks so that a seek never
        // waits for a whole refill.
        std::lock_guard decoding(decoderMutex_);
        {
          std::lock_guard lock(mutex_);
          if (quit_) return;
          if (ended_ || buffered_ >= highWater_) break;
        }
        Chunk chunk;
        const bool produced = decoder_->Next(&chunk);
        TakeChunk(std::move(chunk), produced);
      }
      bool hungry = false;
      {
        std::lock_guard lock(mutex_);
        hungry = hungry_;
      }
      // The server ran dry waiting for us, and asks for nothing more until
      // it is given something.
      if (hungry && pulse_ != nullptr) {
        PulseLock lock(*pulse_);
        FillServerLocked();
      }
    }
  }
}

bool Stream::MoveTo(std::int64_t frame) {
  if (!decoder_->Seek(frame)) return false;
  bool playing = false;
  {
    std::lock_guard lock(mutex_);
    // Until the old server stream is closed below, its write requests must
    // not take the new position's first frames: they would go with it.
    moving_ = pulse_ != nullptr;
    chunks_.clear();
    frontOffset_ = 0;
    buffered_ = 0;
    ended_ = false;
    finished_ = false;
    position_ = frame;
    playing = state_ == State::Playing;
  }
  // Decode the first chunk here so that a playing stream goes on at once.
  Chunk chunk;
  const bool produced = decoder_->Next(&chunk);
  TakeChunk(std::move(chunk), produced);
  wake_.notify_all();
  if (pulse_ != nullptr) {
    // What the server still holds belongs to the old position.
    PulseLock lock(*pulse_);
    CloseServerLocked();
    {
      std::lock_guard state(mutex_);
      moving_ = false;
    }
    if (playing && OpenServerLocked()) pulse_->Cork(server_, false);
  }
  return true;
}

bool Stream::Play(bool restart) {
  if (restart) {
    std::lock_guard decoding(decoderMutex_);
    bool atStart;
    {
      std::lock_guard lock(mutex_);
      // Unplayed since creation or the last move to 0: the queue already
      // begins at the beginning, and an unseekable source still plays.
      atStart = position_ == 0 && frontOffset_ == 0 && !finished_ &&
                (chunks_.empty() ? !ended_ : chunks_.front().sourceStart == 0);
    }
    if (!atStart && !MoveTo(0)) return false;
  } else {
    std::lock_guard lock(mutex_);
    if (state_ == State::Playing) return true;
    if (ended_ && chunks_.empty() && (pulse_ == nullptr || finished_ || server_ == nullptr))
      return false;  // nothing left to play
  }
  if (pulse_ != nullptr) {
    PulseLock lock(*pulse_);
    if (server_ == nullptr && !OpenServerLocked()) return false;
    {
      std::lock_guard state(mutex_);
      state_ = State::Playing;
    }
    pulse_->Cork(server_, false);
    std::lock_guard state(mutex_);
    if (draining_) askAfter_ = DrainAnswerDue();  // the wait starts again
    return true;
  }
  std::lock_guard lock(mutex_);
  state_ = State::Playing;
  return true;
}

bool Stream::Pause() {
  if (pulse_ != nullptr) {
    PulseLock lock(*pulse_);
    {
      std::lock_guard state(mutex_);
      if (state_ == State::Stopped) return false;
      state_ = State::Paused;
    }
    if (server_ != nullptr) pulse_->Cork(server_, true);
    return true;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::Stopped) return false;
  state_ = State::Paused;
  return true;
}

// Stopping keeps the place, as pausing does; only the state differs.
bool Stream::Stop() {
  if (pulse_ != nullptr) {
    PulseLock lock(*pulse_);
    {
      std::lock_guard state(mutex_);
      state_ = State::Stopped;
    }
    if (server_ != nullptr) pulse_->Cork(server_, true);
    return true;
  }
  std::lock_guard lock(mutex_);
  state_ = State::Stopped;
  return true;
}

std::uint64_t Stream::Position() const {
  if (pulse_ != nullptr) {
    auto* self = const_cast<Stream*>(this);
    PulseLock lock(*pulse_);
    return static_cast<std::uint64_t>(self->PlayedSourceFrameLocked() * blockAlign_);
  }
  std::lock_guard lock(mutex_);
  return static_cast<std::uint64_t>(position_ * blockAlign_);
}

bool Stream::SetPosition(std::uint64_t bytes) {
  const auto frame = static_cast<std::int64_t>(bytes / static_cast<std::uint64_t>(blockAlign_));
  std::lock_guard decoding(decoderMutex_);
  const std::int64_t total = decoder_->totalFrames();
  if (total >= 0 && frame > total) return false;
  {
    std::lock_guard lock(mutex_);
    const bool untouched = pulse_ == nullptr || (server_ == nullptr && !finished_);
    if (untouched && frame == position_ &&
        (chunks_.empty() || frontOffset_ > 0 || chunks_.front().sourceStart == position_)) {
      return true;  // already there
    }
  }
  return MoveTo(frame);
}

std::uint32_t Stream::Activity() const {
  if (pulse_ != nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Playing || !ended_ || !chunks_.empty() || finished_ ||
          std::chrono::steady_clock::now() < askAfter_) {
        return ActivityLocked();
      }
    }
    // Everything is written, and the drain's answer is overdue: playing
    // until the server has played it all. Asking the server outright means
    // that no answer lost on the way can keep a stream playing for ever.
    auto* self = const_cast<Stream*>(this);
    PulseLock lock(*pulse_);
    std::uint64_t played = 0;
    const bool known = server_ != nullptr && pulse_->PlayedFrames(server_, &played);
    std::lock_guard state(mutex_);
    if (!known || played >= serverFrames_) {
      self->finished_ = true;
      if (ended_ && chunks_.empty() && state_ == State::Playing) self->state_ = State::Stopped;
    }
    return ActivityLocked();
  }
  std::lock_guard lock(mutex_);
  return ActivityLocked();
}

std::uint32_t Stream::ActivityLocked() const {
  switch (state_) {
    case State::Stopped:
      return OMBRIX_BASS_STOPPED;
    case State::Paused:
      return OMBRIX_BASS_PAUSED;
    case State::Playing:
      break;
  }
  if (!chunks_.empty()) return OMBRIX_BASS_PLAYING;
  if (pulse_ != nullptr && ended_ && !finished_)
    return OMBRIX_BASS_PLAYING;  // the server plays the rest
  return ended_ ? OMBRIX_BASS_STOPPED : OMBRIX_BASS_WAITING;
}

std::size_t Stream::TakeFrames(std::int16_t* out, std::size_t frames) {
  const bool wasAboveLow = buffered_ >= lowWater_;
  std::size_t done = 0;
  // Empty chunks (a resampler still filling up) go without taking a frame.
  while (!chunks_.empty() && (done < frames || chunks_.front().deviceFrames() == frontOffset_)) {
    Chunk& chunk = chunks_.front();
    const std::size_t count = std::min(chunk.deviceFrames() - frontOffset_, frames - done);
    if (count > 0) {
      std::memcpy(out + done * 2, chunk.samples.data() + frontOffset_ * 2,
                  count * 2 * sizeof(std::int16_t));
    }
    if (pulse_ != nullptr) {
      // Source frames are spread evenly over the chunk's device frames.
      const auto all = static_cast<std::int64_t>(chunk.deviceFrames());
      const auto from = static_cast<std::int64_t>(frontOffset_);
      const auto to = from + static_cast<std::int64_t>(count);
      Segment segment;
      segment.deviceStart = serverFrames_;
      segment.deviceFrames = count;
      segment.sourceStart = chunk.sourceStart + chunk.sourceFrames * from / all;
      segment.sourceFrames = chunk.sourceFrames * to / all - chunk.sourceFrames * from / all;
      segments_.push_back(segment);
      serverFrames_ += count;
    }
    done += count;
    frontOffset_ += count;
    buffered_ -= count;
    if (frontOffset_ == chunk.deviceFrames()) {
      position_ = chunk.sourceStart + chunk.sourceFrames;
      chunks_.pop_front();
      frontOffset_ = 0;
    } else {
      position_ = chunk.sourceStart + chunk.sourceFrames * static_cast<std::int64_t>(frontOffset_) /
                                          static_cast<std::int64_t>(chunk.deviceFrames());
    }
  }
  // The reader is woken once the caller lets go of the queue, so that it
  // does not wait for the lock the rest of a server write.
  if (wasAboveLow && buffered_ < lowWater_) wakeReader_ = true;
  return done;
}

void Stream::MixInto(std::int32_t* mix, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Playing) return;
  std::int16_t piece[1024 * 2];
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t got = TakeFrames(piece, std::min<std::size_t>(frames - done, 1024));
    if (got == 0) break;
    std::int32_t* to = mix + done * 2;
    for (std::size_t i = 0; i < got * 2; ++i) to[i] += piece[i];
    done += got;
  }
  if (chunks_.empty() && ended_) state_ = State::Stopped;  // played to the end
  if (std::exchange(wakeReader_, false)) wake_.notify_one();
}

// ------------------------------------------------------------ server output

// When a drain's answer is overdue: the server holds at most its buffer,
// and its device may lag behind by about as much again.
std::chrono::steady_clock::time_point Stream::DrainAnswerDue() {
  return std::chrono::steady_clock::now() + 2 * PulseOutput::kServerBuffer;
}

bool Stream::OpenServerLocked() {
  server_ = pulse_->OpenStream();
  if (server_ == nullptr) return false;
  {
    std::lock_guard lock(mutex_);
    serverFrames_ = 0;
    segments_.clear();
    hungry_ = false;
    finished_ = false;
  }
  draining_ = false;
  pulse_->pa().pa_stream_set_write_callback(server_, &Stream::OnServerWritable, this);
  FillServerLocked();
  return true;
}

void Stream::CloseServerLocked() {
  if (server_ == nullptr) return;
  if (drain_ != nullptr) {
    // Deleting the server stream does not end the drain: its answer (a
    // failure) still comes, on the server's thread, and may find this stream
    // freed. Cancelled, the operation calls nothing more.
    pulse_->pa().pa_operation_cancel(drain_);
    pulse_->pa().pa_operation_unref(drain_);
    drain_ = nullptr;
  }
  pulse_->CloseStream(server_);
  server_ = nullptr;
  draining_ = false;
  std::lock_guard lock(mutex_);
  segments_.clear();
  serverFrames_ = 0;
  hungry_ = false;
}

void Stream::FillServerLocked() {
  if (server_ == nullptr) return;
  const PulseLibrary& pa = pulse_->pa();
  bool drain = false;
  for (;;) {
    std::size_t room = pa.pa_stream_writable_size(server_);
    if (room == static_cast<std::size_t>(-1)) break;
    room -= room % 4;
    std::lock_guard lock(mutex_);
    if (moving_) break;  // the stream is about to be replaced
    if (chunks_.empty()) {
      hungry_ = !ended_;
      drain = ended_ && !draining_;
      break;
    }
    if (room == 0) {
      hungry_ = false;
      break;
    }
    void* buffer = nullptr;
    std::size_t size = std::min<std::size_t>(room, buffered_ * 4);
    if (pa.pa_stream_begin_write(server_, &buffer, &size) < 0 || buffer == nullptr) break;
    size -= size % 4;
    const std::size_t frames = TakeFrames(static_cast<std::int16_t*>(buffer), size / 4);
    if (frames == 0) {
      // Less room than one frame: the next request brings more.
      pa.pa_stream_cancel_write(server_);
      break;
    }
    if (pa.pa_stream_write(server_, buffer, frames * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
  }
  bool wakeReader = false;
  {
    std::lock_guard lock(mutex_);
    wakeReader = std::exchange(wakeReader_, false);
    if (drain) askAfter_ = DrainAnswerDue();
  }
  if (wakeReader) wake_.notify_one();
  if (drain) {
    // Everything is written: the server says when it has been played.
    draining_ = true;
    drain_ = pa.pa_stream_drain(server_, &Stream::OnServerDrained, this);
  }
}

void Stream::OnServerWritable(pa_stream*, std::size_t, void* self) {
  static_cast<Stream*>(self)->FillServerLocked();
}

void Stream::OnServerDrained(pa_stream*, int success, void* self) {
  auto* stream = static_cast<Stream*>(self);
  if (stream->drain_ != nullptr) {
    stream->pulse_->pa().pa_operation_unref(stream->drain_);
    stream->drain_ = nullptr;
  }
  std::lock_guard lock(stream->mutex_);
  if (success == 0) {
    stream->askAfter_ = {};  // cut off: the next poll asks the server
    return;
  }
  stream->finished_ = true;
  if (stream->chunks_.empty() && stream->ended_) stream->state_ = State::Stopped;
}

std::int64_t Stream::PlayedSourceFrameLocked() {
  std::uint64_t played = 0;
  const bool known = server_ != nullptr && pulse_->PlayedFrames(server_, &played);
  std::lock_guard lock(mutex_);
  if (finished_ || !known || segments_.empty()) return position_;
  // Segments wholly played are of no further use.
  while (segments_.size() > 1 &&
         segments_.front().deviceStart + segments_.front().deviceFrames <= played) {
    segments_.pop_front();
  }
  const Segment& s = segments_.front();
  if (played <= s.deviceStart) return s.sourceStart;
  const std::uint64_t into = std::min(played - s.deviceStart, s.deviceFrames);
  return s.sourceStart + s.sourceFrames * static_cast<std::int64_t>(into) /
                             static_cast<std::int64_t>(std::max<std::uint64_t>(s.deviceFrames, 1));
}

}  // namespace ombrix::audio
