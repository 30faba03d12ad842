// Without any output device the engine refuses to start and makes no
// streams; nothing crashes or waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "audio_signal.h"
#include "bass_engine.h"

namespace ombrix::testing {
namespace {

TEST(EngineWithoutDevice, InitFailsAndNothingPlays) {
  BassEngine bass;
  ASSERT_EQ(bass.Load(), "");
  const std::string path = std::string(::testing::TempDir()) + "nodevice.wav";
  ASSERT_TRUE(testkit::WriteFile(
      path, testkit::WavBytes(testkit::ToneSamples({{440, 0.2}}, 44100, 2), 44100, 2)));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bass.Init(-1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(bass.Init(-1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(bass.Init(3, 44100, 0, nullptr, nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const BassStreamId stream = bass.File(path);
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(bass.ChannelPlay(stream, 1), 0);
  EXPECT_EQ(bass.ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ombrix::testing
