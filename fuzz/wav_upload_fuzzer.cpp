// WAV files uploaded for recognition: whatever the header claims, the layout
// stays inside the file, and the samples become 16-bit mono at the asked rate
// in about the number of samples the file holds.
#include <sstream>
#include <string>

#include "asr/wav_upload.h"
#include "fuzz_kit.h"

namespace {

using namespace ombrix;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int rate = data[0] & 1 ? 16000 : 8000;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream file(bytes);
  // Read from a position the caller left anywhere.
  file.seekg(static_cast<std::streamoff>(bytes.size() / 2));

  WavLayout layout;
  const WavProblem problem = ReadWavLayout(file, bytes.size(), layout);
  WavFormatName(layout.formatTag);
  if (problem != WavProblem::None) return 0;

  FUZZ_CHECK(layout.channels == 1 || layout.channels == 2);
  FUZZ_CHECK(layout.rate > 0 && layout.rate <= 384000);
  FUZZ_CHECK(layout.blockAlign == layout.channels * layout.bits / 8);
  FUZZ_CHECK(layout.dataBytes > 0 && layout.dataBytes % layout.blockAlign == 0);
  FUZZ_CHECK(layout.dataOffset <= bytes.size() &&
             layout.dataBytes <= bytes.size() - layout.dataOffset);
  FUZZ_CHECK(SpeechWavBytes(layout) >= 44);

  std::string pcm = "xy";  // appended to, not replaced
  if (!ConvertWavSamples(file, layout, rate, pcm)) return 0;
  FUZZ_CHECK(pcm.compare(0, 2, "xy") == 0);
  FUZZ_CHECK(pcm.size() % 2 == 0);
  // Resampling gives the frames scaled by the rates, give or take the
  // resampler's filter at the two ends. (FFmpeg's resampler gives nothing at
  // all for a few frames raised to a much higher rate: its filter is longer.)
  const double expected = static_cast<double>(layout.Frames()) * rate / layout.rate;
  const double made = static_cast<double>(pcm.size() - 2) / 2;
  FUZZ_CHECK(made <= expected + 64);
  if (layout.Frames() >= 64) FUZZ_CHECK(made + 64 >= expected);
  return 0;
}
