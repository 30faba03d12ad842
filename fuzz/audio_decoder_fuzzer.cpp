// The audio engine's decoder on memory input, as BASS_StreamCreateFile with
// inMemory reads it: whatever the bytes claim, opening either fails with a
// reason or gives a layout some device can play, and every chunk holds whole
// stereo frames, moving forward through the source.
#include <atomic>
#include <cstring>
#include <string>

#include "engines/audio/decoder.h"
#include "fuzz_kit.h"

namespace {

using ombrix::audio::Chunk;
using ombrix::audio::Decoder;
using ombrix::audio::Source;

// Enough output to go through the decoding path many times over; a few
// bytes of some codecs stand for hours of samples.
constexpr std::int64_t kMostFrames = 1 << 20;

void ReadOn(Decoder& decoder, int deviceRate) {
  std::int64_t frames = 0;
  std::int64_t lastSourceEnd = -1;
  Chunk chunk;
  while (frames < kMostFrames && decoder.Next(&chunk)) {
    FUZZ_CHECK(chunk.deviceFrames() > 0);
    FUZZ_CHECK(chunk.samples.size() % 2 == 0);
    FUZZ_CHECK(chunk.sourceFrames >= 0);
    // Only the resampler's flush (no source frames) may stand still.
    if (chunk.sourceFrames > 0) {
      FUZZ_CHECK(chunk.sourceStart >= 0);
      if (lastSourceEnd >= 0) FUZZ_CHECK(chunk.sourceStart >= lastSourceEnd);
      lastSourceEnd = chunk.sourceStart + chunk.sourceFrames;
      // Device frames follow the source frames at the ratio of the rates.
      const double expected =
          static_cast<double>(chunk.sourceFrames) * deviceRate / decoder.sourceRate();
      FUZZ_CHECK(static_cast<double>(chunk.deviceFrames()) <= expected * 2 + 4096);
    }
    frames += static_cast<std::int64_t>(chunk.deviceFrames());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kDeviceRates[] = {44100, 48000, 16000, 8000};
  const int deviceRate = kDeviceRates[data[0] & 3];
  const bool seek = data[0] & 4;
  // A stream may start further into the caller's memory.
  const std::uint64_t offset = data[0] >> 3 & 3;

  Source source;
  source.kind = Source::Kind::Memory;
  source.bytes = data + 1;
  source.length = size - 1;
  source.offset = offset;
  std::atomic<bool> abort{false};
  std::string error;
  std::unique_ptr<Decoder> decoder = Decoder::Open(source, deviceRate, &abort, &error);
  if (!decoder) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(decoder->sourceRate() > 0 && decoder->sourceRate() <= 384000);
  FUZZ_CHECK(decoder->sourceChannels() > 0 && decoder->sourceChannels() <= 8);
  FUZZ_CHECK(decoder->totalFrames() >= -1);
  ReadOn(*decoder, deviceRate);
  if (seek) {
    // Back to the start, and somewhere into the middle, as the player moves.
    if (decoder->Seek(0)) ReadOn(*decoder, deviceRate);
    const std::int64_t middle = decoder->totalFrames() > 0 ? decoder->totalFrames() / 2 : 1000;
    if (decoder->Seek(middle)) ReadOn(*decoder, deviceRate);
  }
  return 0;
}
