// Streaming conversion of 16-bit mono PCM from one sample rate to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct soxr;  // the resampler's handle

namespace ombrix::msc {

class Resampler {
 public:
  Resampler(int fromRate, int toRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // Appends to `out` (bytes of 16-bit samples) what `count` samples give; with
  // `last` also what the resampler still holds back. False on failure.
  bool Process(const std::int16_t* in, std::size_t count, bool last, std::string& out);
  // Ready for a new signal.
  void Clear();

 private:
  const double ratio_;
  ::soxr* handle_ = nullptr;
};

}  // namespace ombrix::msc
