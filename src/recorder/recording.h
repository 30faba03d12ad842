// The recorder's logic without a window: the WAV file of a capture in the
// format it was recorded in, the clock caption and the waveform columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

// The sample format the user picked for a recording.
struct RecordingFormat {
  int channels = 1;  // 1 or 2
  int rate = 16000;  // samples per second
  int bits = 16;     // 8 (unsigned samples) or 16 (signed)
  int BlockAlign() const { return channels * bits / 8; }
  std::uint32_t BytesPerSecond() const {
    return static_cast<std::uint32_t>(rate) * static_cast<std::uint32_t>(BlockAlign());
  }
};

// The 44-byte PCM WAV header that declares `format` and `dataBytes` bytes of samples.
std::string WavHeaderFor(const RecordingFormat& format, std::uint32_t dataBytes);

// A WAV file says its sizes in 32 bits, and the RIFF size counts 36 bytes of
// header besides the samples: this is the most sample data one can hold.
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFFFu - 36;

// The most sample bytes a WAV file of `format` holds: whole frames only.
std::uint64_t MaxWavDataBytes(const RecordingFormat& format);

// How many sample bytes a WAV file takes from a capture file of
// `captureFileBytes` bytes: the count's four bytes and a trailing part of a
// frame are not sound, and a WAV file cannot take more than its sizes say.
std::uint64_t WavDataBytes(std::uint64_t captureFileBytes, const RecordingFormat& format);

// A WAV file of the capture file's samples. The capture file carries its
// byte count over its first four bytes: those are not sound and are left
// out, as is a trailing part of a sample frame.
std::string RecordingWavFromCapture(const std::string& captureFile, const RecordingFormat& format);

// The same, read straight from the capture file at `pathUtf8` into the WAV
// bytes (a long recording is not held twice). A header alone when there is
// no file.
std::string RecordingWavFromCaptureFile(const std::string& pathUtf8, const RecordingFormat& format);

// "0.1 秒": the elapsed time in seconds to two decimals without trailing
// zeros, then " 秒" (GBK).
std::string ClockCaption(std::int64_t elapsedMs);

// The waveform of a canvas `width` × `height`: for each column x (1 to
// width, element x - 1) the half-height of the bar drawn around the axis
// from sample number x (samples[x - 1]); 0 draws nothing. Only samples far
// enough below the axis (at the shipped height, -2080 and lower) draw.
std::vector<int> WaveColumns(const std::vector<std::int16_t>& samples, int width, int height);

}  // namespace ombrix
