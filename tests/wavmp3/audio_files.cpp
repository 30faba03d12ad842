/*
 * Builds little-endian RIFF/WAVE bytes for test inputs and parses WAV and MP3 files back from
 * disk, so tests judge outputs with code of their own. Chunk, FormatPayload and RiffWave nest: a
 * format payload goes into a chunk, chunks are concatenated, and RiffWave wraps them in the outer
 * header; SineWav composes all three. ReadWav walks chunks and needs a fmt chunk before the data
 * chunk, while ReadMp3 walks frame headers end to end and stops at the first problem it meets.
 * ToneFrequency takes a parsed WavFile and estimates pitch from sign changes.
 */
#include "audio_files.h"

#include <QFile>
#include <cmath>

namespace ombrix::testkit {

namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Bytes are folded from the highest address down, so bytes 10 00 00 00 give 16.
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}
uint16_t Get16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  // An unreadable file yields an empty string, which ReadWav then rejects for being shorter than
  // 12 bytes.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

}  // namespace

std::string Chunk(const std::string& id, const std::string& payload) {
  std::string out = id;
  Put32(out, uint32_t(payload.size()));
  out += payload;
  // The pad byte is not counted in the size field: a 3-byte payload gives 4 + 4 + 3 + 1 = 12
  // bytes.
  if (payload.size() % 2) out.push_back('\0');
  return out;
}

std::string FormatPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string out;
  Put16(out, tag);
  Put16(out, channels);
  Put32(out, rate);
  // Byte rate and block align follow from the other fields: 44100 Hz, mono, 16 bits gives 88200
  // bytes per second and 2 bytes per frame.
  Put32(out, rate * channels * bits / 8);
  Put16(out, uint16_t(channels * bits / 8));
  Put16(out, bits);
  return out;
}

std::string RiffWave(const std::string& chunks) {
  std::string out = "RIFF";
  // The size counts "WAVE" and the chunks but not the 8 bytes of "RIFF" and the size itself.
  Put32(out, uint32_t(4 + chunks.size()));
  return out + "WAVE" + chunks;
}

std::string SineWav(double frequency, double seconds, uint32_t rate) {
  // 0.05 s at 44100 Hz rounds to 2205 samples; the amplitude of 12000 stays well inside the int16
  // range.
  const auto count = size_t(std::lround(seconds * rate));
  std::string data;
  for (size_t i = 0; i < count; ++i)
    Put16(data, uint16_t(int16_t(
                    std::lround(12000.0 * std::sin(2 * M_PI * frequency * double(i) / rate)))));
  return RiffWave(Chunk("fmt ", FormatPayload(1, 1, rate, 16)) + Chunk("data", data));
}

void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(bytes.data(), qint64(bytes.size()));
}

WavFile ReadWav(const QString& path) {
  const std::string s = ReadAll(path);
  WavFile wav;
  // Anything without both magic words yields a WavFile whose ok is false.
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return wav;
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= s.size();) {
    const std::string id = s.substr(at, 4);
    const uint32_t size = Get32(s, at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= s.size()) {
      wav.tag = Get16(s, body);
      wav.channels = Get16(s, body + 2);
      wav.rate = Get32(s, body + 4);
      wav.bits = Get16(s, body + 14);
      haveFormat = true;
    } else if (id == "data" && haveFormat && wav.bits == 16) {
      if (body + size > s.size()) return wav;  // a truncated file is no result
      for (size_t i = 0; i + 1 < size; i += 2) wav.samples.push_back(int16_t(Get16(s, body + i)));
      wav.ok = true;
      return wav;
    }
    // The next chunk starts after the body plus a pad byte when the size is odd: a 5-byte chunk at
    // 12 leads to 12 + 8 + 5 + 1 = 26.
    at = body + size + (size & 1);
  }
  return wav;
}

Mp3File ReadMp3(const QString& path) {
  static const int kBitrates1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                     112, 128, 160, 192, 224, 256, 320, 0};
  static const int kBitrates2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                     64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  const std::string s = ReadAll(path);
  Mp3File mp3;
  size_t at = 0;
  if (s.size() >= 10 && s.compare(0, 3, "ID3") == 0)
    at = 10 + ((uint8_t(s[6]) & 0x7F) << 21 | (uint8_t(s[7]) & 0x7F) << 14 |
               (uint8_t(s[8]) & 0x7F) << 7 | (uint8_t(s[9]) & 0x7F));
  size_t end = s.size();
  // A 128-byte trailer starting "TAG" is left out of the frame walk.
  if (end >= 128 && s.compare(end - 128, 3, "TAG") == 0) end -= 128;
  int frames = 0;
  while (at < end) {
    if (at + 4 > end) return mp3.problem = "truncated frame header", mp3;
    const auto b1 = uint8_t(s[at + 1]), b2 = uint8_t(s[at + 2]), b3 = uint8_t(s[at + 3]);
    if (uint8_t(s[at]) != 0xFF || (b1 & 0xE0) != 0xE0)
      return mp3.problem = "no frame sync at byte " + std::to_string(at), mp3;
    const int version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (b1 >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
      return mp3.problem = "not an MPEG Layer III frame at byte " + std::to_string(at), mp3;
    const bool mpeg1 = version == 3;
    // MPEG-2 halves the table rate and MPEG-2.5 quarters it, so 44100 becomes 22050 or 11025.
    const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = (mpeg1 ? kBitrates1 : kBitrates2)[bitrateIndex] * 1000;
    // Integer division truncates: MPEG-1 at 128 kbps and 44100 Hz gives 144 * 128000 / 44100 = 417
    // bytes, or 418 with padding.
    const size_t length = size_t((mpeg1 ? 144 : 72) * bitrate / int(rate) + padding);
    const int channels = (b3 >> 6) == 3 ? 1 : 2;
    if (frames == 0) {
      mp3.rate = rate;
      mp3.channels = channels;
      mp3.samplesPerFrame = mpeg1 ? 1152 : 576;
      const std::string first = s.substr(at, std::min(length, end - at));
      // The decrement is cancelled by the increment below, so an Info/Xing first frame counts as a
      // frame but not as an audio frame.
      if (first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos)
        --mp3.audioFrames;
    } else if (rate != mp3.rate || channels != mp3.channels) {
      return mp3.problem = "format changes at byte " + std::to_string(at), mp3;
    }
    if (at + length > end) return mp3.problem = "truncated last frame", mp3;
    ++frames;
    ++mp3.audioFrames;
    at += length;
  }
  // An empty file, or one holding only ID3 tags, walks no frames and is reported as having none.
  mp3.ok = frames > 0;
  if (!mp3.ok) mp3.problem = "no frames";
  return mp3;
}

double ToneFrequency(const WavFile& wav) {
  if (!wav.ok || wav.channels == 0 || wav.rate == 0) return 0;
  const size_t frames = wav.samples.size() / wav.channels;
  // Skip the edges, where encoders fade in and out.
  const size_t from = frames / 10, to = frames - frames / 10;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    // Only the first channel is sampled, by stepping over interleaved samples.
    const int16_t a = wav.samples[(i - 1) * wav.channels], b = wav.samples[i * wav.channels];
    if ((a < 0) != (b < 0)) ++crossings;
  }
  // Each period crosses zero twice: for 2205 samples at 44100 Hz the span is 220 to 1985, 0.04 s,
  // and about 35 crossings give roughly 440 Hz.
  return to > from ? crossings / 2.0 / (double(to - from) / wav.rate) : 0;
}

}  // namespace ombrix::testkit
