// Without any output device the engine makes no streams and plays nothing;
// nothing crashes or waits. BASS_Init only takes the choice of device: the
// output opens with the first stream, so that is where its absence shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "audio_signal.h"
#include "bass_engine.h"

namespace ombrix::testing {
namespace {

TEST(EngineWithoutDevice, InitFailsAndNothingPlays) {
  BassEngine bass;
  ASSERT_EQ(bass.Load(), "");
  // Named for this process: another run of this test may be going on.
  const std::string path =
      std::string(::testing::TempDir()) + "nodevice." + std::to_string(::getpid()) + ".wav";
  ASSERT_TRUE(testkit::WriteFile(
      path, testkit::WavBytes(testkit::ToneSamples({{440, 0.2}}, 44100, 2), 44100, 2)));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bass.Init(-1, 44100, 0, nullptr, nullptr), 1);
  EXPECT_EQ(bass.Init(-1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(bass.Init(3, 44100, 0, nullptr, nullptr), 0);
  // Every stream looks for the output again (a server may have come up),
  // and each finds none.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const BassStreamId stream = bass.File(path);
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(bass.ChannelPlay(stream, 1), 0);
    EXPECT_EQ(bass.ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ombrix::testing
