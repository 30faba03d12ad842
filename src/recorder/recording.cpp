/*
 * Builds the recorder's WAV bytes from a capture file and formats its clock caption and waveform
 * columns. WavDataBytes decides how many sample bytes a WAV file keeps: the four-byte count at the
 * front is skipped, a trailing partial frame is dropped and the total is capped at
 * MaxWavDataBytes. Both converters rely on it and then put WavHeaderFor's 44 bytes in front of the
 * samples.
 */
#include "recorder/recording.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "text/text.h"

namespace ombrix {

namespace {

// Least significant byte first, as RIFF sizes are stored: 16 becomes 10 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string WavHeaderFor(const RecordingFormat& format, std::uint32_t dataBytes) {
  std::string header;
  header.reserve(44);
  header += "RIFF";
  // The RIFF size counts everything after its own eight bytes: "WAVE" (4), the fmt chunk (8 + 16)
  // and the data chunk header (8), 36 in all, plus the samples.
  PutU32(header, dataBytes + 36);
  header += "WAVEfmt ";
  PutU32(header, 16);
  PutU16(header, 1);  // PCM
  PutU16(header, static_cast<std::uint16_t>(format.channels));
  PutU32(header, static_cast<std::uint32_t>(format.rate));
  PutU32(header, format.BytesPerSecond());
  PutU16(header, static_cast<std::uint16_t>(format.BlockAlign()));
  PutU16(header, static_cast<std::uint16_t>(format.bits));
  header += "data";
  PutU32(header, dataBytes);
  return header;
}

std::uint64_t MaxWavDataBytes(const RecordingFormat& format) {
  const std::uint64_t block =
      static_cast<std::uint64_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  // Rounds down to whole frames. For stereo 16-bit the block is 4, so 4294967259 becomes
  // 4294967256; a zero block counts as 1.
  return kWavMaxDataBytes / block * block;
}

std::uint64_t WavDataBytes(std::uint64_t captureFileBytes, const RecordingFormat& format) {
  const std::uint64_t block =
      static_cast<std::uint64_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  // Example: a 14-byte capture with 4-byte frames leaves 10 bytes of sound, which is trimmed to 8.
  std::uint64_t samples = captureFileBytes > 4 ? captureFileBytes - 4 : 0;
  samples -= samples % block;
  return std::min(samples, MaxWavDataBytes(format));
}

std::string RecordingWavFromCapture(const std::string& captureFile, const RecordingFormat& format) {
  const auto samples = static_cast<std::size_t>(WavDataBytes(captureFile.size(), format));
  std::string wav = WavHeaderFor(format, static_cast<std::uint32_t>(samples));
  if (samples > 0) wav.append(captureFile, 4, samples);
  return wav;
}

std::string RecordingWavFromCaptureFile(const std::string& pathUtf8,
                                        const RecordingFormat& format) {
  // Opening at the end makes tellg the file size; a file that cannot be opened counts as size 0
  // and yields a header alone.
  std::ifstream in(pathUtf8, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  std::size_t samples = static_cast<std::size_t>(WavDataBytes(size > 0 ? size : 0, format));
  std::string wav(44 + samples, '\0');
  if (samples > 0) {
    in.seekg(4);
    in.read(wav.data() + 44, static_cast<std::streamsize>(samples));
    // A file cut short while it was read: keep the whole frames that came.
    const auto got = static_cast<std::size_t>(in.gcount());
    const auto block = static_cast<std::size_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
    samples = got - got % block;
    wav.resize(44 + samples);
  }
  // The header is written last so it declares the bytes actually read.
  wav.replace(0, 44, WavHeaderFor(format, static_cast<std::uint32_t>(samples)));
  return wav;
}

std::string ClockCaption(std::int64_t elapsedMs) {
  // Rounds to hundredths, half away from zero: 1234 ms gives 123, shown as "1.23"; 100 ms gives
  // 10, shown as "0.1".
  const std::int64_t hundredths = (elapsedMs >= 0 ? elapsedMs + 5 : elapsedMs - 5) / 10;
  const std::int64_t whole = hundredths / 100;
  std::int64_t rest = hundredths % 100;
  if (rest < 0) rest = -rest;
  char number[32];
  if (rest == 0) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(whole));
  } else if (rest % 10 == 0) {
    // With a whole part of 0, "%lld" prints no sign, so a negative value's "-" is added here.
    std::snprintf(number, sizeof number, "%s%lld.%lld", hundredths < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(rest / 10));
  } else {
    std::snprintf(number, sizeof number, "%s%lld.%02lld", hundredths < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(rest));
  }
  return std::string(number) + Gbk(" 秒");
}

std::vector<int> WaveColumns(const std::vector<std::int16_t>& samples, int width, int height) {
  std::vector<int> columns(static_cast<std::size_t>(width > 0 ? width : 0), 0);
  const int mid = height / 2;
  if (mid <= 0) return columns;
  for (int x = 1; x <= width; ++x) {
    const int sample = static_cast<std::size_t>(x - 1) < samples.size() ? samples[x - 1] : 0;
    // At height 64, mid is 32. Only a sample of -2080 or lower gives g above 64, and it draws a
    // half-height of 2.
    const int v = sample / mid;  // truncates toward zero
    if (v >= 0) continue;
    const int g = -v;
    if (g > height) columns[static_cast<std::size_t>(x - 1)] = g / mid;
  }
  return columns;
}

}  // namespace ombrix
