#include "engines/speech/resampler.h"

#include <soxr.h>

namespace ombrix::msc {

Resampler::Resampler(int fromRate, int toRate) : ratio_(double(toRate) / fromRate) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  // Medium quality: far beyond what speech at these rates needs, at a good
  // part less work than the default.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t error = nullptr;
  handle_ = soxr_create(fromRate, toRate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) handle_ = nullptr;
}

Resampler::~Resampler() {
  if (handle_ != nullptr) soxr_delete(handle_);
}

void Resampler::Clear() {
  if (handle_ != nullptr) soxr_clear(handle_);
}

bool Resampler::Process(const std::int16_t* in, std::size_t count, bool last, std::string& out) {
  if (handle_ == nullptr) return false;
  std::size_t used = out.size();
  out.resize(used + 2 * (static_cast<std::size_t>(double(count) * ratio_) + 1024));
  for (;;) {
    if (out.size() - used < 2048) out.resize(out.size() * 2);
    const bool input = count > 0;
    if (!input && !last) break;
    std::size_t taken = 0;
    std::size_t made = 0;
    // No input with `last`: soxr drains what it holds back.
    if (soxr_process(handle_, input ? in : nullptr, count, input ? &taken : nullptr,
                     reinterpret_cast<std::int16_t*>(out.data() + used), (out.size() - used) / 2,
                     &made) != nullptr) {
      out.resize(used);
      return false;
    }
    in += taken;
    count -= taken;
    used += 2 * made;
    if (made == 0 && (!input || taken == 0)) break;  // drained, or nothing more to do
  }
  out.resize(used);
  return true;
}

}  // namespace ombrix::msc
