// The file side of a microphone capture: samples arrive in pieces of any
// size on the audio thread and are gathered into two 64 KiB blocks that take
// turns, as a device's two buffers do. Each block is appended to the file as
// soon as it is full, on the audio thread: writing to the page cache takes
// far less than the server holds for us, and a thread of its own would wake
// for every block. When the capture ends the number of sample bytes in the
// file goes over its first four bytes (32-bit little-endian).
//
// A file takes at most a set number of sample bytes (never more than its
// 32-bit count can say): what comes after that is left out, and the writer
// says it is full, so that its user can end the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

inline constexpr std::size_t kCaptureBlockBytes = 65536;
// The most sample bytes the count over the first four bytes can say.
inline constexpr std::uint64_t kCaptureCountLimit = 0xFFFFFFFFu;

class CaptureFileWriter {
 public:
  // Deletes whatever is at `pathUtf8` and creates the file empty, to take
  // at most `maxBytes` sample bytes (kCaptureCountLimit at the most). Null
  // when the file cannot be created (`error` says why).
  static std::unique_ptr<CaptureFileWriter> Create(const std::string& pathUtf8,
                                                   std::string* error = nullptr,
                                                   std::uint64_t maxBytes = kCaptureCountLimit);
  ~CaptureFileWriter();  // finishes the file when Finish() was not called
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Takes `size` sample bytes (audio thread); a block that fills goes to the
  // file, and the other block takes the samples that follow. Bytes beyond
  // the writer's limit are dropped.
  void Append(const void* data, std::size_t size);

  // True once the limit is reached: nothing more will be taken.
  bool Full() const;

  // Appends the partly filled block, writes the byte count over the first
  // four bytes and closes the file. Call it once no Append can still come.
  // Gives the count: the sample bytes that really reached the file. Later
  // calls give the same count.
  std::uint32_t Finish();

  // What the block being filled looks like, for the capture's header record.
  struct BlockState {
    int number = 0;            // 1, 2 alternately; -1 once finished
    std::uint32_t filled = 0;  // bytes in it so far
  };
  BlockState CurrentBlock() const;

 private:
  CaptureFileWriter(int fd, std::uint64_t maxBytes);

  int fd_ = -1;
  // Guards what CurrentBlock reads; the block being written is not among it.
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> blocks_[2];
  int current_ = 0;       // index into blocks_
  std::size_t used_ = 0;  // bytes in the current block
  bool finished_ = false;
  std::uint64_t limit_ = 0;    // sample bytes the file may take
  std::uint64_t taken_ = 0;    // sample bytes taken so far
  std::uint32_t written_ = 0;  // within the count's range: limit_ sees to it
};

}  // namespace ombrix
