#include "stream.h"

#include <algorithm>

namespace ombrix::audio {

std::shared_ptr<Stream> Stream::Create(const Source& source, int deviceRate) {
  std::shared_ptr<Stream> stream(new Stream(deviceRate));
  std::string error;
  stream->decoder_ = Decoder::Open(source, deviceRate, &stream->abort_, &error);
  if (!stream->decoder_) return nullptr;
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
// stalls, and the reader wakes about once a second while playing.
Stream::Stream(int deviceRate)
    : lowWater_(static_cast<std::size_t>(deviceRate) / 2),
      highWater_(static_cast<std::size_t>(deviceRate) * 3 / 2) {}

Stream::~Stream() { Shutdown(); }

void Stream::Shutdown() {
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
  }
}

bool Stream::MoveTo(std::int64_t frame) {
  if (!decoder_->Seek(frame)) return false;
  {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    frontOffset_ = 0;
    buffered_ = 0;
    ended_ = false;
    position_ = frame;
  }
  // Decode the first chunk here so that a playing stream goes on at once.
  Chunk chunk;
  const bool produced = decoder_->Next(&chunk);
  TakeChunk(std::move(chunk), produced);
  wake_.notify_all();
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
      atStart = position_ == 0 && frontOffset_ == 0 &&
                (chunks_.empty() ? !ended_ : chunks_.front().sourceStart == 0);
    }
    if (!atStart && !MoveTo(0)) return false;
    std::lock_guard lock(mutex_);
    state_ = State::Playing;
    return true;
  }
  std::lock_guard lock(mutex_);
  if (state_ == State::Playing) return true;
  if (ended_ && chunks_.empty()) return false;  // nothing left to play
  state_ = State::Playing;
  return true;
}

bool Stream::Pause() {
  std::lock_guard lock(mutex_);
  if (state_ == State::Stopped) return false;
  state_ = State::Paused;
  return true;
}

bool Stream::Stop() {
  std::lock_guard lock(mutex_);
  state_ = State::Stopped;
  return true;
}

std::uint64_t Stream::Position() const {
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
    if (frame == position_ &&
        (chunks_.empty() || frontOffset_ > 0 || chunks_.front().sourceStart == position_)) {
      return true;  // already there
    }
  }
  return MoveTo(frame);
}

std::uint32_t Stream::Activity() const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Stopped:
      return OMBRIX_BASS_STOPPED;
    case State::Paused:
      return OMBRIX_BASS_PAUSED;
    case State::Playing:
      break;
  }
  if (!chunks_.empty()) return OMBRIX_BASS_PLAYING;
  return ended_ ? OMBRIX_BASS_STOPPED : OMBRIX_BASS_WAITING;
}

void Stream::MixInto(std::int32_t* mix, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (state_ != State::Playing) return;
  const bool wasAboveLow = buffered_ >= lowWater_;
  std::size_t done = 0;
  while (done < frames && !chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    const std::size_t count = std::min(chunk.deviceFrames() - frontOffset_, frames - done);
    const std::int16_t* from = chunk.samples.data() + frontOffset_ * 2;
    std::int32_t* to = mix + done * 2;
    for (std::size_t i = 0; i < count * 2; ++i) to[i] += from[i];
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
  if (chunks_.empty() && ended_) state_ = State::Stopped;  // played to the end
  if (wasAboveLow && buffered_ < lowWater_) wake_.notify_one();
}

}  // namespace ombrix::audio
