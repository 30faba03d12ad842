/*
 * Builds the 44-byte PCM WAV header, wraps captured sample bytes in it, and computes what the
 * recording view shows: a caption in seconds and per-column wave heights. The header and capture
 * functions depend only on the RecordingFormat they are given.
 */
#include "recording.h"

#include <cstdio>

#include "text.h"

namespace ombrix {

namespace {

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

// The RIFF size is dataBytes + 36, the 44 header bytes minus the 8 of the RIFF tag and size field,
// followed by a 16-byte fmt chunk with tag 1 and then the data chunk.
std::string WavHeaderFor(const RecordingFormat& format, std::uint32_t dataBytes) {
  std::string header;
  header.reserve(44);
  header += "RIFF";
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

std::string RecordingWavFromCapture(const std::string& captureFile, const RecordingFormat& format) {
  // The first 4 bytes of the capture file are skipped; a file of 4 bytes or fewer gives a header
  // with no data. Only whole frames are kept: with a 4-byte block, 10 bytes after the prefix keep
  // 8.
  std::size_t samples = captureFile.size() > 4 ? captureFile.size() - 4 : 0;
  const std::size_t block = static_cast<std::size_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  samples -= samples % block;
  std::string wav = WavHeaderFor(format, static_cast<std::uint32_t>(samples));
  if (samples > 0) wav.append(captureFile, 4, samples);
  return wav;
}

std::string ClockCaption(std::int64_t elapsedMs) {
  // Rounds half away from zero to hundredths and drops trailing zeros: 1234 ms gives 1.23, 1500
  // gives 1.5, 1996 gives 2, and -400 gives -0.4, where the sign is written by hand because whole
  // is 0.
  const std::int64_t hundredths = (elapsedMs >= 0 ? elapsedMs + 5 : elapsedMs - 5) / 10;
  const std::int64_t whole = hundredths / 100;
  std::int64_t rest = hundredths % 100;
  if (rest < 0) rest = -rest;
  char number[32];
  if (rest == 0) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(whole));
  } else if (rest % 10 == 0) {
    std::snprintf(number, sizeof number, "%s%lld.%lld", hundredths < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(rest / 10));
  } else {
    std::snprintf(number, sizeof number, "%s%lld.%02lld", hundredths < 0 && whole == 0 ? "-" : "",
                  static_cast<long long>(whole), static_cast<long long>(rest));
  }
  return std::string(number) + Gbk(" 秒");
}

std::vector<int> WaveColumns(const std::vector<std::int16_t>& samples, int width, int height) {
  // Column x-1 takes sample x-1, samples past the end count as 0, and a height under 2 leaves
  // every column 0.
  std::vector<int> columns(static_cast<std::size_t>(width > 0 ? width : 0), 0);
  const int mid = height / 2;
  if (mid <= 0) return columns;
  for (int x = 1; x <= width; ++x) {
    const int sample = static_cast<std::size_t>(x - 1) < samples.size() ? samples[x - 1] : 0;
    const int v = sample / mid;  // truncates toward zero
    if (v >= 0) continue;
    const int g = -v;
    if (g > height) columns[static_cast<std::size_t>(x - 1)] = g / mid;
  }
  return columns;
}

}  // namespace ombrix
