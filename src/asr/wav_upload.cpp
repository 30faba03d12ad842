/*
 * Parses a RIFF/WAVE header into a WavLayout, checks it against the sample formats the resampler
 * accepts, and converts the samples to 16-bit mono at a chosen rate through FFmpeg's swresample.
 * ReadWavLayout must run first: ConvertWavSamples relies on its dataOffset, blockAlign, bits and
 * format tag, and SpeechWavBytes relies on its rate. SpeechWavBytes predicts the size of a 16 kHz
 * 16-bit mono WAV holding the same audio. WavFormatName names some compressed formats that
 * ReadWavLayout reports as NotPcm.
 */
#include "asr/wav_upload.h"

#include <algorithm>
#include <cstring>

#include "base/ffmpeg_library.h"

namespace ombrix {

namespace {

// Format tags of the fmt chunk: integer PCM, IEEE float, and the extensible header that names its
// real format further in.
constexpr int kPcm = 1;
constexpr int kFloat = 3;
constexpr int kExtensible = 0xFFFE;
// Far beyond any sound card; a header that declares more is damaged or hostile.
constexpr int kHighestRate = 384000;
// The frames read per block; for 16-bit stereo, 16384 frames are 65536 bytes.
constexpr std::uint64_t kBlockFrames = 16384;

// Little-endian: the bytes 0x44 0xAC 0x00 0x00 give 44100.
std::uint32_t Le(const char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

bool ReadAt(std::istream& file, std::uint64_t at, char* out, std::size_t count) {
  // Clearing the flags first lets the seek work after an earlier read that hit the end; a short
  // read answers false.
  file.clear();
  file.seekg(static_cast<std::streamoff>(at));
  return static_cast<bool>(file.read(out, static_cast<std::streamsize>(count)));
}

// The sample format the resampler reads; 24-bit samples are widened to 32 bits first.
AVSampleFormat InputFormat(const WavLayout& layout) {
  // 64-bit float is read as double and 32-bit float as float; 32-bit integer and widened 24-bit
  // samples are both read as signed 32-bit.
  if (layout.formatTag == kFloat) return layout.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
  switch (layout.bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_S32;
  }
}

void Widen24(const std::string& in, std::string& out) {
  // Each 3-byte sample becomes the upper three bytes of a little-endian 32-bit word with a zero
  // low byte, which keeps its sign and full scale. For example, 6 bytes in give 8 bytes out, and
  // trailing bytes short of a whole sample are dropped.
  out.resize(in.size() / 3 * 4);
  for (std::size_t i = 0, o = 0; i + 2 < in.size(); i += 3, o += 4) {
    out[o] = 0;
    out[o + 1] = in[i];
    out[o + 2] = in[i + 1];
    out[o + 3] = in[i + 2];
  }
}

}  // namespace

WavProblem ReadWavLayout(std::istream& file, std::uint64_t fileSize, WavLayout& layout) {
  layout = {};
  char riff[12];
  // The file needs "RIFF" at offset 0 and "WAVE" at offset 8.
  if (fileSize < 12 || !ReadAt(file, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return WavProblem::NotWav;

  bool haveFormat = false;
  bool haveData = false;
  // Chunk headers are walked from byte 12 while a whole 8-byte header still fits, stopping at the
  // first data chunk.
  for (std::uint64_t at = 12; at + 8 <= fileSize;) {
    char head[8];
    if (!ReadAt(file, at, head, sizeof head)) break;
    const std::uint64_t size = Le(head + 4, 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      char fmt[40] = {};
      // At most 40 bytes are read, enough for the 16-byte basic body and the extensible fields; a
      // body under 16 bytes is NotWav.
      if (size < 16 ||
          !ReadAt(file, body, fmt, static_cast<std::size_t>(std::min<std::uint64_t>(size, 40))))
        return WavProblem::NotWav;
      // An extensible header shorter than 40 bytes leaves tag 0, which later gives NotPcm.
      layout.formatTag = static_cast<int>(Le(fmt, 2));
      layout.channels = static_cast<int>(Le(fmt + 2, 2));
      // The clamp keeps a huge declared rate positive as an int, so the rate check below rejects
      // it.
      layout.rate = static_cast<int>(std::min<std::uint32_t>(Le(fmt + 4, 4), 0x7FFFFFFF));
      layout.bits = static_cast<int>(Le(fmt + 14, 2));
      // The extensible header names its real format in the first two bytes
      // of its sub-format identifier.
      if (layout.formatTag == kExtensible)
        layout.formatTag = size >= 40 ? static_cast<int>(Le(fmt + 24, 2)) : 0;
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // A writer that could not seek back leaves the size open (0 or all
      // ones): the samples run to the end of the file then.
      const std::uint64_t available = fileSize - std::min(fileSize, body);
      layout.dataOffset = body;
      // The data never runs past the file: a declared size of 1000 with 600 bytes after the header
      // gives 600.
      layout.dataBytes = size == 0 || size == 0xFFFFFFFF ? available : std::min(size, available);
      haveData = true;
      break;
    }
    // For example, a chunk of size 17 at offset 12 moves on to 12 + 8 + 17 + 1 = 38.
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  // The checks run in this order, so a file with several faults reports the first: not WAV, then
  // format, channels, sample size, rate, and lastly no samples.
  if (!haveFormat || layout.channels == 0) return WavProblem::NotWav;
  if (layout.formatTag != kPcm && layout.formatTag != kFloat) return WavProblem::NotPcm;
  if (layout.channels > 2) return WavProblem::Channels;
  const bool pcmBits =
      layout.bits == 8 || layout.bits == 16 || layout.bits == 24 || layout.bits == 32;
  const bool floatBits = layout.bits == 32 || layout.bits == 64;
  if (layout.formatTag == kPcm ? !pcmBits : !floatBits) return WavProblem::SampleFormat;
  if (layout.rate <= 0 || layout.rate > kHighestRate) return WavProblem::Rate;
  // Some writers get the block size wrong; the samples follow from the rest.
  layout.blockAlign = layout.channels * layout.bits / 8;
  // Only whole frames are kept: 16-bit stereo gives blockAlign 4, so 1001 data bytes become 1000.
  // blockAlign cannot be 0 here, because the channel and bit checks above have passed.
  layout.dataBytes -= layout.dataBytes % layout.blockAlign;
  if (!haveData || layout.dataBytes == 0) return WavProblem::NoSamples;
  return WavProblem::None;
}

std::uint64_t SpeechWavBytes(const WavLayout& layout) {
  // Without a usable rate, only the 44-byte header is counted.
  if (layout.rate <= 0) return 44;
  // Frames at 16 kHz are rounded up and take two bytes each: 44100 frames at 44100 Hz give 16000
  // frames, so 32044 bytes.
  const std::uint64_t frames =
      (layout.Frames() * 16000 + static_cast<std::uint64_t>(layout.rate) - 1) / layout.rate;
  return 44 + 2 * frames;
}

bool ConvertWavSamples(std::istream& file, const WavLayout& layout, int rate, std::string& pcm) {
  // FFmpeg's resampler, bound at its first use: most runs never upload a file.
  if (!LoadFFmpeg() || layout.blockAlign <= 0 || rate <= 0) return false;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  // The output is mono signed 16-bit at `rate`, and the input is mono, or stereo for two channels,
  // at the file's rate. A failure during setup frees the context and answers false.
  if (ff.swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, rate,
                             layout.channels == 1 ? &mono : &stereo, InputFormat(layout),
                             layout.rate, 0, nullptr) < 0 ||
      ff.swr_init(context) < 0) {
    ff.swr_free(&context);
    return false;
  }

  // Reading starts at the data chunk, and samples are appended to `pcm`, which is not cleared
  // first.
  file.clear();
  file.seekg(static_cast<std::streamoff>(layout.dataOffset));
  std::string raw;
  std::string widened;
  std::uint64_t left = layout.Frames();
  bool ok = true;
  for (;;) {
    int frames = 0;
    const std::uint8_t* in = nullptr;
    if (left > 0) {
      raw.resize(static_cast<std::size_t>(std::min(left, kBlockFrames)) * layout.blockAlign);
      file.read(raw.data(), static_cast<std::streamsize>(raw.size()));
      // A short read is trimmed to whole frames. If none remain, left drops to 0 and the following
      // passes only flush the resampler.
      raw.resize(static_cast<std::size_t>(file.gcount()) / layout.blockAlign * layout.blockAlign);
      frames = static_cast<int>(raw.size() / layout.blockAlign);
      left = frames == 0 ? 0 : left - static_cast<std::uint64_t>(frames);
      if (layout.formatTag == kPcm && layout.bits == 24) {
        Widen24(raw, widened);
        in = reinterpret_cast<const std::uint8_t*>(widened.data());
      } else {
        in = reinterpret_cast<const std::uint8_t*>(raw.data());
      }
    }
    // With no input left the resampler hands out what it still holds.
    const int capacity = ff.swr_get_out_samples(context, frames);
    // A negative capacity is an error from swresample and ends the conversion.
    if (capacity < 0) {
      ok = false;
      break;
    }
    const std::size_t used = pcm.size();
    // Each mono 16-bit output sample takes two bytes; the buffer grows to the upper bound first
    // and is then shrunk to what was made.
    pcm.resize(used + 2 * static_cast<std::size_t>(capacity));
    auto* out = reinterpret_cast<std::uint8_t*>(pcm.data() + used);
    const int made = ff.swr_convert(context, &out, capacity, frames > 0 ? &in : nullptr, frames);
    if (made < 0) {
      // On a conversion error, only this pass's growth is undone, and samples appended earlier
      // stay.
      pcm.resize(used);
      ok = false;
      break;
    }
    pcm.resize(used + 2 * static_cast<std::size_t>(made));
    // The loop ends once the input is used up and a flushing pass produces nothing more.
    if (frames == 0 && made == 0) break;
  }
  ff.swr_free(&context);
  return ok;
}

std::string WavFormatName(int formatTag) {
  // Names a few non-PCM tags; any other tag gives an empty string.
  switch (formatTag) {
    case 0x0002:
      return "MS ADPCM";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "μ-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MP3";
    default:
      return {};
  }
}

}  // namespace ombrix
