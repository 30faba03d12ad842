// Uploaded WAV files of every layout other programs write: the layout read
// from the header (chunks in any order, extensible headers, sizes left open
// or past the end), what is refused and why, and the samples converted to
// 16-bit mono at the session's rate with their pitch, length and level kept.
#include "asr/wav_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "asr_test_support.h"

namespace ombrix {
namespace {

using testkit::MakeWav;
using testkit::WavShape;

// One second of a 440 Hz tone at half of full scale, the same on every channel.
std::vector<double> Tone(int rate, int channels, double seconds = 1.0) {
  // Values are interleaved, one equal value per channel for each time step, so 44100 Hz stereo
  // gives 88200 values, each within -0.5 to 0.5.
  std::vector<double> frames;
  const int count = static_cast<int>(rate * seconds);
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c) frames.push_back(0.5 * std::sin(2 * M_PI * 440 * i / rate));
  return frames;
}

// Parses the header from an in-memory stream. The string's full length is passed as the file size,
// so sizes declared past the end can be measured against it.
WavProblem Layout(const std::string& wav, WavLayout& layout) {
  std::istringstream in(wav);
  return ReadWavLayout(in, wav.size(), layout);
}

// Copies the bytes into 16-bit samples in host byte order; an odd trailing byte is dropped by the
// division by two.
std::vector<std::int16_t> Samples(const std::string& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

struct ToneCase {
  const char* name;
  WavShape shape;
};

TEST(WavUploadTest, EveryPcmAndFloatLayoutBecomesTheSameToneAt16kHzMono) {
  // Shapes are positional: format tag (1 PCM, 3 float), channels, rate and bits, then an
  // extensible header and a LIST chunk ahead of the data.
  const ToneCase cases[] = {
      {"44.1 kHz stereo 16-bit", {1, 2, 44100, 16}},
      {"48 kHz mono float", {3, 1, 48000, 32}},
      {"22.05 kHz stereo 24-bit", {1, 2, 22050, 24}},
      {"96 kHz stereo 32-bit", {1, 2, 96000, 32}},
      {"8 kHz mono 8-bit", {1, 1, 8000, 8}},
      {"44.1 kHz mono double", {3, 1, 44100, 64}},
      {"extensible 48 kHz stereo 24-bit", {1, 2, 48000, 24, true}},
      {"extensible 32 kHz mono float", {3, 1, 32000, 32, true}},
      {"16 kHz mono 16-bit behind a LIST chunk", {1, 1, 16000, 16, false, true}},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = MakeWav(c.shape, Tone(c.shape.rate, c.shape.channels));
    WavLayout layout;
    ASSERT_EQ(Layout(wav, layout), WavProblem::None);
    EXPECT_EQ(layout.channels, c.shape.channels);
    EXPECT_EQ(layout.rate, c.shape.rate);
    EXPECT_EQ(layout.Frames(), static_cast<std::uint64_t>(c.shape.rate));
    // The expected size is a 44-byte header plus 16000 mono samples of 2 bytes each.
    EXPECT_EQ(SpeechWavBytes(layout), 44u + 32000u);  // one second, whatever the layout

    std::istringstream in(wav);
    std::string pcm;
    ASSERT_TRUE(ConvertWavSamples(in, layout, 16000, pcm));
    const std::vector<std::int16_t> s = Samples(pcm);
    EXPECT_NEAR(static_cast<double>(s.size()), 16000, 40);
    // Pitch: 880 sign changes a second. Level: the tone's RMS, 0.5/sqrt(2)
    // of full scale (two equal channels are mixed, not added).
    int crossings = 0;
    double power = 0;
    // The first and last 100 samples are left out so resampling effects at the ends do not count;
    // the sums cover s.size() - 200 samples.
    for (std::size_t i = 100; i + 100 < s.size(); ++i) {
      crossings += (s[i - 1] < 0) != (s[i] < 0);
      power += static_cast<double>(s[i]) * s[i];
    }
    const double rms = std::sqrt(power / static_cast<double>(s.size() - 200));
    // A 440 Hz tone changes sign twice a cycle, 880 times a second, scaled to the measured span:
    // about 869 for 15800 samples.
    EXPECT_NEAR(crossings, 880 * (s.size() - 200) / 16000.0, 6);
    // 0.5/sqrt(2) of 32767 is about 11585, and the tolerance is 4% of that, about 463.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0) * 32767, 0.04 * 11585);
  }
}

TEST(WavUploadTest, A16kHzMonoFileKeepsItsSamplesAndAnotherRateIsMet) {
  std::vector<double> ramp;
  // A sawtooth from -100/128 to 99/128 that repeats every 200 samples, 4000 samples in all.
  for (int i = 0; i < 4000; ++i) ramp.push_back((i % 200 - 100) / 128.0);
  const std::string wav = MakeWav({}, ramp);
  WavLayout layout;
  ASSERT_EQ(Layout(wav, layout), WavProblem::None);
  EXPECT_EQ(SpeechWavBytes(layout), wav.size()) << "the length rules see the file as it is";
  std::istringstream in(wav);
  std::string pcm;
  ASSERT_TRUE(ConvertWavSamples(in, layout, 16000, pcm));
  // When the layout already matches, the data after the 44-byte header comes out byte for byte.
  EXPECT_EQ(pcm, wav.substr(44));

  // The session told 8000 Hz gets 8000 Hz.
  const std::string tone = MakeWav({1, 2, 44100, 16}, Tone(44100, 2));
  ASSERT_EQ(Layout(tone, layout), WavProblem::None);
  std::istringstream toneIn(tone);
  pcm.clear();
  ASSERT_TRUE(ConvertWavSamples(toneIn, layout, 8000, pcm));
  EXPECT_NEAR(static_cast<double>(pcm.size() / 2), 8000, 40);
}

// Starts from an empty canonical file and overwrites little-endian fields at fixed offsets: tag
// 20, channels 22, rate 24, bits 34, data size 40, RIFF size 4. Byte rate and block alignment keep
// the template's values.
std::string Header(int tag, int channels, int rate, int bits, const std::string& data) {
  std::string wav = MakeWav({1, 1, 16000, 16}, {});
  const auto put = [&wav](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(20, tag, 2);
  put(22, channels, 2);
  put(24, rate, 4);
  put(34, bits, 2);
  put(40, data.size(), 4);
  // The RIFF size counts everything after its own 8 bytes: the 36 header bytes plus the data, 3236
  // for 3200 bytes of samples.
  put(4, 36 + data.size(), 4);
  return wav + data;
}

struct ProblemCase {
  const char* name;
  std::string file;
  WavProblem problem;
};

TEST(WavUploadTest, WhatCannotBeReadAsSamplesIsRefusedWithItsReason) {
  using namespace std::string_literals;
  const std::string samples(3200, '\x10');
  const std::string good = Header(1, 1, 16000, 16, samples);
  // The 36-byte prefix keeps the RIFF header and the whole format chunk but no data chunk; the
  // 30-byte prefix cuts the format chunk short.
  const ProblemCase cases[] = {
      {"MS ADPCM", Header(2, 1, 16000, 4, samples), WavProblem::NotPcm},
      {"mu-law", Header(7, 1, 8000, 8, samples), WavProblem::NotPcm},
      {"MP3 in a WAV", Header(0x55, 2, 44100, 0, samples), WavProblem::NotPcm},
      {"six channels", Header(1, 6, 48000, 16, samples), WavProblem::Channels},
      {"12-bit PCM", Header(1, 1, 16000, 12, samples), WavProblem::SampleFormat},
      {"16-bit float", Header(3, 1, 16000, 16, samples), WavProblem::SampleFormat},
      {"no rate", Header(1, 1, 0, 16, samples), WavProblem::Rate},
      {"a rate of a billion", Header(1, 1, 1073741888, 16, samples), WavProblem::Rate},
      {"an empty data chunk", Header(1, 1, 16000, 16, ""), WavProblem::NoSamples},
      {"no data chunk", good.substr(0, 36), WavProblem::NoSamples},
      {"no format chunk", "RIFF\x04\0\0\0WAVEdata\0\0\0\0"s, WavProblem::NotWav},
      {"a cut format chunk", good.substr(0, 30), WavProblem::NotWav},
      {"an AVI file", "RIFF\x24\0\0\0AVI "s + std::string(100, '\0'), WavProblem::NotWav},
      {"text", "这不是声音文件\n", WavProblem::NotWav},
      {"nothing", "", WavProblem::NotWav},
      {"zero channels", Header(1, 0, 16000, 16, samples), WavProblem::NotWav},
  };
  for (const ProblemCase& c : cases) {
    WavLayout layout;
    EXPECT_EQ(Layout(c.file, layout), c.problem) << c.name;
  }
  WavLayout layout;
  // The refused layout still carries its format tag, which WavFormatName turns into the name used
  // in the message.
  ASSERT_EQ(Layout(Header(0x11, 1, 16000, 4, samples), layout), WavProblem::NotPcm);
  EXPECT_EQ(WavFormatName(layout.formatTag), "IMA ADPCM") << "the message names it";
}

TEST(WavUploadTest, SamplesRunToTheEndOfAFileWhoseWriterCouldNotSayHowMany) {
  const std::string samples(3201, '\x10');  // and half a frame
  // Declared data sizes of zero, all ones and more than the file holds are each replaced by the
  // bytes present, rounded down to whole frames, so 3201 becomes 3200.
  for (const std::uint32_t declared : {0u, 0xFFFFFFFFu, 100000u}) {
    std::string wav = Header(1, 1, 16000, 16, samples);
    for (int i = 0; i < 4; ++i) wav[40 + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    WavLayout layout;
    ASSERT_EQ(Layout(wav, layout), WavProblem::None) << declared;
    EXPECT_EQ(layout.dataBytes, 3200u) << declared;
    std::istringstream in(wav);
    std::string pcm;
    ASSERT_TRUE(ConvertWavSamples(in, layout, 16000, pcm));
    EXPECT_EQ(pcm, samples.substr(0, 3200));
  }
}

}  // namespace
}  // namespace ombrix
