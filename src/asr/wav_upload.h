// What the speech-to-text window does with an uploaded WAV file before it is
// recognised: its layout is read from the header, and its samples, whatever
// their rate, channels and sample format, become the 16-bit mono PCM at the
// rate the recognition session is told. Uploading a file's bytes as they are
// would make any other layout heard as noise.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace ombrix {

// The layout of a WAV file's samples.
struct WavLayout {
  int formatTag = 0;  // 1 PCM, 3 IEEE float; the tag of the sub-format for an extensible header
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int blockAlign = 0;
  std::uint64_t dataOffset = 0;  // where the samples start in the file
  std::uint64_t dataBytes = 0;   // whole frames only, never past the end of the file

  std::uint64_t Frames() const { return blockAlign > 0 ? dataBytes / blockAlign : 0; }
};

enum class WavProblem {
  None,
  NotWav,        // not a RIFF/WAVE file, or its format chunk is missing or damaged
  NotPcm,        // compressed samples (ADPCM, G.711, MP3, ...): formatTag says which
  Channels,      // more than two channels
  SampleFormat,  // a PCM or float sample size that is not 8/16/24/32 or 32/64 bits
  Rate,          // no usable sample rate
  NoSamples,     // no data chunk, or an empty one
};

// Reads the layout from `file` (positioned anywhere; `fileSize` bytes long).
WavProblem ReadWavLayout(std::istream& file, std::uint64_t fileSize, WavLayout& layout);

// How many bytes the file's audio takes as a 16 kHz 16-bit mono WAV file with
// the 44-byte header: the size the length rules of the upload are read from,
// so that they mean the same seconds for every layout.
std::uint64_t SpeechWavBytes(const WavLayout& layout);

// Reads the samples of `file` and appends them to `pcm` as 16-bit mono at
// `rate` Hz (two channels are mixed). False when the resampler cannot be
// loaded or fails.
bool ConvertWavSamples(std::istream& file, const WavLayout& layout, int rate, std::string& pcm);

// A name for a compressed format tag ("MP3", "A-law", ...), or "" when there
// is no common one.
std::string WavFormatName(int formatTag);

}  // namespace ombrix
