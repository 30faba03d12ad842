// AudioPlayer over the real engine, deployed from the program's embedded
// image, driven the way the text-to-speech window and the recorder drive it,
// and heard through a private PulseAudio null sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "audio_signal.h"
#include "base/engine_binding.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "pulse_fixture.h"
#include "sound/audio_player.h"
#include "sound_log_catcher.h"
#include "text/text.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = testkit::PulseServer::kRate;

class PlayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = std::string(::testing::TempDir()) + "player_real.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ::setenv("TMPDIR", folder.c_str(), 1);  // a deployment folder of our own
    server = new testkit::PulseServer;
    std::string why;
    if (!server->Start(&why)) error = "pulseaudio: " + why;
  }
  void TearDown() override {
    delete server;
    testkit::RemoveTree(folder);
  }
  static inline std::string folder;
  static inline std::string error;
  static inline testkit::PulseServer* server = nullptr;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

// Seconds of each of the tones 500, 700 and 1100 Hz heard in `run`, by
// 50 ms pieces.
std::map<int, double> ToneTimes(const std::vector<std::int16_t>& mono, testkit::Run run) {
  std::map<int, double> times;
  const std::size_t piece = kRate / 20;
  for (std::size_t at = run.begin; at + piece <= run.end; at += piece) {
    const double f = testkit::ZeroCrossingFrequency(mono, testkit::Run{at, at + piece}, kRate);
    for (const int tone : {500, 700, 1100}) {
      if (std::abs(f - tone) < 15) times[tone] += 0.05;
    }
  }
  return times;
}

class PlayerPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlayerEnvironment::error.empty()) << PlayerEnvironment::error;
  }

  // A file under a Chinese name; gives its GBK path as the callers hold it.
  static std::string SentenceFile(const std::string& name, const std::vector<testkit::Tone>& tones,
                                  int rate) {
    const std::string dir = PlayerEnvironment::folder + "/缓存/句子";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(
        testkit::WriteFile(path, testkit::WavBytes(testkit::ToneSamples(tones, rate, 1), rate, 1)));
    return Utf8ToGbk(path);
  }

  static testkit::PulseServer& server() { return *PlayerEnvironment::server; }
};

// The first player deploys the engine; the two speech services each call
// Init without arguments, and only the first succeeds.
TEST_F(PlayerPlayback, FirstPlayerDeploysTheEngineAndInitWorksOnce) {
  const std::string deployed = DeploymentFolder() + "bass.dll";
  ASSERT_FALSE(std::filesystem::exists(deployed));
  AudioPlayer ttsPlayer;
  ASSERT_TRUE(std::filesystem::exists(deployed));
  EXPECT_EQ(testkit::ReadFile(deployed), std::string(BassImage()));
  AudioPlayer servicePlayer1;
  AudioPlayer servicePlayer2;
  EXPECT_TRUE(servicePlayer1.Init());
  EXPECT_FALSE(servicePlayer2.Init());
  // A null sink settles on a new client's latency after a long first
  // silence; play that away so that the next tests hear sound at once.
  // The output opens with the first stream, at the first Init's rate.
  const std::string silence = testkit::WavBytes(std::vector<std::int16_t>(16000), 16000, 1);
  const StreamHandle warmUp = ttsPlayer.CreateStream("", silence);
  ASSERT_TRUE(ttsPlayer.Play(warmUp));
  const std::string inputs = server().Pactl({"list", "sink-inputs"});
  EXPECT_NE(inputs.find("s16le 2ch 44100Hz"), std::string::npos) << inputs;
  for (int i = 0; i < 50 && ttsPlayer.IsActive(warmUp) != 0; ++i)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ttsPlayer.IsActive(warmUp), 0);
  EXPECT_TRUE(ttsPlayer.FreeStream(warmUp));
}

// The text-to-speech playback worker plays sentence files one after another,
// polling every 200 ms, while the window thread pauses (saving the position)
// and resumes (restart, then the saved position).
TEST_F(PlayerPlayback, SentencesPlayInOrderThroughPauseAndResume) {
  AudioPlayer player;
  player.Init();  // may already be open: its answer does not matter here
  const std::vector<std::string> files = {
      SentenceFile("1.wav", {{500, 0.6}, {700, 0.6}}, 16000),
      SentenceFile("2.wav", {{1100, 0.5}}, 16000),
  };
  std::atomic<StreamHandle> current{0};
  std::atomic<bool> firstPlaying{false};

  testkit::MonitorRecorder recorder;
  ASSERT_TRUE(recorder.Start(server()));
  std::thread worker([&] {
    for (const std::string& file : files) {
      const StreamHandle stream = player.CreateStream(file);
      EXPECT_NE(stream, 0u) << GbkToUtf8(file);
      current = stream;
      EXPECT_TRUE(player.Play(stream));
      firstPlaying = true;
      while (player.IsActive(stream) != 0) std::this_thread::sleep_for(200ms);
      current = 0;
      EXPECT_TRUE(player.FreeStream(stream));
    }
  });
  while (!firstPlaying) std::this_thread::sleep_for(5ms);
  const StreamHandle stream = current;
  // Pause once 0.4 s of sentence 1 has been played, by the stream's own
  // clock: a loaded machine that wakes this thread late pauses at nearly the
  // same place instead of in sentence 2.
  constexpr std::uint64_t kPauseAt = 2 * 16000 * 4 / 10;  // bytes of 16 kHz mono
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (player.GetPosition(stream) < kPauseAt && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const std::uint64_t saved = player.GetPosition(stream);
  EXPECT_TRUE(player.Pause(stream));
  std::this_thread::sleep_for(600ms);
  EXPECT_NE(player.IsActive(stream), 0);  // the worker keeps waiting
  EXPECT_TRUE(player.Play(stream));
  EXPECT_TRUE(player.SetPosition(stream, saved));
  worker.join();
  std::this_thread::sleep_for(400ms);
  const auto mono = testkit::Channel(recorder.Stop(), 2);

  // Paused within sentence 1, with some of it left for after the pause.
  EXPECT_GE(saved, kPauseAt);
  EXPECT_LT(static_cast<double>(saved) / 2 / 16000, 1.0);
  const auto runs = testkit::SoundRuns(mono, kRate);
  // Sentence 1 before the pause, sentence 1 after it, then sentence 2 (its
  // start may follow within the join gap).
  ASSERT_GE(runs.size(), 2u);
  ASSERT_LE(runs.size(), 3u);
  EXPECT_NEAR(static_cast<double>(runs[1].begin - runs[0].end) / kRate, 0.6, 0.15);
  double sound = 0;
  for (const auto& run : runs) sound += testkit::SoundSeconds(mono, run, kRate);
  EXPECT_NEAR(sound, 1.7, 0.15);
  // How long each tone is heard before the pause and after it: what was
  // left of sentence 1 comes after the pause, not sentence 1 again.
  const double savedSeconds = static_cast<double>(saved) / 2 / 16000;
  // Everything up to the saved position was heard before the pause.
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[0], kRate), savedSeconds, 0.12);
  auto before = ToneTimes(mono, runs[0]);
  std::map<int, double> after;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    for (const auto& [tone, seconds] : ToneTimes(mono, runs[i])) after[tone] += seconds;
  }
  // Pieces of 50 ms straddling a change of tone count for neither.
  constexpr double kSlack = 0.11;
  EXPECT_NEAR(before[500], std::min(savedSeconds, 0.6), kSlack);
  EXPECT_NEAR(before[700], std::max(savedSeconds - 0.6, 0.0), kSlack);
  EXPECT_NEAR(before[1100], 0.0, kSlack);
  EXPECT_NEAR(after[500], 0.6 - std::min(savedSeconds, 0.6), kSlack);
  EXPECT_NEAR(after[700], 1.2 - std::max(savedSeconds, 0.6), kSlack);
  EXPECT_NEAR(after[1100], 0.5, kSlack);
}

// The recorder plays its last recording from memory and its stop button
// stops it; the poll then sees 0 and frees the stream.
TEST_F(PlayerPlayback, RecordingFromMemoryStopsOnRequest) {
  AudioPlayer player;
  player.Init();
  const std::string recording =
      testkit::WavBytes(testkit::ToneSamples({{800, 3.0}}, 16000, 1), 16000, 1);
  testkit::MonitorRecorder recorder;
  ASSERT_TRUE(recorder.Start(server()));
  const StreamHandle stream = player.CreateStream("", recording);
  ASSERT_NE(stream, 0u);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Play(stream));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(player.Stop(stream));
  const double played =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(player.IsActive(stream), 0);
  EXPECT_TRUE(player.FreeStream(stream));
  EXPECT_FALSE(player.FreeStream(stream));
  std::this_thread::sleep_for(400ms);
  const auto mono = testkit::Channel(recorder.Stop(), 2);
  const auto runs = testkit::SoundRuns(mono, kRate);
  ASSERT_EQ(runs.size(), 1u);
  // Start and stop both take effect at a device period (about 0.09 s).
  EXPECT_NEAR(testkit::SoundSeconds(mono, runs[0], kRate), played, 0.12);
  EXPECT_NEAR(testkit::ZeroCrossingFrequency(mono, runs[0], kRate), 800, 4);
}

// Nothing to play: the handle is 0, Play refuses it and the poll ends at once.
TEST_F(PlayerPlayback, NothingToPlayEndsAtOnce) {
  AudioPlayer player;
  player.Init();
  const StreamHandle none =
      player.CreateStream(Utf8ToGbk(PlayerEnvironment::folder + "/没有这个文件.wav"));
  EXPECT_EQ(none, 0u);
  EXPECT_FALSE(player.Play(none));
  EXPECT_EQ(player.IsActive(none), 0);
  const std::string notAudio = "这不是声音";
  EXPECT_EQ(player.CreateStream("", notAudio), 0u);
}

using testkit::SoundLogCatcher;

// A stream the engine refuses says nothing on screen; with the sound log on,
// the engine's own reason reaches it. Off by default.
TEST_F(PlayerPlayback, RefusedStreamsLeaveTheEnginesReasonInTheSoundLog) {
  AudioPlayer player;
  player.Init();
  std::string tooFast = testkit::WavBytes(testkit::ToneSamples({{440, 0.1}}, 8000, 1), 8000, 1);
  const std::uint32_t rate = 768000;  // beyond any device
  std::memcpy(tooFast.data() + 24, &rate, 4);
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"text", "plain text, not sound", "not a readable audio container"},
      {"768 kHz", tooFast, "beyond what any device plays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player.CreateStream("", c.bytes), 0u) << c.what;
    EXPECT_TRUE(SoundLogCatcher::lines.isEmpty()) << "the log is off by default";
    SoundLogCatcher log;
    EXPECT_EQ(player.CreateStream("", c.bytes), 0u) << c.what;
    ASSERT_EQ(SoundLogCatcher::lines.size(), 1) << c.what;
    EXPECT_TRUE(SoundLogCatcher::lines[0].contains(QString::fromUtf8(c.reason)))
        << c.what << ": " << SoundLogCatcher::lines[0].toStdString();
  }
}

}  // namespace
}  // namespace ombrix
