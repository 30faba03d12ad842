// Reading converted files back for the converter tests, with FFmpeg used
// directly (not through the component under test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::testkit {

struct DecodedAudio {
  bool ok = false;
  std::string container;  // FFmpeg demuxer name, e.g. "mp3", "asf", "wav"
  std::string codec;      // FFmpeg codec name, e.g. "mp3", "wmav2", "pcm_s16le"
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved, at `rate`
  double Seconds() const {
    return channels && rate ? double(samples.size()) / channels / rate : 0.0;
  }
};

// Decodes the whole first audio stream of the file at `path` (UTF-8).
DecodedAudio DecodeFile(const std::string& path);

}  // namespace ombrix::testkit
