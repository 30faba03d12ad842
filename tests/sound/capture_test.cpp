// Microphone capture: the file layout through CaptureFileWriter alone, then
// real captures from a private PulseAudio server whose default source is a
// "microphone" fed by what is played into the null sink, and the cases where
// there is no recording device at all.
#include "sound/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_signal.h"
#include "microphone_suite.h"
#include "pulse_fixture.h"
#include "sound/capture_file.h"
#include "sound_log_catcher.h"
#include "test_files.h"
#include "text/text.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace tk = testkit;

std::uint32_t CountField(const std::string& bytes) {
  if (bytes.size() < 4) return 0xFFFFFFFF;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// ---------------------------------------------------------------- file layout

// The bytes fed to the writer: a counter pattern, so that a lost, doubled or
// misplaced block shows in the comparison.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return bytes;
}

struct LayoutCase {
  const char* name;
  std::size_t total;
  std::size_t piece;  // the audio thread's delivery size
};

class CaptureFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CaptureFileLayout, SamplesInOrderWithTheCountOverTheFirstFourBytes) {
  const LayoutCase c = GetParam();
  tk::TempFolder folder{"ombrix-capture-test"};
  const std::string path = folder.File("1");
  auto writer = CaptureFileWriter::Create(path);
  ASSERT_NE(writer, nullptr);
  const std::string input = Pattern(c.total);
  std::vector<int> numbers{writer->CurrentBlock().number};
  for (std::size_t at = 0; at < c.total; at += c.piece) {
    writer->Append(input.data() + at, std::min(c.piece, c.total - at));
    const int number = writer->CurrentBlock().number;
    if (numbers.empty() || numbers.back() != number) numbers.push_back(number);
  }
  EXPECT_EQ(writer->Finish(), c.total);
  EXPECT_EQ(writer->CurrentBlock().number, -1);

  const std::string file = tk::ReadFile(path);
  ASSERT_EQ(file.size(), std::max<std::size_t>(c.total, 4));
  EXPECT_EQ(CountField(file), c.total);
  if (c.total > 4) {
    EXPECT_TRUE(file.compare(4, std::string::npos, input, 4) == 0);
  }
  // The two blocks take turns, 1 first, whatever the pieces' sizes.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], i % 2 == 0 ? 1 : 2) << "at change " << i;
  }
  EXPECT_EQ(numbers.size(), c.total / kCaptureBlockBytes + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CaptureFileLayout,
    ::testing::Values(
        // The five-second capture at 16000 Hz, 16-bit mono: two full blocks and 28928 bytes.
        LayoutCase{"FiveSecondsAt16k", 160000, 3200},
        // Stopped before the first block was full.
        LayoutCase{"PartOfOneBlock", 1000, 333},
        LayoutCase{"ExactlyTwoBlocks", 2 * kCaptureBlockBytes, 4096},
        // Pieces larger than a block: each fills one and spills into the next.
        LayoutCase{"BurstOfSixteenBlocks", 16 * kCaptureBlockBytes + 17, 65537},
        // Nothing recorded: the count alone, zero.
        LayoutCase{"Nothing", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureFileWriter, FiveSecondFileBeginsWithItsCount) {
  tk::TempFolder folder{"ombrix-capture-test"};
  auto writer = CaptureFileWriter::Create(folder.File("1"));
  ASSERT_NE(writer, nullptr);
  const std::string input = Pattern(160000);
  writer->Append(input.data(), input.size());
  writer->Finish();
  const std::string file = tk::ReadFile(folder.File("1"));
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file.substr(0, 4), std::string("\x00\x71\x02\x00", 4));
}

TEST(CaptureFileWriter, ReplacesAnOlderLongerFileAndFailsWithoutAFolder) {
  tk::TempFolder folder{"ombrix-capture-test"};
  const std::string path = folder.File("1");
  ASSERT_TRUE(tk::WriteFile(path, std::string(500000, 'x')));
  auto writer = CaptureFileWriter::Create(path);
  ASSERT_NE(writer, nullptr);
  writer->Append(Pattern(10000).data(), 10000);
  EXPECT_EQ(writer->Finish(), 10000u);
  EXPECT_EQ(tk::ReadFile(path).size(), 10000u);

  std::string error;
  EXPECT_EQ(CaptureFileWriter::Create(folder.File("missing/1"), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// What the microphone heard is the user's alone, whatever the umask says and
// whoever could read the file it replaces.
TEST(CaptureFileWriter, TheFileIsTheUsersAlone) {
  const mode_t mask = ::umask(022);
  tk::TempFolder folder{"ombrix-capture-test"};
  const std::string path = folder.File("1");
  ASSERT_TRUE(tk::WriteFile(path, "older"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto writer = CaptureFileWriter::Create(path);
  ASSERT_NE(writer, nullptr);
  writer->Append(Pattern(100).data(), 100);
  writer->Finish();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(mask);
}

TEST(CaptureFileWriter, TakesNoMoreThanItsLimit) {
  const struct {
    std::uint64_t limit;
    std::size_t offered;
    std::size_t piece;
  } cases[] = {
      {100000, 300000, 4096},  // the limit falls inside a piece and inside the second block
      {2 * kCaptureBlockBytes, 5 * kCaptureBlockBytes, 65537},  // exactly two blocks
      {0, 1000, 100},                                           // nothing at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    tk::TempFolder folder{"ombrix-capture-test"};
    auto writer = CaptureFileWriter::Create(folder.File("1"), nullptr, c.limit);
    ASSERT_NE(writer, nullptr);
    const std::string input = Pattern(c.offered);
    for (std::size_t at = 0; at < c.offered; at += c.piece) {
      const std::size_t n = std::min(c.piece, c.offered - at);
      writer->Append(input.data() + at, n);
      if (at + n < c.limit) {
        EXPECT_FALSE(writer->Full()) << "at " << at + n;
      }
    }
    EXPECT_TRUE(writer->Full());
    EXPECT_EQ(writer->Finish(), c.limit);
    const std::string file = tk::ReadFile(folder.File("1"));
    ASSERT_EQ(file.size(), std::max<std::uint64_t>(c.limit, 4));
    EXPECT_EQ(CountField(file), c.limit);
    if (c.limit > 4) {
      EXPECT_TRUE(file.compare(4, std::string::npos, input, 4, c.limit - 4) == 0);
    }
  }
}

// ------------------------------------------------------------ real captures

// The samples of a capture file as 16-bit values (8-bit ones scaled up),
// the count's four bytes left out.
std::vector<std::int16_t> Samples(const std::string& file, int bits) {
  std::vector<std::int16_t> samples;
  if (bits == 8) {
    for (std::size_t i = 4; i < file.size(); ++i)
      samples.push_back(
          static_cast<std::int16_t>((static_cast<unsigned char>(file[i]) - 128) * 256));
  } else {
    for (std::size_t i = 4; i + 1 < file.size(); i += 2) {
      samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(file[i]) |
                                                  static_cast<unsigned char>(file[i + 1]) << 8));
    }
  }
  return samples;
}

class PulseCapture : public tk::MicrophoneSuite {
 protected:
  static void TearDownTestSuite() {
    StopCapture();
    MicrophoneSuite::TearDownTestSuite();
  }
  void TearDown() override { StopCapture(); }

  // A new stream of this server delivers only after a while (up to a
  // second); what is played before that is not in the capture.
  static void WaitUntilSamplesArrive() {
    for (int i = 0; i < 500; ++i) {
      const CaptureHeader header = captureHeader();
      if (header.bytesRecorded > 0 || header.currentBuffer > 1) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "no samples came from the test microphone";
  }

  // Plays the tones into the sink and waits until they have played.
  void Play(const std::vector<tk::Tone>& tones) {
    WaitUntilSamplesArrive();
    const std::string wav = folder_.File("tone.wav");
    ASSERT_TRUE(tk::WriteFile(wav, tk::WavBytes(tk::ToneSamples(tones, 44100, 2, 0.5), 44100, 2)));
    const tk::ChildRun run = tk::RunChild({"paplay", "--device=" + server_->sink(), wav},
                                          {"PULSE_SERVER=" + server_->address()});
    ASSERT_EQ(run.status, 0);
  }

  tk::TempFolder folder_{"ombrix-capture-test"};
};

struct FormatCase {
  const char* name;
  int channels;
  int bits;
  int rate;
  double tone;  // Hz
};

class CaptureFormats : public PulseCapture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureFormats, ToneComesBackAtItsFrequencyInTheRequestedLayout) {
  const FormatCase c = GetParam();
  const std::string path = folder_.File("1");
  std::string name, message;
  ASSERT_EQ(StartCapture(c.channels, c.bits, c.rate, path, &name, &message), kCaptureStarted);
  EXPECT_EQ(message, Gbk("成功录音"));
  EXPECT_EQ(name, "TestMic");
  EXPECT_TRUE(IsCapturing());
  const CaptureFormat format = captureFormat();
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(c.channels * c.bits / 8);
  const std::uint32_t perSecond = blockAlign * static_cast<std::uint32_t>(c.rate);
  EXPECT_EQ(format.formatTag, 1u);
  EXPECT_EQ(format.channels, static_cast<std::uint32_t>(c.channels));
  EXPECT_EQ(format.samplesPerSecond, static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(format.bitsPerSample, static_cast<std::uint32_t>(c.bits));
  EXPECT_EQ(format.blockAlign, blockAlign);
  EXPECT_EQ(format.averageBytesPerSecond, perSecond);
  EXPECT_EQ(captureHeader().bufferLength, kCaptureBlockBytes);
  EXPECT_EQ(captureHeader().currentBuffer, 1);

  const double seconds = 1.2;
  Play({{c.tone, seconds}});
  StopCapture();
  EXPECT_FALSE(IsCapturing());
  EXPECT_EQ(captureHeader().currentBuffer, -1);

  // Complete as soon as StopCapture returns: no waiting here.
  const std::string file = tk::ReadFile(path);
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(CountField(file), file.size());
  EXPECT_EQ(file.size() % blockAlign, 0u);
  const double recorded = static_cast<double>(file.size()) / perSecond;
  EXPECT_GT(recorded, seconds);
  EXPECT_LT(recorded, seconds + 4.0);

  const auto interleaved = Samples(file, c.bits);
  for (int channel = 0; channel < c.channels; ++channel) {
    const auto mono = tk::Channel(interleaved, c.channels, channel);
    const auto runs = tk::SoundRuns(mono, c.rate);
    ASSERT_FALSE(runs.empty()) << "channel " << channel << " is silent";
    const auto longest = *std::max_element(runs.begin(), runs.end(),
                                           [](auto& a, auto& b) { return a.size() < b.size(); });
    EXPECT_NEAR(static_cast<double>(longest.size()) / c.rate, seconds, 0.15)
        << "channel " << channel;
    EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, longest, c.rate), c.tone, c.tone * 0.02)
        << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(RecorderChoices, CaptureFormats,
                         ::testing::Values(FormatCase{"Mono8Bit8000", 1, 8, 8000, 440},
                                           FormatCase{"Mono16Bit16000", 1, 16, 16000, 1000},
                                           FormatCase{"Stereo8Bit22050", 2, 8, 22050, 660},
                                           FormatCase{"Mono16Bit11025", 1, 16, 11025, 550},
                                           FormatCase{"Stereo16Bit44100", 2, 16, 44100, 880}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseCapture, BlocksReachTheFileInOrder) {
  // A rising staircase of short tones over several 64 KiB blocks (each block
  // is 0.37 s at this format): any block out of place breaks the rise.
  const int rate = 44100;
  std::vector<tk::Tone> steps;
  for (int i = 0; i < 10; ++i) steps.push_back({400.0 + 100 * i, 0.25});
  const std::string path = folder_.File("1");
  ASSERT_EQ(StartCapture(2, 16, rate, path), kCaptureStarted);
  Play(steps);
  StopCapture();
  const std::string file = tk::ReadFile(path);
  ASSERT_GT(file.size(), 6 * kCaptureBlockBytes);
  const auto mono = tk::Channel(Samples(file, 16), 2, 1);
  const auto runs = tk::SoundRuns(mono, rate);
  ASSERT_FALSE(runs.empty());
  const auto sound = *std::max_element(runs.begin(), runs.end(),
                                       [](auto& a, auto& b) { return a.size() < b.size(); });
  ASSERT_NEAR(static_cast<double>(sound.size()) / rate, 2.5, 0.15);
  // The middle of each step carries that step's tone, in playing order.
  const std::size_t step = sound.size() / 10;
  for (int i = 0; i < 10; ++i) {
    const tk::Run middle{sound.begin + i * step + step / 4, sound.begin + i * step + 3 * step / 4};
    EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, middle, rate), steps[i].frequency, 15)
        << "step " << i;
  }
}

TEST_F(PulseCapture, NewStartCompletesTheRunningCaptureFirst) {
  const std::string first = folder_.File("first");
  const std::string second = folder_.File("second");
  ASSERT_EQ(StartCapture(1, 16, 16000, first), kCaptureStarted);
  Play({{500, 0.5}});
  ASSERT_EQ(StartCapture(1, 16, 16000, second), kCaptureStarted);
  // The first file is finished the moment the second capture starts.
  const std::string done = tk::ReadFile(first);
  ASSERT_GT(done.size(), 16000u);
  EXPECT_EQ(CountField(done), done.size());
  Play({{700, 0.5}});
  StopCapture();
  const std::string next = tk::ReadFile(second);
  ASSERT_GT(next.size(), 16000u);
  EXPECT_EQ(CountField(next), next.size());
  const auto mono = Samples(next, 16);
  const auto runs = tk::SoundRuns(mono, 16000);
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, runs.back(), 16000), 700, 14);
}

TEST_F(PulseCapture, StopWithoutCaptureAndFailedStartsLeaveFilesAlone) {
  const std::string path = folder_.File("1");
  ASSERT_TRUE(tk::WriteFile(path, "left by an earlier capture"));
  StopCapture();
  StopCapture();
  EXPECT_EQ(tk::ReadFile(path), "left by an earlier capture");

  // A format the device cannot take: status 3, and the file is not touched.
  const CaptureFormat before = captureFormat();
  std::string name, message;
  EXPECT_EQ(StartCapture(1, 12, 16000, path, &name, &message), kCaptureOpenFailed);
  EXPECT_EQ(message, CaptureErrorText(kCaptureErrorBadFormat));
  EXPECT_EQ(name, "TestMic");
  EXPECT_EQ(captureFormat().bitsPerSample, 12u);  // filled before the device refused it
  EXPECT_NE(before.bitsPerSample, 12u);
  EXPECT_EQ(StartCapture(3, 16, 16000, path), kCaptureOpenFailed);
  EXPECT_EQ(StartCapture(1, 16, 0, path), kCaptureOpenFailed);
  EXPECT_FALSE(IsCapturing());
  EXPECT_EQ(tk::ReadFile(path), "left by an earlier capture");

  // No file can be made there: not reported as a start, and nothing keeps
  // running. The window's message is the fixed one; the sound log says why.
  {
    tk::SoundLogCatcher log;
    EXPECT_EQ(StartCapture(1, 16, 16000, folder_.File("missing/1"), &name, &message),
              kCaptureNotStarted);
    EXPECT_TRUE(log.Joined().contains(QStringLiteral("recording file could not be made")) &&
                log.Joined().contains(QStringLiteral("No such file or directory")))
        << log.Joined().toStdString();
  }
  EXPECT_EQ(message, Gbk("未知错误，请联系作者修改"));
  EXPECT_FALSE(IsCapturing());

  // The module is idle and usable again; an older file at the path is replaced.
  ASSERT_TRUE(tk::WriteFile(path, std::string(2000000, 'x')));
  ASSERT_EQ(StartCapture(1, 16, 16000, path), kCaptureStarted);
  // Until the first samples are in: a loaded server may take seconds to
  // serve a new stream, and a capture stopped before then holds none.
  const auto due = std::chrono::steady_clock::now() + 10s;
  while (captureHeader().bytesRecorded == 0 && std::chrono::steady_clock::now() < due)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(captureHeader().bytesRecorded, 0u) << "no samples in ten seconds";
  StopCapture();
  const std::string file = tk::ReadFile(path);
  EXPECT_LT(file.size(), 200000u);
  EXPECT_EQ(CountField(file), file.size());
  EXPECT_EQ(file.find('x', 4), std::string::npos);
}

TEST_F(PulseCapture, StopSaysWhatTheCaptureLeft) {
  EXPECT_FALSE(StopCapture().ran) << "nothing ran";
  const std::string path = folder_.File("1");
  ASSERT_EQ(StartCapture(1, 16, 16000, path), kCaptureStarted);
  Play({{500, 0.3}});
  const CaptureResult result = StopCapture();
  EXPECT_TRUE(result.ran);
  EXPECT_FALSE(result.full);
  EXPECT_EQ(result.deviceName, "TestMic");
  const std::string file = tk::ReadFile(path);
  EXPECT_GT(result.sampleBytes, 16000u);
  EXPECT_EQ(result.sampleBytes, file.size());
  EXPECT_FALSE(StopCapture().ran) << "already ended";
}

struct LimitCase {
  const char* name;
  int channels, bits, rate;
  std::uint64_t limit;
  std::uint64_t kept;  // whole frames within the limit
};

class CaptureLimits : public PulseCapture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CaptureLimits, StopsTakingSamplesAtItsLimit) {
  const LimitCase c = GetParam();
  const std::string path = folder_.File("1");
  ASSERT_EQ(StartCapture(c.channels, c.bits, c.rate, path, nullptr, nullptr, c.limit),
            kCaptureStarted);
  EXPECT_FALSE(CaptureFull());
  for (int i = 0; i < 600 && !CaptureFull(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(CaptureFull()) << "the limit was reached";
  EXPECT_TRUE(IsCapturing()) << "the capture runs until it is stopped";
  std::this_thread::sleep_for(600ms);  // another delivery comes and is left out
  const CaptureResult result = StopCapture();
  EXPECT_TRUE(result.full);
  EXPECT_FALSE(CaptureFull());
  EXPECT_EQ(result.sampleBytes, c.kept);
  const std::string file = tk::ReadFile(path);
  EXPECT_EQ(file.size(), c.kept);
  EXPECT_EQ(CountField(file), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Lowered, CaptureLimits,
                         ::testing::Values(LimitCase{"Mono16", 1, 16, 16000, 20000, 20000},
                                           LimitCase{"Stereo16PartFrame", 2, 16, 44100, 70001,
                                                     70000},
                                           LimitCase{"Stereo8PartFrame", 2, 8, 8000, 9999, 9998}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseCapture, ASourceThatDeliversNothingIsToldApart) {
  // A suspended sink: its monitor, and the microphone fed from it, go quiet.
  server_->Pactl({"suspend-sink", server_->sink(), "1"});
  const std::string path = folder_.File("1");
  const int status = StartCapture(1, 16, 16000, path);
  std::this_thread::sleep_for(800ms);
  const CaptureResult result = StopCapture();
  server_->Pactl({"suspend-sink", server_->sink(), "0"});
  ASSERT_EQ(status, kCaptureStarted);
  EXPECT_TRUE(result.ran);
  EXPECT_EQ(result.sampleBytes, 0u);
  const std::string text = GbkToUtf8(NothingRecordedText(result));
  EXPECT_EQ(text.rfind("没有录到声音", 0), 0u) << text;
  EXPECT_NE(text.find("“TestMic”"), std::string::npos) << text;
  EXPECT_NE(text.find("请检查"), std::string::npos) << "says what to check: " << text;
}

TEST(CaptureErrorTexts, KnownCodesAndTheOutOfRangeText) {
  EXPECT_EQ(CaptureErrorText(12345), Gbk("错误号超界"));
  EXPECT_EQ(CaptureErrorText(-1), Gbk("错误号超界"));
  for (int code : {kCaptureErrorNone, kCaptureErrorUnspecified, kCaptureErrorBadFormat}) {
    EXPECT_NE(CaptureErrorText(code), Gbk("错误号超界")) << code;
    EXPECT_FALSE(CaptureErrorText(code).empty()) << code;
  }
}

// ------------------------------------------------------------- no device

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

void ExpectNoDevice(const std::string& path) {
  const CaptureFormat before = captureFormat();
  std::string name = "unchanged", message;
  EXPECT_EQ(StartCapture(1, 16, 16000, path, &name, &message), kCaptureNoDevice);
  EXPECT_EQ(message, Gbk("无录音设备"));
  EXPECT_EQ(name, "unchanged");
  EXPECT_FALSE(IsCapturing());
  EXPECT_EQ(captureFormat().samplesPerSecond, before.samplesPerSecond);
  StopCapture();
}

TEST(CaptureFromAMonitor, TheOnlySourceBeingAMonitorIsRecorded) {
  tk::PulseServer server;  // a sink and its monitor, no source of its own
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  server.Pactl({"set-default-source", server.monitor()});
  tk::TempFolder folder{"ombrix-capture-test"};
  const std::string path = folder.File("1");
  std::string name, message;
  ASSERT_EQ(StartCapture(1, 16, 16000, path, &name, &message), kCaptureStarted)
      << GbkToUtf8(message);
  EXPECT_EQ(name, "Monitor of Null Output");
  // Playing keeps the sink, and so its monitor, busy (an idle one delivers late).
  const std::string wav = folder.File("tone.wav");
  ASSERT_TRUE(tk::WriteFile(wav, tk::WavBytes(tk::ToneSamples({{600, 1.0}}, 44100, 2), 44100, 2)));
  ASSERT_EQ(tk::RunChild({"paplay", "--device=" + server.sink(), wav}, {}).status, 0);
  const CaptureResult result = StopCapture();
  const std::string file = tk::ReadFile(path);
  EXPECT_TRUE(result.ran);
  EXPECT_EQ(result.sampleBytes, file.size());
  EXPECT_EQ(CountField(file), file.size());
  EXPECT_EQ(result.deviceName, "Monitor of Null Output");
  const auto mono = Samples(file, 16);
  const auto runs = tk::SoundRuns(mono, 16000);
  ASSERT_FALSE(runs.empty()) << "the monitor's sound was recorded";
  EXPECT_NEAR(tk::ZeroCrossingFrequency(mono, runs.back(), 16000), 600, 12);
}

TEST(CaptureWithoutDevice, NoAudioDriverIsNoRecordingDevice) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  tk::TempFolder folder{"ombrix-capture-test"};
  const std::string path = folder.File("1");
  tk::SoundLogCatcher log;
  ExpectNoDevice(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  // SDL's own reason, which the window does not show.
  EXPECT_TRUE(log.Joined().contains(QStringLiteral("SDL's audio did not start")))
      << log.Joined().toStdString();
}

}  // namespace
}  // namespace ombrix
