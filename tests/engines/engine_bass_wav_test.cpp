// WAV files as writers really lay them out, played to their end. Plain
// 16-bit PCM at the output rate is read without FFmpeg; the rest goes
// through it. This process loads nothing of FFmpeg on its own, so it can
// check which cases were read directly: were the direct reading to refuse
// one of them, FFmpeg would still play it right and hide the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bass_engine.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;

std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

bool FFmpegLoaded() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libavformat") != std::string::npos;
}

struct Cleanup;

// One engine per process, as in the program.
class EngineWav : public ::testing::Test {
  friend struct Cleanup;

 protected:
  // Each suite of the file comes here; the engine starts once.
  static void SetUpTestSuite() {
    if (engine_ != nullptr) return;
    engine_ = new BassEngine;
    error_ = engine_->Load();
    if (error_.empty() && !engine_->Init(-1, kRate, 0, nullptr, nullptr))
      error_ = "BASS_Init failed";
    // A folder of this run's own: another run of these tests may be going on.
    std::string pattern = std::string(::testing::TempDir()) + "engine_wav.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr && error_.empty())
      error_ = "cannot make a temporary folder";
    folder_ = pattern;
  }
  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

  static std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Plays `stream` to its end; the end position in seconds of decoded output
  // (16-bit samples at the output rate).
  static double PlayToEnd(BassStreamId stream, int channels) {
    EXPECT_TRUE(bass().ChannelPlay(stream, 1));
    EXPECT_TRUE(bass().WaitInactive(stream, 10s));
    const std::uint64_t end = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    EXPECT_EQ(end % static_cast<std::uint64_t>(2 * channels), 0u) << "not on a whole frame";
    return static_cast<double>(end) / (2.0 * channels * kRate);
  }

  static BassEngine& bass() { return *engine_; }
  static inline BassEngine* engine_ = nullptr;
  static inline std::string error_;
  static inline std::string folder_;
};

struct WavLayout {
  const char* name;
  int channels;
  int bits;
  std::string extraChunk;  // put between "fmt " and "data"
  double declaredSeconds;  // what the data chunk's length says
  double presentSeconds;   // what the file holds
  int strayBytes;          // bytes of a partial frame after the audio
  bool direct;             // read without FFmpeg
};

std::string LayoutBytes(const WavLayout& c) {
  const int frameBytes = c.channels * c.bits / 8;
  const auto frames = [](double seconds) { return static_cast<std::uint32_t>(seconds * kRate); };
  std::string audio(frames(c.presentSeconds) * frameBytes + c.strayBytes, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
  const std::uint32_t declared = frames(c.declaredSeconds) * frameBytes + c.strayBytes;
  const std::string fmt = Le(1, 2) + Le(c.channels, 2) + Le(kRate, 4) + Le(kRate * frameBytes, 4) +
                          Le(frameBytes, 2) + Le(c.bits, 2);
  const std::string body =
      "WAVEfmt " + Le(16, 4) + fmt + c.extraChunk + "data" + Le(declared, 4) + audio;
  return "RIFF" + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

class EngineWavLayouts : public EngineWav, public ::testing::WithParamInterface<WavLayout> {};

TEST_P(EngineWavLayouts, PlaysTheAudioThatIsThere) {
  const WavLayout c = GetParam();
  const std::string bytes = LayoutBytes(c);
  const std::string path = Write(std::string(c.name) + ".wav", bytes);
  for (const bool inMemory : {false, true}) {
    const BassStreamId stream = inMemory ? bass().Memory(bytes) : bass().File(path);
    ASSERT_NE(stream, 0u) << (inMemory ? "memory" : "file");
    // Whole 16-bit frames of decoded output, the stray bytes left out.
    EXPECT_NEAR(PlayToEnd(stream, c.channels), c.presentSeconds, 1.0 / kRate)
        << (inMemory ? "memory" : "file");
    EXPECT_TRUE(bass().StreamFree(stream));
  }
  // The cases run in order, the direct ones first.
  if (c.direct) {
    EXPECT_FALSE(FFmpegLoaded()) << "read through FFmpeg";
  }
}

INSTANTIATE_TEST_SUITE_P(All, EngineWavLayouts,
                         ::testing::Values(WavLayout{"stereo", 2, 16, "", 0.4, 0.4, 0, true},
                                           WavLayout{"mono", 1, 16, "", 0.4, 0.4, 0, true},
                                           // An odd-length chunk is padded to an even length.
                                           WavLayout{"list_chunk", 2, 16,
                                                     "LIST" + Le(5, 4) + "INFOx" + '\0', 0.4, 0.4,
                                                     0, true},
                                           WavLayout{"cut_short", 2, 16, "", 1.0, 0.3, 0, true},
                                           WavLayout{"partial_frame", 2, 16, "", 0.4, 0.4, 3, true},
                                           WavLayout{"eight_bit", 1, 8, "", 0.4, 0.4, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeking in a WAV read directly: the position lands where it was put, past
// the end is refused, and playing on from there plays the rest.
TEST_F(EngineWav, DirectWavSeeksAndPlaysOn) {
  const WavLayout second{"second", 2, 16, "", 1.0, 1.0, 0, true};
  const std::string path = Write("second.wav", LayoutBytes(second));
  const BassStreamId stream = bass().File(path);
  ASSERT_NE(stream, 0u);
  const std::uint64_t half = kRate / 2 * 4;
  ASSERT_TRUE(bass().ChannelSetPosition(stream, half, OMBRIX_BASS_POS_BYTES));
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), half);
  EXPECT_FALSE(bass().ChannelSetPosition(stream, kRate * 4 * 2, OMBRIX_BASS_POS_BYTES));
  ASSERT_TRUE(bass().ChannelPlay(stream, 0));
  // The half second left, not the whole: the position never goes back
  // before where it was put.
  std::uint64_t lowest = UINT64_MAX;
  const auto deadline = Clock::now() + 10s;
  while (bass().ChannelIsActive(stream) != OMBRIX_BASS_STOPPED && Clock::now() < deadline) {
    lowest = std::min(lowest, bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  ASSERT_NE(lowest, UINT64_MAX) << "never seen playing";
  EXPECT_GE(lowest, half);
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), std::uint64_t{kRate} * 4);
  bass().StreamFree(stream);
}

// The files go when every suite is done.
struct Cleanup : ::testing::Environment {
  void TearDown() override {
    if (!EngineWav::folder_.empty()) std::filesystem::remove_all(EngineWav::folder_);
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

}  // namespace
}  // namespace ombrix::testing
