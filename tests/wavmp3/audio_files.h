// Test audio files made here and read back here: no other tool decides whether
// an output is real.
#pragma once

#include <QString>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace ombrix::testkit {

// One RIFF chunk: id, little-endian size, payload, pad byte when odd.
std::string Chunk(const std::string& id, const std::string& payload);
// A "fmt " payload of 16 bytes.
std::string FormatPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
// "RIFF" + size + "WAVE" + the chunks.
std::string RiffWave(const std::string& chunks);
// A 16-bit mono PCM sine WAV.
std::string SineWav(double frequency, double seconds, uint32_t rate = 44100);
void WriteFile(const QString& path, const std::string& bytes);

struct WavFile {
  bool ok = false;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // interleaved, 16-bit files only
  double Seconds() const {
    return ok && channels && rate ? double(samples.size()) / channels / rate : 0.0;
  }
};
WavFile ReadWav(const QString& path);

// Walks an MP3 file frame by frame from the first sync to the end, so a file
// that is not frames end to end is refused.
struct Mp3File {
  bool ok = false;
  std::string problem;
  int audioFrames = 0;  // not counting a leading Info/Xing frame
  int channels = 0;
  uint32_t rate = 0;
  int samplesPerFrame = 0;
  double Seconds() const { return rate ? double(audioFrames) * samplesPerFrame / rate : 0.0; }
};
Mp3File ReadMp3(const QString& path);

// The tone's frequency, from the zero crossings of the first channel.
double ToneFrequency(const WavFile& wav);

}  // namespace ombrix::testkit
