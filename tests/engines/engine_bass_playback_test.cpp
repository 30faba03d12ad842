// The audio engine playing into a private PulseAudio null sink; what it
// played is recorded from the sink's monitor and measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "audio_signal.h"
#include "bass_engine.h"
#include "loopback_server.h"
#include "pulse_fixture.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;

using testkit::Tone;

constexpr int kRate = testkit::PulseServer::kRate;
constexpr double kWindow = 0.05;  // seconds per frequency estimate

// Eight 250 ms steps, 400 Hz to 1800 Hz: the frequency heard tells how far
// into the stream the sound came from.
const std::vector<Tone> kSteps = {{400, .25},  {600, .25},  {800, .25},  {1000, .25},
                                  {1200, .25}, {1400, .25}, {1600, .25}, {1800, .25}};
constexpr double kStepsSeconds = 2.0;

// Step index heard in [at, at + window), or -1 when it is no clean step.
int StepAt(const std::vector<std::int16_t>& mono, std::size_t at) {
  const auto window = static_cast<std::size_t>(kWindow * kRate);
  const double f = testkit::ZeroCrossingFrequency(mono, testkit::Run{at, at + window}, kRate);
  const int step = static_cast<int>(std::lround((f - 400.0) / 200.0));
  if (step < 0 || step > 7 || std::abs(f - (400.0 + 200.0 * step)) > 40.0) return -1;
  return step;
}

// Steps heard over a run, in order, skipping its first `skipSeconds`.
std::vector<int> StepsHeard(const std::vector<std::int16_t>& mono, testkit::Run run,
                            double skipSeconds = 0) {
  std::vector<int> steps;
  const auto window = static_cast<std::size_t>(kWindow * kRate);
  for (std::size_t at = run.begin + static_cast<std::size_t>(skipSeconds * kRate);
       at + window <= run.end; at += window) {
    if (const int step = StepAt(mono, at); step >= 0) steps.push_back(step);
  }
  return steps;
}

double Seconds(std::size_t samples) { return static_cast<double>(samples) / kRate; }

double SoundSeconds(const std::vector<std::int16_t>& mono, const std::vector<testkit::Run>& runs) {
  double total = 0;
  for (const auto& run : runs) total += testkit::SoundSeconds(mono, run, kRate);
  return total;
}

// "[0.210-1.010 s] [1.510-2.700 s]": for failure messages.
std::string Describe(const std::vector<testkit::Run>& runs) {
  std::string text;
  char piece[64];
  for (const auto& run : runs) {
    std::snprintf(piece, sizeof piece, "[%.3f-%.3f s] ", Seconds(run.begin), Seconds(run.end));
    text += piece;
  }
  return text.empty() ? "no sound" : text;
}

// One private server, one engine and one device per process, as in the
// program; the server goes when the process has finished its tests.
class PlaybackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new testkit::PulseServer;
    std::string why;
    if (!server->Start(&why)) {
      error = "pulseaudio: " + why;
      return;
    }
    engine = new BassEngine;
    if (const std::string missing = engine->Load(); !missing.empty()) {
      error = "engine: " + missing;
      return;
    }
    if (!engine->Init(-1, 44100, 0, nullptr, nullptr)) {
      error = "BASS_Init failed";
      return;
    }
    // A null sink takes a moment to settle on a newly connected client's
    // latency, with a long silence first; let that pass before any test.
    const std::string warmUp =
        testkit::WavBytes(std::vector<std::int16_t>(44100 * 2 / 5), 44100, 2);
    const BassStreamId stream = engine->Memory(warmUp);
    if (stream == 0 || !engine->ChannelPlay(stream, 1) || !engine->WaitInactive(stream, 10s)) {
      error = "the warm-up stream did not play";
    }
    engine->StreamFree(stream);
    // A folder of this run's own: another run of these tests may be going on.
    std::string pattern = std::string(::testing::TempDir()) + "engine_playback.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) error = "cannot make a temporary folder";
    folder = pattern;
  }
  void TearDown() override {
    // The device stays open until the process ends, as in the program.
    delete server;
    server = nullptr;
    testkit::RemoveTree(folder);
  }

  static inline testkit::PulseServer* server = nullptr;
  static inline BassEngine* engine = nullptr;
  static inline std::string error;
  static inline std::string folder;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlaybackEnvironment);

class EnginePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlaybackEnvironment::error.empty()) << PlaybackEnvironment::error;
  }

  static std::string WriteWav(const std::string& name, const std::vector<Tone>& tones, int rate,
                              int channels, double amplitude = 0.5) {
    const std::string path = folder_ + "/" + name;
    EXPECT_TRUE(testkit::WriteFile(
        path,
        testkit::WavBytes(testkit::ToneSamples(tones, rate, channels, amplitude), rate, channels)));
    return path;
  }

  // Records the monitor while `drive` runs, plus a margin for the sound
  // still under way in the device; gives channel `channel` of it.
  static std::vector<std::int16_t> Record(const std::function<void()>& drive, int channel = 0) {
    testkit::MonitorRecorder recorder;
    EXPECT_TRUE(recorder.Start(*server_));
    drive();
    std::this_thread::sleep_for(400ms);
    return testkit::Channel(recorder.Stop(), testkit::PulseServer::kChannels, channel);
  }

  static BassEngine& bass() { return *PlaybackEnvironment::engine; }
  static inline testkit::PulseServer*& server_ = PlaybackEnvironment::server;
  static inline const std::string& folder_ = PlaybackEnvironment::folder;
};

TEST_F(EnginePlayback, SecondInitFailsAndChangesNothing) {
  EXPECT_EQ(bass().Init(-1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(bass().Init(-1, 22050, 0, nullptr, nullptr), 0);
  EXPECT_EQ(bass().Init(0, 8000, 0, nullptr, nullptr), 0);

  // The output still plays at the first rate: one server stream at 44100 Hz
  // while the tone plays, and the tone keeps its pitch.
  const std::string path = WriteWav("after_init.wav", {{500, 0.8}}, 44100, 2);
  std::string during;
  const auto mono = Record([&] {
    const BassStreamId stream = bass().File(path);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    during = server_->Pactl({"list", "sink-inputs"});
    EXPECT_TRUE(bass().WaitInactive(stream, 3s));
    bass().StreamFree(stream);
  });
  EXPECT_NE(during.find("s16le 2ch 44100Hz"), std::string::npos) << during;
  EXPECT_EQ(during.find("22050Hz"), std::string::npos) << during;
  EXPECT_EQ(during.find("8000Hz"), std::string::npos) << during;
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 1u) << Describe(runs);
  EXPECT_NEAR(testkit::ZeroCrossingFrequency(mono, runs[0], kRate), 500.0, 2.5);
}

enum class Kind { File, Memory, Url };

struct ToneCase {
  const char* name;
  Kind kind;
  int rate;
  int channels;
  double frequency;
  double seconds;
};

class EngineTone : public EnginePlayback, public ::testing::WithParamInterface<ToneCase> {};

// A tone comes back at its frequency and for its length, from every kind of
// source and through resampling; mono plays at full level on both sides.
TEST_P(EngineTone, ComesBackAtItsFrequencyAndLength) {
  const ToneCase c = GetParam();
  const auto samples = testkit::ToneSamples({{c.frequency, c.seconds}}, c.rate, c.channels, 0.5);
  const std::string bytes = testkit::WavBytes(samples, c.rate, c.channels);
  const std::string path = folder_ + "/" + c.name + ".wav";
  ASSERT_TRUE(testkit::WriteFile(path, bytes));
  testkit::LoopbackServer http;
  http.OnRequest([&](const testkit::ReceivedRequest&) {
    return testkit::Reply::Status(200, bytes, {"Content-Type: audio/wav"});
  });

  std::uint64_t endPosition = 0;
  const auto recorded = [&] {
    testkit::MonitorRecorder recorder;
    EXPECT_TRUE(recorder.Start(*server_));
    BassStreamId stream = 0;
    switch (c.kind) {
      case Kind::File:
        stream = bass().File(path);
        break;
      case Kind::Memory:
        stream = bass().Memory(bytes);
        break;
      case Kind::Url:
        stream = bass().StreamCreateURL(http.Url("/tone.wav").c_str(), 0, 0, nullptr, nullptr);
        break;
    }
    EXPECT_NE(stream, 0u);
    EXPECT_TRUE(bass().ChannelPlay(stream, 1));
    EXPECT_TRUE(bass().WaitInactive(stream, 10s));
    endPosition = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    EXPECT_TRUE(bass().StreamFree(stream));
    std::this_thread::sleep_for(400ms);
    return recorder.Stop();
  }();
  // Positions count the source's own frames as 16-bit samples.
  EXPECT_EQ(endPosition, samples.size() * 2);

  const auto left = testkit::Channel(recorded, 2, 0);
  const auto right = testkit::Channel(recorded, 2, 1);
  const auto runs = testkit::SoundRuns(left, kRate);
  ASSERT_EQ(runs.size(), 1u) << Describe(runs);
  EXPECT_NEAR(testkit::SoundSeconds(left, runs[0], kRate), c.seconds, 0.015);
  EXPECT_NEAR(testkit::ZeroCrossingFrequency(left, runs[0], kRate), c.frequency,
              c.frequency * 0.003);
  const testkit::Run middle{runs[0].begin + runs[0].size() / 4, runs[0].end - runs[0].size() / 4};
  const double expectedLevel = 0.5 * 32767 / std::sqrt(2.0);
  EXPECT_NEAR(testkit::ToneLevel(left, middle, kRate, c.frequency), expectedLevel,
              expectedLevel * 0.05);
  EXPECT_NEAR(testkit::ToneLevel(right, middle, kRate, c.frequency), expectedLevel,
              expectedLevel * 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EngineTone,
    ::testing::Values(ToneCase{"file_44k_stereo", Kind::File, 44100, 2, 440, 1.0},
                      ToneCase{"file_22k_mono", Kind::File, 22050, 1, 1000, 0.8},
                      ToneCase{"file_48k_stereo", Kind::File, 48000, 2, 660, 0.6},
                      ToneCase{"memory_16k_mono", Kind::Memory, 16000, 1, 523, 0.7},
                      ToneCase{"url_44k_stereo", Kind::Url, 44100, 2, 880, 0.7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnginePlayback, PauseHoldsThePlaceAndPlayGoesOnFromIt) {
  const std::string path = WriteWav("steps_pause.wav", kSteps, 44100, 2);
  std::uint64_t pausedAt = 0;
  double playedFor = 0;  // wall time from play to pause, as it really passed
  double pausedFor = 0;
  const auto mono = Record([&] {
    const BassStreamId stream = bass().File(path);
    ASSERT_NE(stream, 0u);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(bass().ChannelPause(stream));
    const auto paused = std::chrono::steady_clock::now();
    playedFor = std::chrono::duration<double>(paused - started).count();
    EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_PAUSED);
    pausedAt = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), pausedAt);
    EXPECT_TRUE(bass().ChannelPause(stream));  // paused stays paused
    pausedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
    ASSERT_TRUE(bass().ChannelPlay(stream, 0));
    EXPECT_TRUE(bass().WaitInactive(stream, 5s));
    bass().StreamFree(stream);
  });
  // The place held is what was heard before the pause, and no more than the
  // time it had to play.
  EXPECT_GT(pausedAt, 0u);
  EXPECT_EQ(pausedAt % 4, 0u);
  EXPECT_LE(static_cast<double>(pausedAt) / (44100 * 4), playedFor);

  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 2u) << Describe(runs);
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[0], kRate),
              static_cast<double>(pausedAt) / (44100 * 4), 0.1);
  EXPECT_NEAR(Seconds(runs[1].begin - runs[0].end), pausedFor, 0.15);
  // Nothing lost, nothing played twice.
  EXPECT_NEAR(SoundSeconds(mono, runs), kStepsSeconds, 0.03);
  // The second part starts where the first stopped, and all of it follows.
  std::vector<int> steps = StepsHeard(mono, runs[0]);
  const std::vector<int> after = StepsHeard(mono, runs[1]);
  ASSERT_FALSE(steps.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), steps.back());
  EXPECT_LE(after.front(), steps.back() + 1);
  steps.insert(steps.end(), after.begin(), after.end());
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(steps.front(), 0);
  EXPECT_EQ(steps.back(), 7);
}

// The text-to-speech window resumes by restarting and moving to the saved
// position; the listener hears the rest, not the beginning again.
TEST_F(EnginePlayback, RestartThenSavedPositionResumesThere) {
  const std::string path = WriteWav("steps_resume.wav", kSteps, 22050, 1);
  std::uint64_t saved = 0;
  const auto mono = Record([&] {
    const BassStreamId stream = bass().File(path);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    std::this_thread::sleep_for(1100ms);
    saved = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    ASSERT_TRUE(bass().ChannelPause(stream));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    ASSERT_TRUE(bass().ChannelSetPosition(stream, saved, OMBRIX_BASS_POS_BYTES));
    EXPECT_TRUE(bass().WaitInactive(stream, 5s));
    bass().StreamFree(stream);
  });
  EXPECT_EQ(saved % 2, 0u);  // whole mono frames
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 2u) << Describe(runs);
  // A restart can let one device period of the beginning through before the
  // move; allow for it, but not for a replay.
  EXPECT_NEAR(SoundSeconds(mono, runs), kStepsSeconds, 0.07)
      << Describe(runs) << " saved " << saved / 2.0 / 22050 << " s, first part "
      << testkit::SoundSeconds(mono, runs[0], kRate) << " s, second part "
      << testkit::SoundSeconds(mono, runs[1], kRate) << " s";
  const std::vector<int> before = StepsHeard(mono, runs[0]);
  const std::vector<int> after = StepsHeard(mono, runs[1], 0.06);
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), before.back());
  EXPECT_LE(after.front(), before.back() + 1);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(after.back(), 7);
}

TEST_F(EnginePlayback, StopSilencesAtOnceAndRestartPlaysFromTheBeginning) {
  const std::string path = WriteWav("steps_stop.wav", kSteps, 44100, 2);
  double playedBeforeStop = 0;
  std::uint64_t stoppedAt = 0;
  const auto mono = Record([&] {
    const BassStreamId stream = bass().File(path);
    ASSERT_NE(stream, 0u);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(bass().ChannelStop(stream));
    playedBeforeStop =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
    stoppedAt = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), stoppedAt);
    EXPECT_FALSE(bass().ChannelPause(stream));  // a stopped stream cannot pause
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    EXPECT_TRUE(bass().WaitInactive(stream, 5s));
    bass().StreamFree(stream);
  });
  EXPECT_NEAR(static_cast<double>(stoppedAt) / (44100 * 4), playedBeforeStop, 0.1);
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 2u) << Describe(runs);
  // Start and stop both take effect at a device period (about 0.09 s).
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[0], kRate), playedBeforeStop, 0.12);
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[1], kRate), kStepsSeconds, 0.015);
  const std::vector<int> again = StepsHeard(mono, runs[1]);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), 0);
  EXPECT_EQ(again.back(), 7);
  EXPECT_TRUE(std::is_sorted(again.begin(), again.end()));
}

TEST_F(EnginePlayback, StreamsPlayingTogetherAreMixed) {
  const std::string low = WriteWav("mix_low.wav", {{440, 1.0}}, 44100, 2, 0.3);
  const std::string high = WriteWav("mix_high.wav", {{1250, 1.0}}, 32000, 1, 0.3);
  const auto mono = Record([&] {
    const BassStreamId a = bass().File(low);
    const BassStreamId b = bass().File(high);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);
    ASSERT_TRUE(bass().ChannelPlay(a, 1));
    ASSERT_TRUE(bass().ChannelPlay(b, 1));
    EXPECT_TRUE(bass().WaitInactive(a, 3s));
    EXPECT_TRUE(bass().WaitInactive(b, 3s));
    bass().StreamFree(a);
    bass().StreamFree(b);
  });
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_GE(runs.size(), 1u) << Describe(runs);
  const testkit::Run middle{runs[0].begin + kRate / 4, runs[0].begin + kRate / 2};
  const double expected = 0.3 * 32767 / std::sqrt(2.0);
  EXPECT_NEAR(testkit::ToneLevel(mono, middle, kRate, 440), expected, expected * 0.08);
  EXPECT_NEAR(testkit::ToneLevel(mono, middle, kRate, 1250), expected, expected * 0.08);
}

// Short sounds are written to the server whole, so the engine asks the
// server to drain them almost at once; freeing, stopping, moving or
// restarting a stream while that drain is outstanding must leave nothing
// that the server's answer could still reach (the sanitizer build reports
// any such access), no server stream behind, and an engine that still plays.
TEST_F(EnginePlayback, StreamsEndedWhileTheServerDrainsLeaveNothingBehind) {
  std::vector<std::string> clips;
  for (const double seconds : {0.03, 0.08, 0.15})
    clips.push_back(testkit::WavBytes(testkit::ToneSamples({{700, seconds}}, 44100, 2), 44100, 2));
  enum Ending { Free, StopThenFree, MoveThenFree, RestartThenFree, PlayOutThenFree, kEndings };
  std::atomic<int> played{0};
  const auto racer = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 40; ++round) {
      const std::string& clip = clips[random() % clips.size()];
      const BassStreamId stream = bass().Memory(clip);
      ASSERT_NE(stream, 0u) << round;
      ASSERT_TRUE(bass().ChannelPlay(stream, 1)) << round;
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
      switch (static_cast<Ending>(round % kEndings)) {
        case Free:
        case kEndings:
          break;
        case StopThenFree:
          EXPECT_TRUE(bass().ChannelStop(stream)) << round;
          break;
        case MoveThenFree:
          EXPECT_TRUE(bass().ChannelSetPosition(stream, 0, OMBRIX_BASS_POS_BYTES)) << round;
          break;
        case RestartThenFree:
          EXPECT_TRUE(bass().ChannelPlay(stream, 1)) << round;
          break;
        case PlayOutThenFree:
          EXPECT_TRUE(bass().WaitInactive(stream, 5s)) << round;
          EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), clip.size() - 44)
              << round;
          break;
      }
      EXPECT_TRUE(bass().StreamFree(stream)) << round;
      ++played;
    }
  };
  std::thread second(racer, 2);
  racer(1);
  second.join();
  EXPECT_EQ(played.load(), 80);

  // Every server stream is gone once its engine stream is freed.
  std::string left;
  for (int i = 0; i < 100; ++i) {
    left = server_->Pactl({"list", "short", "sink-inputs"});
    if (left.empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(left, "");

  // The server connection still serves: a tone plays in full.
  const std::string path = WriteWav("after_races.wav", {{900, 0.5}}, 44100, 2);
  const auto mono = Record([&] {
    const BassStreamId stream = bass().File(path);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(bass().ChannelPlay(stream, 1));
    EXPECT_TRUE(bass().WaitInactive(stream, 5s));
    EXPECT_TRUE(bass().StreamFree(stream));
  });
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 1u) << Describe(runs);
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[0], kRate), 0.5, 0.015);
  EXPECT_NEAR(testkit::ZeroCrossingFrequency(mono, runs[0], kRate), 900.0, 4.5);
}

}  // namespace
}  // namespace ombrix::testing
