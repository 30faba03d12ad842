// RecorderWindow driven through its controls on the offscreen platform, with
// a private PulseAudio server: its default source is a "microphone" fed by
// what is played into the null sink, and what the window plays goes into
// that sink too, where the sink's monitor is recorded. Some tests take the
// microphone away (the monitor is then the only input) or suspend the sink
// (every source goes quiet).
#include "recorder/recorder_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio_signal.h"
#include "base/folders.h"
#include "cut_controls.h"
#include "find_child.h"
#include "own_folders.h"
#include "pulse_fixture.h"
#include "recording_prompts.h"
#include "sound/capture.h"
#include "sound/process_objects.h"
#include "text/text.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!folders.Make()) {
      error = "cannot make the test's own folder";
      return;
    }
    server = new tk::PulseServer;
    std::string why;
    if (!server->Start(&why)) {
      error = "pulseaudio: " + why;
      return;
    }
    if (!server->AddMicrophone(&error)) return;
    fs::create_directories(CacheFolder());
    // Deploys the engines into this test's own TMPDIR and opens the output.
    CreateProcessObjects();
  }
  void TearDown() override {
    StopCapture();
    if (ProcessObjectsExist()) DestroyProcessObjects();
    delete server;
    server = nullptr;
    folders.Remove();  // the run folder and the engines deployed for this test
  }
  static inline tk::OwnFolders folders;
  static inline tk::PulseServer* server = nullptr;
  static inline std::string error;
};

// For one scope the sink's monitor ("what I hear") is the only input there
// is, and so the server's default.
class OnlyTheMonitor {
 public:
  OnlyTheMonitor() {
    tk::PulseServer& server = *PulseEnvironment::server;
    server.Pactl({"unload-module", "module-remap-source"});
    server.Pactl({"set-default-source", server.monitor()});
    const std::string sources = server.Pactl({"list", "short", "sources"});
    ok_ = sources.find("ombrix_mic") == std::string::npos &&
          server.Pactl({"get-default-source"}).find(server.monitor()) != std::string::npos;
  }
  ~OnlyTheMonitor() { PulseEnvironment::server->AddMicrophone(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// For one scope the sink is suspended: its monitor, and the microphone fed
// from it, deliver nothing at all, as a muted or stopped input does.
class SilentInputs {
 public:
  SilentInputs() {
    PulseEnvironment::server->Pactl({"suspend-sink", PulseEnvironment::server->sink(), "1"});
  }
  ~SilentInputs() {
    PulseEnvironment::server->Pactl({"suspend-sink", PulseEnvironment::server->sink(), "0"});
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Interleaved samples as 16-bit values (8-bit ones are unsigned, scaled up).
std::vector<std::int16_t> Samples(const std::string& data, int bits) {
  std::vector<std::int16_t> out;
  if (bits == 8) {
    for (unsigned char c : data) out.push_back(static_cast<std::int16_t>((c - 128) * 256));
  } else {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
      out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(data[i]) |
                                              static_cast<unsigned char>(data[i + 1]) << 8));
  }
  return out;
}

tk::Run Longest(const std::vector<tk::Run>& runs) {
  return *std::max_element(runs.begin(), runs.end(),
                           [](const tk::Run& a, const tk::Run& b) { return a.size() < b.size(); });
}

class RecorderWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PulseEnvironment::error.empty()) << PulseEnvironment::error;
    recorderState() = RecorderState{};
    SetLauncher(&launcher_);
    window_ = new RecorderWindow;
    window_->show();
    QTest::qWait(10);
  }
  void TearDown() override {
    if (window_) window_->close();
    QTest::qWait(10);
    StopCapture();
    SetLauncher(nullptr);
  }

  template <class T = QWidget>
  T* Find(const char* name) {
    T* child = testkit::Find<T>(window_, name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
  QString Text(const char* name) { return Find<QLabel>(name)->text(); }

  static void WaitUntilCaptureDelivers() {
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
          const CaptureHeader h = captureHeader();
          return h.bytesRecorded > 0 || h.currentBuffer > 1;
        },
        5000))
        << "no samples came from the test microphone";
  }

  // Plays tones into the sink on a thread of its own while the window's
  // thread keeps running its events; `during` is called every 50 ms.
  template <class F>
  void PlayTones(const std::vector<tk::Tone>& tones, double amplitude, F during) {
    const std::string wav = RunDirectory() + "/tone.wav";
    ASSERT_TRUE(
        tk::WriteFile(wav, tk::WavBytes(tk::ToneSamples(tones, 44100, 2, amplitude), 44100, 2)));
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    std::thread player([&] {
      status = tk::RunChild({"paplay", "--device=" + PulseEnvironment::server->sink(), wav},
                            {"PULSE_SERVER=" + PulseEnvironment::server->address()})
                   .status;
      done = true;
    });
    while (!done) {
      QTest::qWait(50);
      during();
    }
    player.join();
    ASSERT_EQ(status.load(), 0);
  }
  void PlayTones(const std::vector<tk::Tone>& tones, double amplitude = 0.5) {
    PlayTones(tones, amplitude, [] {});
  }

  // The highest bar of the visible waveform, in pixels above the axis.
  int WaveHalfHeight() {
    const QImage image = Find<QWidget>("画板1")->grab().toImage();
    int highest = 0;
    for (int x = 0; x < 312; ++x) {
      int dark = 0;
      for (int y = 0; y < image.height(); ++y)
        if (y != 32 && qGray(image.pixel(x, y)) < 128) ++dark;
      highest = std::max(highest, (dark + 1) / 2);
    }
    return highest;
  }

  // Records a tone in the chosen format (indexes of 组合框1..3).
  void Record(int channelsIndex, int rateIndex, int bitsIndex, const tk::Tone& tone,
              double amplitude, int* waveDuringTone = nullptr) {
    Find<QComboBox>("组合框1")->setCurrentIndex(channelsIndex);
    Find<QComboBox>("组合框2")->setCurrentIndex(rateIndex);
    Find<QComboBox>("组合框3")->setCurrentIndex(bitsIndex);
    Click("按钮1");
    ASSERT_TRUE(IsCapturing());
    WaitUntilCaptureDelivers();
    QTest::qWait(300);
    int highest = 0;
    PlayTones({tone}, amplitude, [&] { highest = std::max(highest, WaveHalfHeight()); });
    if (waveDuringTone) *waveDuringTone = highest;
    QTest::qWait(300);
    Click("按钮2");
  }

  // Plays the held recording to its end while the sink's monitor is recorded.
  std::vector<std::int16_t> PlayAndListen(int stopAfterMs = -1) {
    tk::MonitorRecorder listener;
    EXPECT_TRUE(listener.Start(*PulseEnvironment::server));
    Click("按钮3");
    EXPECT_NE(recorderState().playbackStream, 0u);
    if (stopAfterMs >= 0) {
      QTest::qWait(stopAfterMs);
      Click("按钮4");
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return recorderState().playbackStream == 0; }, 15000));
    QTest::qWait(300);
    return tk::Channel(listener.Stop(), 2);
  }

  QWidget launcher_;
  QPointer<RecorderWindow> window_;
  tk::ScopedRecordingPrompts prompts_;
};

TEST_F(RecorderWindowTest, ControlsAsDesigned) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("录音机"));
  EXPECT_EQ(window_->size(), QSize(332, 224));
  const struct {
    const char* name;
    const char* caption;  // nullptr: not a captioned control
    QRect geometry;
  } controls[] = {
      {"标签4", "录制时间：", {0, 0, 304, 40}},  {"标签5", "", {64, 0, 72, 40}},
      {"按钮5", "保  存", {153, 9, 72, 24}},     {"提示标签", "准备录音…", {238, 8, 80, 24}},
      {"画板1", nullptr, {0, 48, 320, 64}},      {"画板", nullptr, {432, 48, 312, 64}},
      {"录音音波1", nullptr, {16, 56, 18, 15}},  {"按钮1", "开始录音", {0, 120, 72, 24}},
      {"按钮2", "停止录音", {81, 120, 72, 24}},  {"按钮3", "播放录音", {162, 120, 72, 24}},
      {"按钮4", "停止播放", {243, 120, 72, 24}}, {"标签1", "线路数", {6, 147, 80, 17}},
      {"标签2", "采样率", {112, 144, 80, 24}},   {"标签3", "采样大小", {218, 144, 80, 24}},
      {"组合框1", nullptr, {3, 168, 100, 20}},   {"组合框2", nullptr, {110, 168, 100, 20}},
      {"组合框3", nullptr, {218, 168, 100, 20}},
  };
  for (const auto& c : controls) {
    QWidget* w = Find(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    if (!c.caption) continue;
    const QString caption = QString::fromUtf8(c.caption);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text(), caption) << c.name;
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->text(), caption) << c.name;
    } else {
      ADD_FAILURE() << c.name << " is neither a label nor a button";
    }
  }
  EXPECT_FALSE(Find("按钮5")->isEnabled());
  EXPECT_TRUE(Find("按钮1")->isEnabled());
  const auto items = [&](const char* name) {
    QStringList list;
    auto* box = Find<QComboBox>(name);
    for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
    return list;
  };
  EXPECT_EQ(items("组合框1"), (QStringList{"单声道", "立体声双声道"}));
  EXPECT_EQ(items("组合框2"), (QStringList{"8000", "16000", "11025", "22050", "44100"}));
  EXPECT_EQ(items("组合框3"), (QStringList{"8", "16"}));
  EXPECT_EQ(Find<QComboBox>("组合框1")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>("组合框2")->currentText(), QStringLiteral("16000"));
  EXPECT_EQ(Find<QComboBox>("组合框3")->currentText(), QStringLiteral("16"));
  EXPECT_TRUE(fs::is_directory(fs::path(CachePath("录音"))));
  EXPECT_EQ(fs::status(fs::path(CachePath("录音"))).permissions(), fs::perms::owner_all)
      << "recordings are the user's alone";
}

struct FormatCase {
  const char* name;
  int channelsIndex, rateIndex, bitsIndex;
  int channels, rate, bits;
  double frequency;
  double seconds;
  double amplitude;
  int waveHalfHeight;  // of the bars while the tone plays
};

class RecorderFormats : public RecorderWindowTest,
                        public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecorderFormats, SavedAndPlayedAtTheRecordedFormat) {
  const FormatCase c = GetParam();
  int wave = -1;
  Record(c.channelsIndex, c.rateIndex, c.bitsIndex, {c.frequency, c.seconds}, c.amplitude, &wave);
  EXPECT_FALSE(IsCapturing());
  EXPECT_TRUE(Find("按钮5")->isEnabled());
  EXPECT_TRUE(Find("按钮1")->isEnabled());
  EXPECT_EQ(Text("提示标签"), QStringLiteral("准备录音…"));
  EXPECT_NEAR(wave, c.waveHalfHeight, 2) << "the waveform shows the tone's level";

  // Saved under the name given, with ".wav" added.
  const std::string base = RunDirectory() + "/saved " + c.name;
  prompts_->fileAnswers.push_back(QString::fromStdString(base));
  Click("按钮5");
  ASSERT_EQ(prompts_->OfKind("save").size(), 1u);
  EXPECT_EQ(prompts_->OfKind("save")[0].text, QStringLiteral("|*.wav"))
      << "no name offered, WAV filter";
  const tk::WavFile w = tk::ParseWav(tk::ReadFile(base + ".wav"));
  ASSERT_TRUE(w.canonical);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.rate, static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(w.bits, c.bits);
  EXPECT_EQ(w.blockAlign, c.channels * c.bits / 8);
  EXPECT_EQ(w.byteRate, static_cast<std::uint32_t>(c.rate * c.channels * c.bits / 8));
  EXPECT_EQ(w.dataSize, w.data.size());
  EXPECT_EQ(w.riffSize, w.data.size() + 36);
  EXPECT_EQ(w.data.size() % w.blockAlign, 0u);

  const auto interleaved = Samples(w.data, c.bits);
  // No click where the capture file kept its byte count: the recording
  // starts in silence.
  const std::size_t head = static_cast<std::size_t>(c.rate / 50) * c.channels;
  ASSERT_GT(interleaved.size(), head);
  for (std::size_t i = 0; i < head; ++i)
    ASSERT_LT(std::abs(interleaved[i]), 1000) << "sample " << i;
  for (int channel = 0; channel < c.channels; ++channel) {
    const auto mono = tk::Channel(interleaved, c.channels, channel);
    const auto runs = tk::SoundRuns(mono, c.rate);
    ASSERT_FALSE(runs.empty()) << "channel " << channel << " is silent";
    const tk::Run tone = Longest(runs);
    EXPECT_NEAR(static_cast<double>(tone.size()) / c.rate, c.seconds, 0.15)
        << "channel " << channel;
    EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, tone, c.rate), c.frequency, c.frequency * 0.02)
        << "channel " << channel;
  }

  // Played at its own speed: the tone is heard at its frequency and length.
  const auto heard = PlayAndListen();
  const auto runs = tk::SoundRuns(heard, tk::PulseServer::kRate);
  ASSERT_FALSE(runs.empty()) << "nothing was heard";
  const tk::Run tone = Longest(runs);
  EXPECT_NEAR(static_cast<double>(tone.size()) / tk::PulseServer::kRate, c.seconds, 0.2);
  EXPECT_NEAR(tk::ZeroCrossingFrequency(heard, tone, tk::PulseServer::kRate), c.frequency,
              c.frequency * 0.02);
  EXPECT_TRUE(prompts_->OfKind("message").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RecorderFormats,
    ::testing::Values(FormatCase{"Mono8Bit8000", 0, 0, 0, 1, 8000, 8, 440, 1.2, 0.5, 16},
                      FormatCase{"Mono16Bit16000", 0, 1, 1, 1, 16000, 16, 1000, 1.2, 0.25, 8},
                      FormatCase{"Stereo8Bit22050", 1, 3, 0, 2, 22050, 8, 660, 1.0, 0.5, 16},
                      FormatCase{"Stereo16Bit44100", 1, 4, 1, 2, 44100, 16, 880, 1.2, 0.75, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderWindowTest, EveryCaptionIsShownWhole) {
  // 画板 is the drawing buffer, outside the window by design.
  EXPECT_EQ(tk::CutControls(window_, {QStringLiteral("画板")}), "");
}

TEST_F(RecorderWindowTest, ClockCountsTenthsFromTheFirstTick) {
  for (int round = 0; round < 2; ++round) {
    const QString earlier = Text("标签5");  // the last recording's time until the first tick
    EXPECT_EQ(earlier.isEmpty(), round == 0);
    Click("按钮1");
    EXPECT_FALSE(Find("按钮1")->isEnabled());
    EXPECT_EQ(Text("提示标签"), QStringLiteral("正在录音…"));
    // Another tool, or the end of the run, asks before stopping it.
    EXPECT_EQ(window_->WorkInProgress().doing, QStringLiteral("录音"));
    EXPECT_FALSE(window_->WorkInProgress().endsByItself);
    QStringList seen;
    for (int i = 0; i < 120; ++i) {
      QTest::qWait(10);
      const QString now = Text("标签5");
      if (seen.isEmpty() && now == earlier) continue;
      if (seen.isEmpty() || seen.back() != now) seen << now;
    }
    Click("按钮2");
    ASSERT_GE(seen.size(), 5) << seen.join(QLatin1Char('|')).toStdString();
    // Each recording starts again from the first tick.
    EXPECT_EQ(seen[0], QStringLiteral("0.1 秒"));
    EXPECT_EQ(seen[1], QStringLiteral("0.2 秒"));
    EXPECT_EQ(seen[2], QStringLiteral("0.3 秒"));
    for (int i = 1; i < seen.size(); ++i) {
      const double before = seen[i - 1].chopped(2).toDouble();
      const double now = seen[i].chopped(2).toDouble();
      EXPECT_GT(now, before);
      EXPECT_NEAR(std::fmod(now * 10 + 0.5, 1.0), 0.5, 1e-6) << "whole tenths only";
    }
    // The caption stays at the last tick's time once stopped.
    EXPECT_EQ(Text("标签5"), seen.back());
    EXPECT_EQ(Text("标签5"),
              QString::fromStdString(GbkToUtf8(ClockCaption(recorderState().elapsedMs))));
    const QString stopped = Text("标签5");
    QTest::qWait(250);
    EXPECT_EQ(Text("标签5"), stopped);
    EXPECT_EQ(Text("提示标签"), QStringLiteral("准备录音…"));
    EXPECT_TRUE(window_->WorkInProgress().doing.isEmpty());
  }
}

TEST_F(RecorderWindowTest, WaveformIsTheAxisInSilence) {
  Click("按钮1");
  WaitUntilCaptureDelivers();
  QTest::qWait(400);
  EXPECT_EQ(WaveHalfHeight(), 0);
  const QImage image = Find<QWidget>("画板1")->grab().toImage();
  int axis = 0;
  for (int x = 0; x < 312; ++x) axis += qGray(image.pixel(x, 32)) < 128;
  EXPECT_EQ(axis, 312) << "the axis runs across the buffer's width";
  Click("按钮2");
}

TEST_F(RecorderWindowTest, PlayingWithoutAFinishedRecordingSaysSo) {
  const QString notice = QStringLiteral("正在录制或没有音频！");
  Click("按钮3");  // nothing recorded in this run
  Click("按钮1");
  Click("按钮3");  // recording runs
  ASSERT_EQ(prompts_->OfKind("message").size(), 2u);
  for (const auto& m : prompts_->OfKind("message")) {
    EXPECT_EQ(m.title, QStringLiteral("提示信息"));
    EXPECT_EQ(m.text, notice);
    EXPECT_EQ(m.icon, PromptIcon::None);
    EXPECT_EQ(m.owner, window_.data());
  }
  EXPECT_EQ(recorderState().playbackStream, 0u);
  Click("按钮2");
}

TEST_F(RecorderWindowTest, StopPlaybackEndsTheSoundEarly) {
  Record(0, 1, 1, {600, 3.0}, 0.5);
  const auto heard = PlayAndListen(1200);
  const auto runs = tk::SoundRuns(heard, tk::PulseServer::kRate);
  ASSERT_FALSE(runs.empty()) << "the start was heard";
  const tk::Run tone = Longest(runs);
  const double seconds = static_cast<double>(tone.size()) / tk::PulseServer::kRate;
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 2.2) << "stopped well before the tone's three seconds";
  EXPECT_NEAR(tk::ZeroCrossingFrequency(heard, tone, tk::PulseServer::kRate), 600, 12);
}

TEST_F(RecorderWindowTest, SecondPlaybackIsTheOneStopped) {
  Record(0, 1, 1, {500, 1.5}, 0.5);
  tk::MonitorRecorder listener;
  ASSERT_TRUE(listener.Start(*PulseEnvironment::server));
  Click("按钮3");
  const StreamHandle first = recorderState().playbackStream;
  QTest::qWait(200);
  Click("按钮3");
  const StreamHandle second = recorderState().playbackStream;
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  Click("按钮4");
  EXPECT_EQ(recorderPlayer().IsActive(second), 0);
  // Both are freed once they have ended.
  EXPECT_TRUE(QTest::qWaitFor([] { return recorderState().playbackStream == 0; }, 1000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return recorderPlayer().IsActive(first) == 0; }, 5000));
  // The older playback went on to its end: its whole tone was heard. (What
  // was played, not whether it still plays at some moment, which a loaded
  // machine can put after its end.) The second was stopped in the silence
  // before the tone.
  QTest::qWait(300);
  const auto heard = tk::Channel(listener.Stop(), 2);
  const auto runs = tk::SoundRuns(heard, tk::PulseServer::kRate);
  ASSERT_FALSE(runs.empty()) << "the older playback was stopped too";
  const tk::Run tone = Longest(runs);
  EXPECT_NEAR(static_cast<double>(tone.size()) / tk::PulseServer::kRate, 1.5, 0.2);
  EXPECT_NEAR(tk::ZeroCrossingFrequency(heard, tone, tk::PulseServer::kRate), 500, 12);
}

TEST_F(RecorderWindowTest, StopWithoutRecordingHoldsWhatTheFileHolds) {
  std::error_code ec;
  fs::remove(fs::path(RecorderWindow::RecordingFile()), ec);
  Click("按钮2");
  EXPECT_TRUE(recorderState().recordingAvailable);
  EXPECT_TRUE(Find("按钮5")->isEnabled());
  const std::string name = RunDirectory() + "/empty.wav";  // already ends in ".wav"
  prompts_->fileAnswers.push_back(QString::fromStdString(name));
  Click("按钮5");
  const tk::WavFile w = tk::ParseWav(tk::ReadFile(name));
  EXPECT_TRUE(w.canonical);
  EXPECT_EQ(w.dataSize, 0u);
  EXPECT_EQ(w.riffSize, 36u);
  EXPECT_FALSE(fs::exists(name + ".wav")) << "no second extension";
  // Playing a bare header ends at once and shows nothing.
  Click("按钮3");
  EXPECT_TRUE(QTest::qWaitFor([] { return recorderState().playbackStream == 0; }, 2000));
  EXPECT_TRUE(prompts_->OfKind("message").empty());
  // A cancelled save writes nothing.
  Click("按钮5");
  EXPECT_EQ(prompts_->OfKind("save").size(), 2u);
}

TEST_F(RecorderWindowTest, ClosingWhileRecordingKeepsTheRecordingForTheNextWindow) {
  launcher_.hide();
  Click("按钮1");
  WaitUntilCaptureDelivers();
  PlayTones({{750, 0.6}});
  window_->close();
  QTest::qWait(20);
  EXPECT_TRUE(window_.isNull());
  EXPECT_TRUE(launcher_.isVisible());
  EXPECT_FALSE(IsCapturing());
  EXPECT_FALSE(recorderState().recordingActive);
  EXPECT_TRUE(recorderState().recordingAvailable);

  window_ = new RecorderWindow;
  window_->show();
  EXPECT_FALSE(Find("按钮5")->isEnabled()) << "enabled again by the next stop";
  const auto heard = PlayAndListen();
  const auto runs = tk::SoundRuns(heard, tk::PulseServer::kRate);
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(tk::ZeroCrossingFrequency(heard, Longest(runs), tk::PulseServer::kRate), 750, 15);
}

TEST_F(RecorderWindowTest, ClosingWhilePlayingStopsAndFreesThePlayback) {
  Record(0, 1, 1, {450, 1.5}, 0.5);
  Click("按钮3");
  const StreamHandle stream = recorderState().playbackStream;
  ASSERT_NE(stream, 0u);
  QTest::qWait(200);
  window_->close();
  QTest::qWait(20);
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(recorderPlayer().IsActive(stream), 0);
  EXPECT_EQ(recorderState().playbackStream, 0u);
  EXPECT_TRUE(recorderState().recordingAvailable);
}

TEST_F(RecorderWindowTest, SaveIsOffWhileRecordingAndSavesTheNewTake) {
  Record(0, 1, 1, {440, 0.8}, 0.5);
  ASSERT_TRUE(Find("按钮5")->isEnabled());

  // A second take: until it stops, 保存 would write the first one.
  Click("按钮1");
  ASSERT_TRUE(IsCapturing());
  EXPECT_FALSE(Find("按钮5")->isEnabled());
  const std::string early = RunDirectory() + "/too early";
  fs::remove(early + ".wav");
  prompts_->fileAnswers.push_back(QString::fromStdString(early));
  Click("按钮5");
  EXPECT_TRUE(prompts_->OfKind("save").empty()) << "no save offered while recording";
  EXPECT_FALSE(fs::exists(early + ".wav"));
  WaitUntilCaptureDelivers();
  QTest::qWait(300);
  PlayTones({{880, 0.8}});
  QTest::qWait(300);
  EXPECT_FALSE(Find("按钮5")->isEnabled());
  Click("按钮2");
  EXPECT_TRUE(Find("按钮5")->isEnabled()) << "enabled again once the take is complete";

  prompts_->fileAnswers.clear();
  const std::string name = RunDirectory() + "/second take";
  prompts_->fileAnswers.push_back(QString::fromStdString(name));
  Click("按钮5");
  const tk::WavFile w = tk::ParseWav(tk::ReadFile(name + ".wav"));
  ASSERT_TRUE(w.canonical);
  const auto mono = Samples(w.data, 16);
  const auto runs = tk::SoundRuns(mono, 16000);
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, Longest(runs), 16000), 880, 18) << "the new take";
  EXPECT_TRUE(prompts_->OfKind("message").empty());
}

// Lowers the largest file this process may write, for one scope: writes
// beyond it fail as on a full disk (the signal it would raise is ignored).
class FileSizeCeiling {
 public:
  explicit FileSizeCeiling(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeCeiling() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(RecorderWindowTest, FailedSaveSaysSoAndLeavesNoPartFile) {
  Record(0, 1, 1, {500, 0.6}, 0.5);
  const std::string wav = *recorderState().recordingWav;
  ASSERT_GT(wav.size(), 16000u);
  const std::string folder = RunDirectory() + "/saves";
  fs::create_directories(folder + "/a folder.wav");
  const std::string older = folder + "/older.wav";
  ASSERT_TRUE(tk::WriteFile(older, "an older recording"));

  const struct {
    const char* name;
    std::string chosen;  // what the dialog answers
    std::string target;  // the file that must not appear or change
    std::string before;  // its content before ("" when absent)
    rlim_t ceiling;      // 0: none
  } cases[] = {
      {"FolderMissing", folder + "/no such folder/take", folder + "/no such folder/take.wav", "",
       0},
      // A folder that takes no new files, whoever the user is.
      {"FolderNotWritable", "/proc/take", "/proc/take.wav", "", 0},
      {"NameIsAFolder", folder + "/a folder", folder + "/a folder.wav", "", 0},
      {"DiskFullOnANewFile", folder + "/new", folder + "/new.wav", "", 4096},
      {"DiskFullReplacingAFile", folder + "/older", older, "an older recording", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_->records.clear();
    prompts_->fileAnswers.push_back(QString::fromStdString(c.chosen));
    prompts_->questionAnswers = {true};  // yes, replace the file that has the name
    {
      std::optional<FileSizeCeiling> ceiling;
      if (c.ceiling > 0) ceiling.emplace(c.ceiling);
      Click("按钮5");
    }
    ASSERT_EQ(prompts_->OfKind("message").size(), 1u) << "a failed save says so";
    const auto m = prompts_->OfKind("message")[0];  // a copy: OfKind returns a new list
    EXPECT_EQ(m.title, QStringLiteral("错误提示"));
    EXPECT_TRUE(m.text.startsWith(QStringLiteral("保存失败！"))) << m.text.toStdString();
    EXPECT_TRUE(m.text.contains(QString::fromStdString(c.target))) << m.text.toStdString();
    EXPECT_EQ(m.owner, window_.data());
    if (c.before.empty()) {
      EXPECT_TRUE(!fs::exists(c.target) || fs::is_directory(c.target)) << "no part file";
    } else {
      EXPECT_EQ(tk::ReadFile(c.target), c.before) << "the older file is left as it was";
    }
  }
  // Nothing half-written was left beside the targets.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a folder.wav", "older.wav"}));

  // The recording is still held and a good place takes it whole.
  prompts_->records.clear();
  prompts_->fileAnswers.push_back(QString::fromStdString(folder + "/older"));
  prompts_->questionAnswers = {true};
  Click("按钮5");
  EXPECT_TRUE(prompts_->OfKind("message").empty());
  EXPECT_EQ(tk::ReadFile(older), wav);
}

// A file of the name the dialog was given without ".wav" is another file
// than the one the dialog asked about: the window asks itself.
TEST_F(RecorderWindowTest, AddingTheExtensionAsksBeforeReplacingThatFile) {
  Record(0, 1, 1, {520, 0.5}, 0.5);
  const std::string wav = *recorderState().recordingWav;
  const std::string base = RunDirectory() + "/an older take";
  ASSERT_TRUE(tk::WriteFile(base + ".wav", "an older recording"));
  fs::permissions(base + ".wav",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  prompts_->fileAnswers.push_back(QString::fromStdString(base));
  prompts_->questionAnswers.push_back(false);
  Click("按钮5");
  ASSERT_EQ(prompts_->OfKind("question").size(), 1u) << "replaced without asking";
  const auto q = prompts_->OfKind("question")[0];  // a copy: OfKind returns a new list
  EXPECT_EQ(q.title, QStringLiteral("提示信息"));
  EXPECT_EQ(q.text, QString::fromStdString(base + ".wav 已存在。\n要替换它吗？"));
  EXPECT_EQ(q.owner, window_.data());
  EXPECT_EQ(tk::ReadFile(base + ".wav"), "an older recording") << "the answer was no";

  prompts_->fileAnswers.push_back(QString::fromStdString(base));
  prompts_->questionAnswers.push_back(true);
  Click("按钮5");
  EXPECT_EQ(prompts_->OfKind("question").size(), 2u);
  EXPECT_EQ(tk::ReadFile(base + ".wav"), wav);
  EXPECT_EQ(fs::status(base + ".wav").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replaced file keeps its permissions";

  // A name the dialog already asked about, or a new one, is not asked again.
  for (const std::string& name : {base + ".wav", RunDirectory() + "/a new take"}) {
    prompts_->fileAnswers.push_back(QString::fromStdString(name));
    Click("按钮5");
  }
  EXPECT_EQ(prompts_->OfKind("question").size(), 2u);
  EXPECT_EQ(tk::ReadFile(RunDirectory() + "/a new take.wav"), wav);
  EXPECT_TRUE(prompts_->OfKind("message").empty());
}

// Writes a little, then fails as a disk with no room left does.
ssize_t FullDiskWrite(int fd, const void* data, size_t size) {
  static thread_local bool wrote = false;
  if (!wrote) {
    wrote = true;
    return ::write(fd, data, std::min<size_t>(size, 1000));
  }
  wrote = false;
  errno = ENOSPC;
  return -1;
}

// A small disk of its own, for one scope: only root may mount one.
class TinyDisk {
 public:
  explicit TinyDisk(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder_);
    mounted_ = ::geteuid() == 0 && ::mount("ombrix-test", folder_.c_str(), "tmpfs",
                                           MS_NOSUID | MS_NODEV, "size=8k,mode=0755") == 0;
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST_F(RecorderWindowTest, AFullDiskIsNamedAsTheReason) {
  Record(0, 1, 1, {500, 0.6}, 0.5);
  ASSERT_GT(recorderState().recordingWav->size(), 16000u);
  struct Case {
    const char* name;
    std::string folder;
    bool tinyDisk;  // a real disk too small; otherwise writes that fail as on one
  };
  const Case cases[] = {
      {"WritesFailWithNoRoomLeft", RunDirectory() + "/no room left", false},
      {"ATinyDisk", RunDirectory() + "/tiny disk", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TinyDisk> disk;
    if (c.tinyDisk) {
      disk.emplace(c.folder);
      if (!disk->mounted()) {
        std::printf("[  NOTE    ] %s needs root to mount a small disk: not tried\n", c.name);
        continue;
      }
    }
    fs::create_directories(c.folder);
    const std::string older = c.folder + "/older.wav";
    ASSERT_TRUE(tk::WriteFile(older, "an older recording"));
    prompts_->records.clear();
    prompts_->fileAnswers.push_back(QString::fromStdString(older));
    recorderState().write = c.tinyDisk ? nullptr : &FullDiskWrite;
    Click("按钮5");
    recorderState().write = nullptr;
    ASSERT_EQ(prompts_->OfKind("message").size(), 1u);
    const auto m = prompts_->OfKind("message")[0];  // a copy: OfKind returns a new list
    EXPECT_TRUE(m.text.startsWith(QStringLiteral("保存失败！"))) << m.text.toStdString();
    EXPECT_TRUE(m.text.contains(QStringLiteral("写入时出错，磁盘可能已满。")))
        << m.text.toStdString();
    EXPECT_EQ(tk::ReadFile(older), "an older recording");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(c.folder))
      left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"older.wav"}) << "nothing half-written is left";
  }
}

struct LimitCase {
  const char* name;
  int channelsIndex, rateIndex;
  std::uint64_t limit;     // what the test lowers the size limit to
  std::uint32_t expected;  // sample bytes kept: whole frames within the limit
};

class RecorderSizeLimit : public RecorderWindowTest,
                          public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecorderSizeLimit, StopsByItselfWithWholeFramesAndSaysWhy) {
  const LimitCase c = GetParam();
  recorderState().sizeLimit = c.limit;
  Find<QComboBox>("组合框1")->setCurrentIndex(c.channelsIndex);
  Find<QComboBox>("组合框2")->setCurrentIndex(c.rateIndex);
  Click("按钮1");
  ASSERT_TRUE(IsCapturing());
  ASSERT_TRUE(QTest::qWaitFor([] { return !recorderState().recordingActive; }, 20000))
      << "the recording ran on past its limit";
  EXPECT_FALSE(IsCapturing());
  ASSERT_EQ(prompts_->OfKind("message").size(), 1u);
  EXPECT_TRUE(prompts_->OfKind("message")[0].text.contains(QStringLiteral("最大长度")))
      << prompts_->OfKind("message")[0].text.toStdString();
  EXPECT_TRUE(Find("按钮1")->isEnabled());
  EXPECT_TRUE(Find("按钮5")->isEnabled());
  EXPECT_EQ(Text("提示标签"), QStringLiteral("准备录音…"));
  EXPECT_TRUE(recorderState().recordingAvailable);

  const std::string name = RunDirectory() + "/limited " + c.name;
  prompts_->fileAnswers.push_back(QString::fromStdString(name));
  Click("按钮5");
  const tk::WavFile w = tk::ParseWav(tk::ReadFile(name + ".wav"));
  ASSERT_TRUE(w.canonical);
  EXPECT_EQ(w.dataSize, c.expected);
  EXPECT_EQ(w.data.size(), c.expected);
  EXPECT_EQ(w.riffSize, c.expected + 36);
}

INSTANTIATE_TEST_SUITE_P(
    Lowered, RecorderSizeLimit,
    ::testing::Values(LimitCase{"Mono16000", 0, 1, 24000, 24000},
                      // Not a whole number of 4-byte frames: the last part frame is left out.
                      LimitCase{"Stereo44100PartFrame", 1, 4, 100003, 100000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderWindowTest, RecordsTheMonitorWhenItIsTheOnlyInput) {
  OnlyTheMonitor monitorOnly;
  ASSERT_TRUE(monitorOnly.ok()) << PulseEnvironment::server->Pactl({"list", "short", "sources"});
  int wave = -1;
  Record(0, 1, 1, {700, 1.0}, 0.5, &wave);
  EXPECT_TRUE(prompts_->OfKind("message").empty())
      << prompts_->OfKind("message")[0].text.toStdString();
  EXPECT_NEAR(wave, 16, 2) << "the waveform follows the monitor too";
  const tk::WavFile w = tk::ParseWav(*recorderState().recordingWav);
  ASSERT_TRUE(w.canonical);
  const auto mono = Samples(w.data, 16);
  const auto runs = tk::SoundRuns(mono, 16000);
  ASSERT_FALSE(runs.empty()) << "what the sink played was recorded";
  const tk::Run tone = Longest(runs);
  EXPECT_NEAR(static_cast<double>(tone.size()) / 16000, 1.0, 0.15);
  EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, tone, 16000), 700, 14);
}

TEST_F(RecorderWindowTest, ATakeWithoutSamplesSaysNothingWasRecorded) {
  {
    SilentInputs silent;
    Click("按钮1");
    ASSERT_TRUE(IsCapturing());
    QTest::qWait(1500);
    Click("按钮2");
  }
  ASSERT_EQ(prompts_->OfKind("message").size(), 1u) << "the empty take is reported";
  const auto m = prompts_->OfKind("message")[0];  // a copy: OfKind returns a new list
  EXPECT_EQ(m.title, QStringLiteral("提示信息"));
  EXPECT_TRUE(m.text.startsWith(QStringLiteral("没有录到声音"))) << m.text.toStdString();
  EXPECT_TRUE(m.text.contains(QStringLiteral("TestMic"))) << "names the input";
  EXPECT_EQ(m.owner, window_.data());
  EXPECT_EQ(Text("提示标签"), QStringLiteral("准备录音…"));
  EXPECT_TRUE(Find("按钮1")->isEnabled());

  // With sound again, a take is not reported.
  prompts_->records.clear();
  Record(0, 1, 1, {600, 0.5}, 0.5);
  EXPECT_TRUE(prompts_->OfKind("message").empty());
}

}  // namespace
}  // namespace ombrix
