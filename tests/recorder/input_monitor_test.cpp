// The input monitor against a private PulseAudio server whose default
// source is a "microphone" fed by what is played into the null sink: the
// latest 2048 samples carry the tone at its level and frequency, silence
// before it, and the reads stay safe around start and stop.
#include "recorder/input_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio_signal.h"
#include "microphone_suite.h"
#include "pulse_fixture.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace tk = testkit;

class MonitorTest : public tk::MicrophoneSuite {
 protected:
  static bool WaitForSamples(const InputMonitor& monitor, std::uint64_t atLeast) {
    for (int i = 0; i < 500; ++i) {
      if (monitor.Received() >= atLeast) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Plays a tone into the sink on a thread of its own.
  std::thread PlayTone(double frequency, double seconds, double amplitude) {
    const std::string wav =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/monitor-tone.wav";
    EXPECT_TRUE(tk::WriteFile(
        wav, tk::WavBytes(tk::ToneSamples({{frequency, seconds}}, 44100, 2, amplitude), 44100, 2)));
    return std::thread([wav] {
      tk::RunChild({"paplay", "--device=" + server_->sink(), wav},
                   {"PULSE_SERVER=" + server_->address()});
      std::remove(wav.c_str());
    });
  }
};

struct LevelCase {
  const char* name;
  double frequency;
  double amplitude;
};

class MonitorLevels : public MonitorTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MonitorLevels, LatestSamplesCarryTheToneAtItsLevel) {
  const LevelCase c = GetParam();
  InputMonitor monitor;
  std::string error;
  ASSERT_TRUE(monitor.Start(&error)) << error;
  EXPECT_TRUE(monitor.Running());
  ASSERT_TRUE(WaitForSamples(monitor, kMonitorSamples)) << "no samples from the test microphone";
  // Before the tone: silence.
  for (std::int16_t s : monitor.Latest()) ASSERT_LT(std::abs(s), 200);

  std::thread player = PlayTone(c.frequency, 1.5, c.amplitude);
  std::this_thread::sleep_for(900ms);
  const std::vector<std::int16_t> latest = monitor.Latest();
  player.join();
  monitor.Stop();
  EXPECT_FALSE(monitor.Running());

  ASSERT_EQ(latest.size(), static_cast<std::size_t>(kMonitorSamples));
  const std::int16_t low = *std::min_element(latest.begin(), latest.end());
  const std::int16_t high = *std::max_element(latest.begin(), latest.end());
  const double peak = c.amplitude * 32767;
  EXPECT_NEAR(-low, peak, peak * 0.1);
  EXPECT_NEAR(high, peak, peak * 0.1);
  const tk::Run all{0, latest.size()};
  EXPECT_NEAR(tk::ZeroCrossingFrequency(latest, all, kMonitorRate), c.frequency,
              c.frequency * 0.03);
  // Sample(i) is element i - 1 of the latest samples (no more arrive once stopped).
  EXPECT_EQ(monitor.Sample(1), monitor.Latest()[0]);
  EXPECT_EQ(monitor.Sample(kMonitorSamples), monitor.Latest()[kMonitorSamples - 1]);
}

INSTANTIATE_TEST_SUITE_P(Tones, MonitorLevels,
                         ::testing::Values(LevelCase{"Quiet500Hz", 500, 0.25},
                                           LevelCase{"Half1000Hz", 1000, 0.5},
                                           LevelCase{"Loud700Hz", 700, 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, StartTwiceStopTwiceAndReadsOutOfRange) {
  InputMonitor monitor;
  EXPECT_FALSE(monitor.Running());
  EXPECT_EQ(monitor.Sample(1), 0);
  monitor.Stop();  // nothing running: nothing happens
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(monitor.Start());  // already running
  ASSERT_TRUE(WaitForSamples(monitor, 1));
  EXPECT_EQ(monitor.Sample(0), 0);
  EXPECT_EQ(monitor.Sample(kMonitorSamples + 1), 0);
  EXPECT_EQ(monitor.Sample(-5), 0);
  monitor.Stop();
  monitor.Stop();
  const std::uint64_t received = monitor.Received();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(monitor.Received(), received) << "no samples once stopped";
  // Starting again begins from silence.
  ASSERT_TRUE(monitor.Start());
  EXPECT_LE(monitor.Received(), 2048u);
}

TEST_F(MonitorTest, ReadersOnOtherThreadsWhileItRunsAndStops) {
  InputMonitor monitor;
  ASSERT_TRUE(monitor.Start());
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  std::thread reader([&] {
    while (!done) {
      volatile std::int16_t s = monitor.Sample(1 + static_cast<int>(reads % kMonitorSamples));
      (void)s;
      EXPECT_EQ(monitor.Latest().size(), static_cast<std::size_t>(kMonitorSamples));
      ++reads;
    }
  });
  std::thread player = PlayTone(440, 0.6, 0.5);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    monitor.Stop();
    ASSERT_TRUE(monitor.Start());
  }
  player.join();
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 100u);
}

}  // namespace
}  // namespace ombrix
