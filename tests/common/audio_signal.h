// Test sounds and their analysis: sine tones, WAV files, files in other
// formats encoded with FFmpeg, and measurements on recorded samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.h"

namespace ombrix::testkit {

struct Tone {
  double frequency;  // Hz
  double seconds;
};

// Interleaved 16-bit samples of the tones one after another, the same on
// every channel, at `amplitude` (a fraction of full scale).
std::vector<std::int16_t> ToneSamples(const std::vector<Tone>& tones, int rate, int channels,
                                      double amplitude = 0.5);

// A PCM WAV file (44-byte header) holding the samples.
std::string WavBytes(const std::vector<std::int16_t>& samples, int rate, int channels);

// The fields of a canonical 44-byte PCM WAV header, read byte by byte.
struct WavFile {
  bool canonical = false;  // "RIFF", "WAVE", "fmt ", "data" at their places
  std::uint32_t riffSize = 0;
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::uint32_t dataSize = 0;
  std::string data;  // what follows the header
  double Seconds() const { return byteRate == 0 ? 0 : double(data.size()) / byteRate; }
};
WavFile ParseWav(const std::string& bytes);

// Encodes the samples with an FFmpeg encoder (`codec`, e.g. "wmav2") into a
// container (`container`, e.g. "asf") at `path`.
bool EncodeAudio(const std::string& path, const std::string& container, const std::string& codec,
                 const std::vector<std::int16_t>& samples, int rate, int channels,
                 std::string* error = nullptr);

// One channel of interleaved samples.
std::vector<std::int16_t> Channel(const std::vector<std::int16_t>& interleaved, int channels,
                                  int index = 0);

// A stretch of samples [begin, end).
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Where the signal is sound: 5 ms windows whose RMS exceeds `threshold`,
// joined across silences shorter than `joinGapSeconds`. The default join
// rides over the short drop-outs a busy machine causes in real-time output,
// while pauses of a third of a second and more still split runs.
std::vector<Run> SoundRuns(const std::vector<std::int16_t>& mono, int rate,
                           double threshold = 1000.0, double joinGapSeconds = 0.15);

// Seconds of sound within `range` (its loud 5 ms windows), drop-outs excluded.
double SoundSeconds(const std::vector<std::int16_t>& mono, Run range, int rate,
                    double threshold = 1000.0);

// Frequency of a pure tone from its zero crossings in [begin, end), counted
// over stretches of sound only (their first and last window left out).
double ZeroCrossingFrequency(const std::vector<std::int16_t>& mono, Run range, int rate,
                             double threshold = 1000.0);

// RMS amplitude of the `frequency` component in [begin, end) (Goertzel),
// in sample units: a full-scale sine at that frequency gives about 23170.
// The median over 50 ms pieces, so that a drop-out does not pull it down.
double ToneLevel(const std::vector<std::int16_t>& mono, Run range, int rate, double frequency);

}  // namespace ombrix::testkit
