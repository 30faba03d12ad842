/*
 * Gathers sample bytes into two alternating 64 KiB blocks and writes each full one straight to the
 * descriptor from the calling thread, with a mutex keeping block index, fill level and counts
 * consistent for CurrentBlock, Full and Finish. Create opens the file, Append fills and flushes,
 * and Finish writes the leftover block, patches the count into the first four bytes and closes;
 * the destructor calls Finish, and any Append after it is ignored.
 */
#include "sound/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrix {

namespace {

// Writes all of `size` bytes at the file position; the bytes that made it.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  // A zero or failed write ends the loop, so the result may fall short of `size`; callers count
  // only what it returns.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::unique_ptr<CaptureFileWriter> CaptureFileWriter::Create(const std::string& pathUtf8,
                                                             std::string* error,
                                                             std::uint64_t maxBytes) {
  // A capture always starts from nothing: an older recording at the same
  // place must not leave its tail behind a shorter new one.
  if (::unlink(pathUtf8.c_str()) != 0 && errno != ENOENT) {
    // A failed delete only records its reason; creation is still tried, and O_TRUNC empties a file
    // that could not be deleted.
    if (error) *error = std::strerror(errno);
  }
  // What the microphone heard is the user's alone.
  const int fd = ::open(pathUtf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<CaptureFileWriter>(new CaptureFileWriter(fd, maxBytes));
}

CaptureFileWriter::CaptureFileWriter(int fd, std::uint64_t maxBytes)
    : fd_(fd), limit_(std::min(maxBytes, kCaptureCountLimit)) {
  for (auto& block : blocks_) block.resize(kCaptureBlockBytes);
}

CaptureFileWriter::~CaptureFileWriter() { Finish(); }

void CaptureFileWriter::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::unique_lock lock(mutex_);
  if (finished_) return;
  // taken_ never exceeds limit_, so this cannot underflow; with limit 100000, taken 98000 and size
  // 4000, only 2000 bytes are kept.
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit_ - taken_));
  taken_ += size;
  while (size > 0) {
    std::vector<std::uint8_t>& block = blocks_[current_];
    const std::size_t n = std::min(size, kCaptureBlockBytes - used_);
    std::memcpy(block.data() + used_, bytes, n);
    used_ += n;
    bytes += n;
    size -= n;
    if (used_ == kCaptureBlockBytes) {
      // The switch happens before unlocking, so CurrentBlock already reports the next block while
      // this one is written.
      current_ ^= 1;
      used_ = 0;
      // Only this thread touches the full block until it comes round again.
      lock.unlock();
      const std::size_t done = WriteAll(fd_, block.data(), kCaptureBlockBytes);
      lock.lock();
      // Only bytes that really reached the file are counted.
      written_ += static_cast<std::uint32_t>(done);
    }
  }
}

std::uint32_t CaptureFileWriter::Finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return written_;
  finished_ = true;
  written_ += static_cast<std::uint32_t>(WriteAll(fd_, blocks_[current_].data(), used_));
  const std::uint8_t count[4] = {
      static_cast<std::uint8_t>(written_), static_cast<std::uint8_t>(written_ >> 8),
      static_cast<std::uint8_t>(written_ >> 16), static_cast<std::uint8_t>(written_ >> 24)};
  // Written at offset 0 regardless of the file position, replacing the first four sample bytes;
  // retried only when interrupted.
  while (::pwrite(fd_, count, sizeof count, 0) < 0 && errno == EINTR) {
  }
  ::close(fd_);
  fd_ = -1;
  // Swapping with empty vectors releases the block memory.
  for (auto& block : blocks_) std::vector<std::uint8_t>().swap(block);
  return written_;
}

bool CaptureFileWriter::Full() const {
  std::lock_guard lock(mutex_);
  return taken_ >= limit_;
}

CaptureFileWriter::BlockState CaptureFileWriter::CurrentBlock() const {
  std::lock_guard lock(mutex_);
  if (finished_) return {-1, 0};
  // Block numbers are 1-based for the header record.
  return {current_ + 1, static_cast<std::uint32_t>(used_)};
}

}  // namespace ombrix
