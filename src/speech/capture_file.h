// The file side of a microphone capture: samples arrive in pieces of any
// size on the audio thread, are gathered into 64 KiB blocks and appended to
// the file in order by a thread of the writer's own, so that the audio thread
// never waits for the disk. When the capture ends the number of sample bytes
// in the file goes over its first four bytes (32-bit little-endian).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {

inline constexpr std::size_t kCaptureBlockBytes = 65536;

class CaptureFileWriter {
 public:
  // Deletes whatever is at `pathUtf8`, creates the file empty and starts the
  // writing thread. Null when the file cannot be created (`error` says why).
  static std::unique_ptr<CaptureFileWriter> Create(const std::string& pathUtf8,
                                                   std::string* error = nullptr);
  ~CaptureFileWriter();  // finishes the file when Finish() was not called
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Takes `size` sample bytes (audio thread). Never waits for the file.
  void Append(const void* data, std::size_t size);

  // Hands over the partly filled block, waits until every block is in the
  // file, writes the byte count over the first four bytes and closes the
  // file. Call it once no Append can still come. Gives the count: the sample
  // bytes that really reached the file. Later calls give the same count.
  std::uint32_t Finish();

  // What the block being filled looks like, for the capture's header record.
  struct BlockState {
    int number = 0;              // 1, 2 alternately (3, ... only while the disk lags); -1 once finished
    std::uint32_t filled = 0;    // bytes in it so far
  };
  BlockState CurrentBlock() const;

 private:
  struct Block {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kCaptureBlockBytes);
    std::size_t used = 0;
    int number = 0;
  };

  explicit CaptureFileWriter(int fd);
  void WriteLoop();
  Block* TakeFreeBlockLocked();

  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::vector<std::unique_ptr<Block>> blocks_;  // owns every block
  std::vector<Block*> free_;
  std::deque<Block*> full_;                     // in capture order
  Block* current_ = nullptr;
  bool finishing_ = false;
  bool finished_ = false;
  std::uint32_t written_ = 0;  // wraps like the 32-bit count in the file
  std::thread thread_;
};

}  // namespace ombrix
