// Reading one audio source and turning it into the device's format: signed
// 16-bit interleaved stereo at the device rate. Plain 16-bit PCM WAV already
// at the device rate is read directly; everything else goes through FFmpeg,
// which is loaded at the first source that needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/audio/bass_api.h"

namespace ombrix::audio {

struct Source {
  enum class Kind { File, Memory, Url };
  Kind kind = Kind::File;
  std::string location;                 // UTF-8 path or address
  const std::uint8_t* bytes = nullptr;  // Memory: the caller's bytes
  std::uint64_t offset = 0;             // where the stream starts in the source
  std::uint64_t length = 0;             // File: 0 = to the end; Memory: size of `bytes`
  BassDownloadCallback* callback = nullptr;
  void* user = nullptr;
};

// Leaves the samples that a resize adds unset: the decoder writes every one
// before it is read, and clearing them first costs as much as the copy.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A run of device frames and the source frames they came from, so that the
// mixer can tell how far into the decoded output it has played.
struct Chunk {
  std::int64_t sourceStart = 0;   // first source frame
  std::int64_t sourceFrames = 0;  // source frames covered
  // Interleaved stereo device frames.
  std::vector<std::int16_t, UnsetAllocator<std::int16_t>> samples;
  std::size_t deviceFrames() const { return samples.size() / 2; }
};

// Not thread-safe: its stream serialises every call. Blocking reads stop
// early once `abort` is set.
class Decoder {
 public:
  // Null, with `error` set, when the source cannot be read or holds no audio
  // that decodes. Reads and decodes the first audio to be sure of that.
  static std::unique_ptr<Decoder> Open(const Source& source, int deviceRate,
                                       const std::atomic<bool>* abort, std::string* error);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int sourceRate() const { return sourceRate_; }
  int sourceChannels() const { return sourceChannels_; }
  // Source frames in the whole stream as the container reports it; -1 unknown.
  std::int64_t totalFrames() const { return totalFrames_; }

  // Appends the next chunk; false at the end of the source (or when it
  // cannot be read any further).
  bool Next(Chunk* chunk);

  // Continues from source frame `frame`; false when the source cannot seek.
  bool Seek(std::int64_t frame);

  struct Impl;
  struct Pcm;

 private:
  explicit Decoder(std::unique_ptr<Impl> impl);
  explicit Decoder(std::unique_ptr<Pcm> pcm);
  static std::unique_ptr<Decoder> OpenPcm(const Source& source, int deviceRate);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Pcm> pcm_;
  int sourceRate_ = 0;
  int sourceChannels_ = 0;
  std::int64_t totalFrames_ = -1;
};

}  // namespace ombrix::audio
