// The recorder's logic without a window: WAV headers for each format the
// window offers, capture files turned into WAV files, the clock caption and
// the waveform columns.
#include "recorder/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/part_file.h"
#include "kill_moments.h"
#include "recorder/saved_file.h"
#include "test_files.h"
#include "text/text.h"

namespace ombrix {
namespace {

std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

struct HeaderCase {
  const char* name;
  RecordingFormat format;
  std::uint32_t bytesPerSecond;
  std::uint16_t blockAlign;
};

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, DeclaresTheRecordedFormat) {
  const HeaderCase c = GetParam();
  const std::string h = WavHeaderFor(c.format, 12345);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(h, 4), 12345u + 36);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U32(h, 16), 16u);
  EXPECT_EQ(U16(h, 20), 1u);
  EXPECT_EQ(U16(h, 22), static_cast<std::uint16_t>(c.format.channels));
  EXPECT_EQ(U32(h, 24), static_cast<std::uint32_t>(c.format.rate));
  EXPECT_EQ(U32(h, 28), c.bytesPerSecond);
  EXPECT_EQ(U16(h, 32), c.blockAlign);
  EXPECT_EQ(U16(h, 34), static_cast<std::uint16_t>(c.format.bits));
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(U32(h, 40), 12345u);
}

INSTANTIATE_TEST_SUITE_P(WindowChoices, WavHeader,
                         ::testing::Values(HeaderCase{"Mono8At8000", {1, 8000, 8}, 8000, 1},
                                           HeaderCase{"Mono16At16000", {1, 16000, 16}, 32000, 2},
                                           HeaderCase{"Stereo8At11025", {2, 11025, 8}, 22050, 2},
                                           HeaderCase{"Mono16At22050", {1, 22050, 16}, 44100, 2},
                                           HeaderCase{
                                               "Stereo16At44100", {2, 44100, 16}, 176400, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavHeader, DefaultChoiceMatchesTheSpeechServiceHeader) {
  // 16 kHz mono 16-bit, the one format the speech service's header declares.
  const std::string h = WavHeaderFor({1, 16000, 16}, 32000);
  EXPECT_EQ(U32(h, 4), 32036u);
  EXPECT_EQ(U32(h, 40), 32000u);
  EXPECT_EQ(WavHeaderFor({1, 16000, 16}, 0).size(), 44u);
  EXPECT_EQ(U32(WavHeaderFor({1, 16000, 16}, 0), 4), 36u);
}

struct CaptureCase {
  const char* name;
  RecordingFormat format;
  std::size_t fileBytes;    // count bytes included
  std::size_t sampleBytes;  // what the WAV file holds
};

class CaptureToWav : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureToWav, LeavesOutTheCountAndAnyPartFrame) {
  const CaptureCase c = GetParam();
  std::string file(c.fileBytes, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 13 + 1);
  if (file.size() >= 4) {
    const auto n = static_cast<std::uint32_t>(file.size());
    std::memcpy(file.data(), &n, 4);  // little-endian on this platform
  }
  const std::string wav = RecordingWavFromCapture(file, c.format);
  ASSERT_EQ(wav.size(), 44 + c.sampleBytes);
  EXPECT_EQ(U32(wav, 40), c.sampleBytes);
  EXPECT_EQ(U32(wav, 4), c.sampleBytes + 36);
  EXPECT_EQ(U16(wav, 22), static_cast<std::uint16_t>(c.format.channels));
  EXPECT_EQ(U32(wav, 24), static_cast<std::uint32_t>(c.format.rate));
  if (c.sampleBytes > 0) {
    EXPECT_EQ(wav.substr(44), file.substr(4, c.sampleBytes)) << "sound starts after the count";
  }

  // Read straight from the file, the same bytes; no file at all is a bare header.
  const std::string path = (std::filesystem::temp_directory_path() / "capture-1").string();
  std::filesystem::remove(path);
  if (c.fileBytes > 0) {
    std::ofstream(path, std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  EXPECT_EQ(RecordingWavFromCaptureFile(path, c.format), wav);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CaptureToWav,
    ::testing::Values(CaptureCase{"Mono16", {1, 16000, 16}, 32004, 32000},
                      CaptureCase{"Mono8", {1, 8000, 8}, 8004, 8000},
                      // The count covers one whole stereo 16-bit frame.
                      CaptureCase{"Stereo16", {2, 44100, 16}, 17640, 17636},
                      CaptureCase{"Stereo16PartFrame", {2, 44100, 16}, 17642, 17636},
                      CaptureCase{"Stereo8OddTail", {2, 22050, 8}, 1001, 996},
                      CaptureCase{"CountOnly", {1, 16000, 16}, 4, 0},
                      CaptureCase{"NoFile", {1, 16000, 16}, 0, 0},
                      CaptureCase{"ShorterThanTheCount", {1, 16000, 16}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A WAV file's sizes are 32 bits, and its RIFF size adds 36 to the data
// size: the longest recording kept must still have both fit, in whole frames.
TEST(WavLimit, LongestRecordingKeepsSizesThatFit) {
  const struct {
    RecordingFormat format;
    std::uint64_t most;
  } cases[] = {
      {{1, 8000, 8}, 4294967259u},    // 0xFFFFFFFF - 36
      {{1, 16000, 16}, 4294967258u},  // whole 2-byte frames
      {{2, 22050, 8}, 4294967258u},
      {{2, 44100, 16}, 4294967256u},  // whole 4-byte frames
  };
  for (const auto& c : cases) {
    const int frame = c.format.BlockAlign();
    SCOPED_TRACE(frame);
    EXPECT_EQ(MaxWavDataBytes(c.format), c.most);
    const std::string h = WavHeaderFor(c.format, static_cast<std::uint32_t>(c.most));
    EXPECT_EQ(U32(h, 40), c.most);
    EXPECT_EQ(static_cast<std::uint64_t>(U32(h, 4)), c.most + 36) << "the RIFF size did not wrap";
    // Capture files at and beyond the boundary (count bytes included).
    EXPECT_EQ(WavDataBytes(4 + c.most, c.format), c.most);
    EXPECT_EQ(WavDataBytes(4 + c.most - frame, c.format), c.most - frame);
    EXPECT_EQ(WavDataBytes(4 + c.most + frame, c.format), c.most);
    EXPECT_EQ(WavDataBytes(4 + (std::uint64_t{5} << 30), c.format), c.most);
    EXPECT_EQ(WavDataBytes(std::uint64_t{4} + 0xFFFFFFFFu, c.format), c.most);
  }
  EXPECT_EQ(WavDataBytes(0, {1, 16000, 16}), 0u);
  EXPECT_EQ(WavDataBytes(5, {1, 16000, 16}), 0u);
  EXPECT_EQ(WavDataBytes(6, {1, 16000, 16}), 2u);
}

TEST(ClockCaption, TenthsWithoutTrailingZeros) {
  const struct {
    std::int64_t ms;
    const char* caption;
  } cases[] = {{100, "0.1 秒"},   {200, "0.2 秒"},   {900, "0.9 秒"},       {1000, "1 秒"},
               {1100, "1.1 秒"},  {10000, "10 秒"},  {123400, "123.4 秒"},  {0, "0 秒"},
               {1250, "1.25 秒"}, {1005, "1.01 秒"}, {3599900, "3599.9 秒"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(ClockCaption(c.ms)), c.caption) << c.ms << " ms";
  }
}

TEST(WaveColumns, OnlyLoudNegativeSamplesDrawAtTheShippedCanvas) {
  const struct {
    std::int16_t sample;
    int half;
  } cases[] = {{0, 0},     {32767, 0}, {2080, 0},    {-2047, 0},   {-2079, 0},
               {-2080, 2}, {-3072, 3}, {-16384, 16}, {-32768, 32}, {-32767, 31}};
  for (const auto& c : cases) {
    const std::vector<int> columns = WaveColumns(std::vector<std::int16_t>(312, c.sample), 312, 64);
    ASSERT_EQ(columns.size(), 312u);
    EXPECT_EQ(columns.front(), c.half) << c.sample;
    EXPECT_EQ(columns.back(), c.half) << c.sample;
  }
}

TEST(WaveColumns, ColumnXShowsSampleNumberX) {
  std::vector<std::int16_t> samples(2048, 0);
  samples[0] = -32768;    // column 1
  samples[99] = -16384;   // column 100
  samples[311] = -4096;   // column 312
  samples[312] = -32768;  // beyond the canvas: not drawn
  const std::vector<int> columns = WaveColumns(samples, 312, 64);
  ASSERT_EQ(columns.size(), 312u);
  int drawn = 0;
  for (int half : columns) drawn += half > 0;
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(columns[0], 32);
  EXPECT_EQ(columns[99], 16);
  EXPECT_EQ(columns[311], 4);
  // Fewer samples than columns: the rest is silence.
  EXPECT_EQ(WaveColumns({-32768}, 5, 64), (std::vector<int>{32, 0, 0, 0, 0}));
  EXPECT_TRUE(WaveColumns(samples, 0, 64).empty());
  EXPECT_EQ(WaveColumns(samples, 3, 1), (std::vector<int>{0, 0, 0}));
}

// Two recordings as saved, big enough that a save takes a while.
std::string SavedRecording(int mark) {
  std::string samples(2 * 1024 * 1024, static_cast<char>(mark));
  return WavHeaderFor(RecordingFormat{}, static_cast<std::uint32_t>(samples.size())) + samples;
}

// The writer of the kill test below (run by it, never by the suite): saves
// the two recordings in turn until it is killed.
TEST(SavedRecordingKill, DISABLED_SavesInTurn) {
  if (!testkit::IsKilledWriter()) return;
  const std::string path = std::getenv("OMBRIX_KILL_TARGET");
  const std::string versions[] = {SavedRecording(1), SavedRecording(2)};
  testkit::WriterStarted();
  for (int i = 0; i < 200; ++i) SaveFileReplacing(path, versions[i % 2]);
}

// A save killed at any moment leaves the old recording or a new one, whole;
// what it left beside it is a part file of ours, which the next save removes.
TEST(SavedRecordingKill, ASaveKilledAtAnyMomentLeavesAWholeFile) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("ombrix-kill-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path target = folder / "录音.wav";
  const std::string old = "the old recording";
  ASSERT_TRUE(testkit::WriteFile(target, old));
  const std::set<std::string> whole = {old, SavedRecording(1), SavedRecording(2)};
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.insert(entry.path().filename().string());
    return found;
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("moments drawn from seed " + std::to_string(seed));
  int killed = 0;
  for (const auto at : testkit::RandomMoments(8, std::chrono::milliseconds(40), seed)) {
    killed += testkit::KillWriterAfter("SavedRecordingKill.DISABLED_SavesInTurn",
                                       {"OMBRIX_KILL_TARGET=" + target.string()}, at);
    const std::string now = testkit::ReadFile(target);
    EXPECT_TRUE(whole.count(now)) << "killed " << at.count() << " µs into its saves: a file of "
                                  << now.size() << " bytes";
    for (const std::string& name : names())
      EXPECT_TRUE(name == "录音.wav" || IsPartFileOf(name, "录音.wav")) << name;
  }
  EXPECT_EQ(killed, 8) << "every writer was still saving when it was killed";
  ASSERT_TRUE(SaveFileReplacing(target.string(), old).ok());
  EXPECT_EQ(names(), std::set<std::string>{"录音.wav"});
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ombrix
