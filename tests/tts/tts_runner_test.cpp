// The runs of the text-to-speech window with the real speech engine and the
// real audio engine (playing into SDL's disk driver, in real time): sentence
// files played in order while they arrive, the whole speech saved under one
// header, pause and resume at the held position, stop, runs that follow one
// another (a new one stops the previous), shutdown in the middle of a run,
// and outcomes that are no success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "sound/audio_player.h"
#include "sound/process_objects.h"
#include "sound/speech_service.h"
#include "tts/tts_text.h"
#include "tts_test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testkit::ParseWav;
using testkit::ReadFile;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testkit::TtsEnvironment);

// Two to three seconds of speech each.
const char* const kSentences[] = {
    "我们一起去公园散步吧。",
    "湖边的柳树发芽了。",
    "孩子们在放风筝。",
};

std::string Text(int sentences) {
  std::string text;
  for (int i = 0; i < sentences; ++i) text += kSentences[i % 3];
  return text;
}

// Data of each sentence file, joined.
std::string Joined(const std::vector<std::string>& wavFiles) {
  std::string data;
  for (const std::string& f : wavFiles) data += ParseWav(f).data;
  return data;
}

class TtsRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CreateProcessObjects();
    ttsService().Login("0123abcd");
  }
  static void TearDownTestSuite() { DestroyProcessObjects(); }

  void SetUp() override {
    fs::remove_all(RunDirectory());
    fs::create_directories(RunDirectory());
    runner_ = std::make_unique<TtsRunner>(ttsService(), ttsPlayer());
    runner_->SetEvents(events_);
    testkit::PlaybackLog* log = &log_;
    runner_->SetProbe({[log](int n) { (*log)(n); }, {}});
  }
  void TearDown() override {
    runner_->Shutdown();
    runner_.reset();
  }

  static TtsJob Job(const std::string& utf8Text, const std::string& utf8Name = "音频文件") {
    TtsJob job;
    job.text = Gbk(utf8Text);
    job.saveName = Gbk(utf8Name);
    job.sentenceFolder = CachePath("下载");
    job.outputFolder = AudioOutputFolder();
    return job;
  }
  static std::string Saved(const std::string& utf8Name = "音频文件") {
    return AudioOutputFolder() + "/" + utf8Name + ".wav";
  }
  bool WaitEnded(std::chrono::milliseconds timeout = 60s) {
    return events_->WaitFor("ended", timeout);
  }

  std::unique_ptr<TtsRunner> runner_;
  std::shared_ptr<testkit::RecordingEvents> events_ = std::make_shared<testkit::RecordingEvents>();
  testkit::PlaybackLog log_{CachePath("下载")};
};

TEST_F(TtsRunnerTest, PlaysEachSentenceWhileTheRestArrivesAndSavesTheWhole) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runner_->PlayOrSave(Job(Text(2))), TtsRunner::Outcome::Started);
  EXPECT_TRUE(runner_->Playing());
  ASSERT_TRUE(WaitEnded());
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  runner_->WaitIdle();

  const std::vector<int> played = log_.started();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0], 1);
  EXPECT_EQ(played[1], 2);
  for (const std::string& file : log_.files()) EXPECT_TRUE(testkit::IsSpeechWav(ParseWav(file)));

  const testkit::WavFile saved = ParseWav(ReadFile(Saved()));
  ASSERT_TRUE(testkit::IsSpeechWav(saved));
  EXPECT_EQ(saved.data, Joined(log_.files())) << "the sentences joined in order under one header";
  EXPECT_GT(saved.Seconds(), 3.0);
  // Playback runs in real time: the run lasts as long as its speech.
  EXPECT_GT(elapsed, saved.Seconds() * 0.9);

  EXPECT_THAT(events_->Whats(), ElementsAre("status:已经全部缓存到本地了", "saved", "ended"));
  EXPECT_FALSE(fs::exists(CachePath("下载"))) << "the sentence folder goes with the run";
  EXPECT_FALSE(runner_->Playing());
  EXPECT_FALSE(runner_->Busy());
  EXPECT_FALSE(runner_->Saving()) << "saved: nothing to wait for";
}

TEST_F(TtsRunnerTest, PauseHoldsTheSentenceAndResumeGoesOnFromThere) {
  runner_->PlayOrSave(Job(Text(2)));
  ASSERT_TRUE(log_.WaitForSentence(1, 20s));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(runner_->Pause());
  EXPECT_TRUE(runner_->Paused());
  const std::uint64_t held = runner_->PlayedBytes();
  EXPECT_GT(held, 10000u) << "about 0.7 s of 16 kHz mono was played";
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(runner_->PlayedBytes(), held) << "nothing plays while paused";
  EXPECT_EQ(log_.started().size(), 1u) << "the playback waits through the pause";

  EXPECT_EQ(runner_->PlayOrSave(Job("另一段文字")), TtsRunner::Outcome::Resumed);
  EXPECT_FALSE(runner_->Paused());
  const std::uint64_t resumedAt = runner_->PlayedBytes();
  EXPECT_GE(resumedAt, held);
  EXPECT_LT(resumedAt, held + 8000) << "resumed at the held position, not from the start";
  std::this_thread::sleep_for(400ms);
  EXPECT_GT(runner_->PlayedBytes(), held + 4000);
  ASSERT_TRUE(WaitEnded());
  EXPECT_THAT(log_.started(), Contains(2)) << "the following sentences play after it";
  // The resume did not start a run of the other text.
  runner_->WaitIdle();
  EXPECT_EQ(ParseWav(ReadFile(Saved())).data, Joined(log_.files()));
}

TEST_F(TtsRunnerTest, StopEndsPlaybackClearsThePauseAndTheNextClickStartsAfresh) {
  runner_->PlayOrSave(Job(Text(3)));
  ASSERT_TRUE(log_.WaitForSentence(1, 20s));
  ASSERT_TRUE(runner_->Pause());
  runner_->Stop();
  EXPECT_FALSE(runner_->Paused());
  EXPECT_FALSE(runner_->Playing());
  ASSERT_TRUE(WaitEnded(2s)) << "the playback notices the stop at once";
  EXPECT_THAT(log_.started(), ElementsAre(1));
  EXPECT_FALSE(runner_->Pause()) << "nothing to pause";
  // The stop left the synthesis going: it saves the whole speech. (A new
  // run asked for before that would stop it.)
  ASSERT_TRUE(events_->WaitFor("saved", 30s));

  EXPECT_EQ(runner_->PlayOrSave(Job(Text(2), "第二次")), TtsRunner::Outcome::Started);
  ASSERT_TRUE(log_.WaitForSentence(2, 30s));
  runner_->WaitIdle();
  // The stopped run still saved its whole speech; the new one saved its own.
  const testkit::WavFile first = ParseWav(ReadFile(Saved()));
  const testkit::WavFile second = ParseWav(ReadFile(Saved("第二次")));
  ASSERT_TRUE(testkit::IsSpeechWav(first));
  ASSERT_TRUE(testkit::IsSpeechWav(second));
  EXPECT_GT(first.Seconds(), 4.0);
  EXPECT_EQ(second.data, Joined({log_.files()[1], log_.files()[2]}));
}

TEST_F(TtsRunnerTest, ANewRunStopsThePreviousOneAndNeverSharesItsFiles) {
  // An earlier speech under the first run's name: a run cut short keeps it.
  fs::create_directories(AudioOutputFolder());
  const std::string earlier = SpeechService::AddWavHeader(std::string(3200, '\x05'));
  ASSERT_TRUE(testkit::WriteFile(Saved("长文"), earlier));
  // Long enough that its synthesis is still busy when the next run is asked for.
  std::string longText;
  while (longText.size() < 12000) longText += Text(3);
  runner_->PlayOrSave(Job(longText, "长文"));
  ASSERT_TRUE(log_.WaitForSentence(1, 20s));
  runner_->Stop();
  ASSERT_TRUE(runner_->Busy()) << "the first synthesis should still be running";
  EXPECT_EQ(runner_->PlayOrSave(Job(Text(2), "短文")), TtsRunner::Outcome::Started);
  ASSERT_TRUE(log_.WaitForSentence(2, 60s));
  runner_->WaitIdle();

  // Each sentence file the second run played was its own, and its speech
  // holds exactly them.
  const std::vector<std::string> files = log_.files();
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(ParseWav(ReadFile(Saved("短文"))).data,
            Joined(std::vector<std::string>(files.begin() + 1, files.end())));
  // The first run stopped where it was: its speech, incomplete, was not
  // written over the earlier file, and only the second run says "saved".
  EXPECT_EQ(ReadFile(Saved("长文")), earlier);
  const std::vector<std::string> reports = events_->Whats();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "saved"), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(AudioOutputFolder()), fs::directory_iterator()), 2)
      << "no half-written file";
}

TEST_F(TtsRunnerTest, ShutdownInTheMiddleKeepsTheEarlierFileAndLeavesNothingBehind) {
  fs::create_directories(AudioOutputFolder());
  const std::string earlier = SpeechService::AddWavHeader(std::string(3200, '\x05'));
  ASSERT_TRUE(testkit::WriteFile(Saved(), earlier));
  std::string longText;
  while (longText.size() < 30000) longText += Text(3);
  runner_->PlayOrSave(Job(longText));
  ASSERT_TRUE(log_.WaitForSentence(1, 20s));
  EXPECT_TRUE(runner_->Saving()) << "the end of the run asks before cutting it off";

  const auto started = std::chrono::steady_clock::now();
  runner_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(runner_->Busy());
  EXPECT_FALSE(runner_->Saving());
  EXPECT_EQ(ReadFile(Saved()), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(AudioOutputFolder()), fs::directory_iterator()), 1)
      << "no half-written file";
  EXPECT_FALSE(fs::exists(CachePath("下载")));
  EXPECT_THAT(events_->Whats(), Not(Contains("saved")));
}

TEST_F(TtsRunnerTest, RunsWithoutSpeechOrWithoutAPlaceToSaveDoNotClaimSuccess) {
  struct Case {
    const char* name;
    const char* text;
    const char* speed;
    bool outputFolderIsAFile;
    const char* status;
  };
  const Case cases[] = {
      // A speed that is no number: the engine refuses every session.
      {"every sentence refused", "你好。再见", "fast", false,
       "status:没有合成出语音，音频文件没有保存"},
      {"the output folder cannot be made", "你好", "50", true,
       "status:音频文件保存失败，请检查音频文件夹"},
      // The engine answers marks with pauses: silence is no speech either.
      {"only marks", "，。！？……", "50", false, "status:没有合成出语音，音频文件没有保存"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(RunDirectory());
    fs::create_directories(AudioOutputFolder());
    const std::string earlier = SpeechService::AddWavHeader(std::string(320, '\x07'));
    ASSERT_TRUE(testkit::WriteFile(Saved(), earlier));
    if (c.outputFolderIsAFile) {
      fs::remove_all(AudioOutputFolder());
      ASSERT_TRUE(testkit::WriteFile(AudioOutputFolder(), "not a folder"));
    }
    events_ = std::make_shared<testkit::RecordingEvents>();
    runner_->SetEvents(events_);
    TtsJob job = Job(c.text);
    job.settings.speed = c.speed;
    runner_->PlayOrSave(job);
    ASSERT_TRUE(events_->WaitFor("not saved", 30s));
    EXPECT_TRUE(WaitEnded(10s)) << "the controls are freed";
    runner_->WaitIdle();
    EXPECT_FALSE(runner_->Playing());
    EXPECT_THAT(events_->Whats(), Contains(c.status));
    EXPECT_THAT(events_->Whats(), Not(Contains("status:已经全部缓存到本地了")));
    if (!c.outputFolderIsAFile) {
      EXPECT_EQ(ReadFile(Saved()), earlier);
    }
  }
}

TEST_F(TtsRunnerTest, ALongTextWithoutFullStopsStartsSpeakingAtOnceInShortSentences) {
  // Some 2,000 characters of each kind; none has a "。".
  const auto repeated = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string clause = "我们一起去公园散步吧";
  const struct {
    const char* name;
    std::string text;
  } kinds[] = {
      {"only commas", repeated(clause + "，", 180)},
      {"only exclamation and question marks", repeated(clause + "！" + clause + "？", 90)},
      {"only line breaks", repeated(clause + "\n", 180)},
      {"English full stops", repeated("We walked to the park. ", 87)},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    testkit::PlaybackLog log(CachePath("下载"));
    runner_->SetProbe({[&log](int n) { log(n); }, {}});
    const auto clicked = std::chrono::steady_clock::now();
    runner_->PlayOrSave(Job(kind.text));
    ASSERT_TRUE(log.WaitForSentence(1, 20s));
    // Measured in the benchmark; here only far below the whole text's
    // synthesis, which a machine under load stretches.
    EXPECT_LT(log.times()[0] - clicked, 3s);
    const testkit::WavFile first = ParseWav(log.files()[0]);
    ASSERT_TRUE(testkit::IsSpeechWav(first));
    EXPECT_LT(first.Seconds(), 20.0) << "one short sentence, not the whole text";
    EXPECT_GT(first.Seconds(), 0.5);
    runner_->Shutdown();  // the rest is not what is tried here
    runner_->SetProbe({});
  }
}

}  // namespace
}  // namespace ombrix
