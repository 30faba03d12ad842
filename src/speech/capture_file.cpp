/*
 * Append copies samples into the current 64 KiB block under the mutex and queues each full block,
 * and the writer's thread takes blocks in order, writes them without holding the lock and returns
 * them to the free list. Finish queues the partial block, lets the thread drain and joins it, then
 * writes the byte total over the first four bytes and closes the file. Blocks 1 and 2 start as
 * current and spare; more are allocated only while the disk lags.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrix {

namespace {

// Writes all of `size` bytes at the file position; the bytes that made it.
std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    // An interrupted write is retried; any other error or a zero-byte write stops the loop, and
    // the return value says how much got through.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::unique_ptr<CaptureFileWriter> CaptureFileWriter::Create(const std::string& pathUtf8,
                                                             std::string* error) {
  // A capture always starts from nothing: an older recording at the same
  // place must not leave its tail behind a shorter new one.
  if (::unlink(pathUtf8.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = std::strerror(errno);
  }
  const int fd = ::open(pathUtf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<CaptureFileWriter>(new CaptureFileWriter(fd));
}

CaptureFileWriter::CaptureFileWriter(int fd) : fd_(fd) {
  for (int number = 1; number <= 2; ++number) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->number = number;
  }
  // With one block filling and one spare, a full block is swapped out without allocating as long
  // as the disk keeps up.
  current_ = blocks_[0].get();
  free_.push_back(blocks_[1].get());
  thread_ = std::thread([this] { WriteLoop(); });
}

CaptureFileWriter::~CaptureFileWriter() { Finish(); }

CaptureFileWriter::Block* CaptureFileWriter::TakeFreeBlockLocked() {
  if (!free_.empty()) {
    Block* block = free_.back();
    free_.pop_back();
    return block;
  }
  // The disk is behind by more than a block: keep the samples rather than
  // drop them, and give the block back to the pool once it is written.
  blocks_.push_back(std::make_unique<Block>());
  // A new block is numbered by the count of blocks owned, so the first extra one is 3.
  blocks_.back()->number = static_cast<int>(blocks_.size());
  return blocks_.back().get();
}

void CaptureFileWriter::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::lock_guard lock(mutex_);
  // Samples arriving once Finish has begun are dropped.
  if (finishing_ || current_ == nullptr) return;
  while (size > 0) {
    const std::size_t room = kCaptureBlockBytes - current_->used;
    const std::size_t n = size < room ? size : room;
    std::memcpy(current_->bytes.data() + current_->used, bytes, n);
    current_->used += n;
    bytes += n;
    size -= n;
    if (current_->used == kCaptureBlockBytes) {
      full_.push_back(current_);
      current_ = TakeFreeBlockLocked();
      work_.notify_one();
    }
  }
}

void CaptureFileWriter::WriteLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !full_.empty() || finishing_; });
    // The wait ends on finishing only after every full block is written, so the partial block
    // Finish queues still reaches the file.
    if (full_.empty()) return;  // finishing and everything is written
    Block* block = full_.front();
    full_.pop_front();
    lock.unlock();
    const std::size_t done = WriteAll(fd_, block->bytes.data(), block->used);
    lock.lock();
    // Only bytes that reached the file are counted, so a short write lowers the final total.
    written_ += static_cast<std::uint32_t>(done);
    block->used = 0;
    free_.push_back(block);
  }
}

std::uint32_t CaptureFileWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    // A second call gives the same total without touching the closed descriptor.
    if (finished_) return written_;
    if (!finishing_) {
      if (current_ != nullptr && current_->used > 0) full_.push_back(current_);
      current_ = nullptr;
      finishing_ = true;
      work_.notify_one();
    }
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // Little-endian order, e.g. 70000 bytes (0x00011170) is stored as 70 11 01 00.
  const std::uint8_t count[4] = {
      static_cast<std::uint8_t>(written_), static_cast<std::uint8_t>(written_ >> 8),
      static_cast<std::uint8_t>(written_ >> 16), static_cast<std::uint8_t>(written_ >> 24)};
  while (::pwrite(fd_, count, sizeof count, 0) < 0 && errno == EINTR) {
  }
  ::close(fd_);
  fd_ = -1;
  finished_ = true;
  blocks_.clear();
  free_.clear();
  return written_;
}

CaptureFileWriter::BlockState CaptureFileWriter::CurrentBlock() const {
  std::lock_guard lock(mutex_);
  if (finishing_ || current_ == nullptr) return {-1, 0};
  return {current_->number, static_cast<std::uint32_t>(current_->used)};
}

}  // namespace ombrix
