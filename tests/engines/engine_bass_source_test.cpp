// The audio engine's sources, formats, positions, bad input and threads.
// Output goes to SDL's dummy device, which consumes sound in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "audio_signal.h"
#include "bass_engine.h"
#include "loopback_server.h"
#include "pulse_fixture.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One engine and one device per process, as in the program.
class SourcesEnvironment : public ::testing::Environment {
 public:
  // Sets up the single engine shared by every test in the process. A failed Load returns early,
  // leaving no folder, but after a failed Init the folder is still made; `error` then keeps the
  // Init message unless mkdtemp also fails and overwrites it. Each fixture's SetUp asserts that
  // `error` is empty, so one failure here fails every test with the same reason.
  void SetUp() override {
    engine = new BassEngine;
    if (const std::string missing = engine->Load(); !missing.empty()) {
      error = "engine: " + missing;
      return;
    }
    // Device -1 and 44100 Hz are the only Init arguments in use; the output itself opens with the
    // first stream.
    if (!engine->Init(-1, 44100, 0, nullptr, nullptr)) error = "BASS_Init failed";
    // A folder of this run's own: another run of these tests may be going on.
    std::string pattern = std::string(::testing::TempDir()) + "engine_sources.XXXXXX";
    // mkdtemp replaces the six X's in place, so after success `pattern` holds the real folder name
    // that `folder` and every Path() build on.
    if (::mkdtemp(pattern.data()) == nullptr) error = "cannot make a temporary folder";
    folder = pattern;
  }
  // The engine is not freed here: the device stays open until the process ends.
  void TearDown() override { testkit::RemoveTree(folder); }

  // Static so that the fixtures reach them without holding a pointer to the environment.
  static inline BassEngine* engine = nullptr;
  static inline std::string error;
  static inline std::string folder;
};
// Registering at static initialisation makes gtest run SetUp once before the first test and
// TearDown after the last.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SourcesEnvironment);

class EngineSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp stops the test body from running when the shared setup failed.
    ASSERT_TRUE(SourcesEnvironment::error.empty()) << SourcesEnvironment::error;
  }

  // Every file a test writes goes under the run's own temporary folder, so runs going on at the
  // same time do not share files.
  static std::string Path(const std::string& name) { return folder_ + "/" + name; }

  // Encodes a sine tone as a complete WAV file in memory, header included; the defaults give 44100
  // Hz stereo at 440 Hz.
  static std::string Wav(double seconds, int rate = 44100, int channels = 2,
                         double frequency = 440) {
    return testkit::WavBytes(testkit::ToneSamples({{frequency, seconds}}, rate, channels), rate,
                             channels);
  }

  // Writes a WAV tone and encodes it with the lame program at 128 kbps; the test fails, rather
  // than stops, when lame is absent or fails, and the returned path may then name no file.
  static std::string Mp3(const std::string& name, double seconds) {
    const std::string wav = Path(name + ".wav");
    const std::string mp3 = Path(name + ".mp3");
    EXPECT_TRUE(testkit::WriteFile(wav, Wav(seconds)));
    EXPECT_EQ(testkit::RunChild({"lame", "--quiet", "-b", "128", wav, mp3}, {}).status, 0);
    return mp3;
  }

  // Plays `stream` to its end; gives the end position in seconds of decoded
  // output (16-bit samples at the source's rate and channel count).
  static double PlayToEnd(BassStreamId stream, int rate, int channels) {
    // Restart flag 1 starts from the beginning, so a stream already played once plays whole again.
    EXPECT_TRUE(bass().ChannelPlay(stream, 1));
    EXPECT_TRUE(bass().WaitInactive(stream, 10s));
    // Read after the stream has stopped, so this is the final position, not one taken mid-play.
    const std::uint64_t end = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
    EXPECT_EQ(end % static_cast<std::uint64_t>(2 * channels), 0u) << "not on a whole frame";
    // Example: 0.3 s of 16000 Hz mono ends at 9600 bytes, and 9600 / (2 * 1 * 16000) gives 0.3 s
    // back.
    return static_cast<double>(end) / (2.0 * channels * rate);
  }

  static BassEngine& bass() { return *SourcesEnvironment::engine; }
  // A reference to the environment's string, so it sees the folder that SetUp filled in later.
  static inline const std::string& folder_ = SourcesEnvironment::folder;
};

// The ten functions of the player's interface, and the reason for a refused
// stream (for the sound debug log); nothing else.
TEST_F(EngineSources, ExportsExactlyTheTenFunctionsAndTheFailureReason) {
  // nm -D --defined-only lists the dynamic symbols the library defines; OMBRIX_BASS_DLL is a
  // string literal joined to the command at compile time.
  FILE* pipe = ::popen("nm -D --defined-only " OMBRIX_BASS_DLL, "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[400];
    // Each output line is address, type and name; the field widths keep every field inside its
    // buffer, and lines with fewer than three fields are skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  // A nonzero close status means nm itself failed, so an empty set is not mistaken for a library
  // with no exports.
  ASSERT_EQ(::pclose(pipe), 0);
  const std::set<std::string> expected{"BASS_Init",
                                       "BASS_StreamCreateFile",
                                       "BASS_StreamCreateURL",
                                       "BASS_ChannelPlay",
                                       "BASS_ChannelPause",
                                       "BASS_ChannelStop",
                                       "BASS_ChannelGetPosition",
                                       "BASS_ChannelSetPosition",
                                       "BASS_ChannelIsActive",
                                       "BASS_StreamFree",
                                       "OMBRIX_BASS_LastErrorText"};
  // Set equality: any extra export fails the test just as a missing one does.
  EXPECT_EQ(names, expected);
}

struct FormatCase {
  const char* name;
  // Any other container name goes to EncodeAudio together with `codec`.
  const char* container;  // nullptr: WAV written by hand, "lame": the lame program
  const char* codec;
  int rate;
  int channels;
};

class EngineFormats : public EngineSources, public ::testing::WithParamInterface<FormatCase> {};

// Every format decodes from a file and from memory, and its decoded output
// lasts as long as the tone that was encoded.
TEST_P(EngineFormats, DecodesToTheEncodedLength) {
  // Each case writes its own file named after it, so the cases do not overwrite one another.
  const FormatCase c = GetParam();
  constexpr double kSeconds = 0.5;
  const std::string path = Path(std::string("format.") + c.name);
  const auto samples = testkit::ToneSamples({{440, kSeconds}}, c.rate, c.channels);
  // Hand-written WAV holds exactly the generated samples, which is why its tolerance below is
  // zero.
  if (c.container == nullptr) {
    ASSERT_TRUE(testkit::WriteFile(path, testkit::WavBytes(samples, c.rate, c.channels)));
  } else if (std::string(c.container) == "lame") {
    ASSERT_TRUE(testkit::WriteFile(path + ".wav", testkit::WavBytes(samples, c.rate, c.channels)));
    // The intermediate WAV beside the target keeps lame's input and output in the run's folder.
    ASSERT_EQ(testkit::RunChild({"lame", "--quiet", path + ".wav", path}, {}).status, 0);
  } else {
    std::string error;
    ASSERT_TRUE(
        testkit::EncodeAudio(path, c.container, c.codec, samples, c.rate, c.channels, &error))
        << error;
  }
  // Lossy codecs add priming and padding of a frame or two.
  const double tolerance = c.container == nullptr ? 0.0 : 0.06;

  // The same encoded bytes are checked twice, once read from the file and once from memory, so
  // both source paths decode to the same length.
  const BassStreamId fromFile = bass().File(path);
  ASSERT_NE(fromFile, 0u);
  EXPECT_NEAR(PlayToEnd(fromFile, c.rate, c.channels), kSeconds, tolerance);
  EXPECT_TRUE(bass().StreamFree(fromFile));

  const std::string bytes = testkit::ReadFile(path);
  const BassStreamId fromMemory = bass().Memory(bytes);
  ASSERT_NE(fromMemory, 0u);
  EXPECT_NEAR(PlayToEnd(fromMemory, c.rate, c.channels), kSeconds, tolerance);
  EXPECT_TRUE(bass().StreamFree(fromMemory));
}

// The lambda turns each case's name into the test name suffix, so a failure shows which format
// failed.
INSTANTIATE_TEST_SUITE_P(All, EngineFormats,
                         ::testing::Values(FormatCase{"wav", nullptr, nullptr, 44100, 2},
                                           FormatCase{"mp3", "lame", nullptr, 44100, 2},
                                           FormatCase{"wma", "asf", "wmav2", 44100, 2},
                                           FormatCase{"flac", "flac", "flac", 22050, 1},
                                           FormatCase{"ogg", "ogg", "libvorbis", 48000, 2},
                                           FormatCase{"m4a", "ipod", "aac", 44100, 1},
                                           // The most that is played, rate and channels.
                                           FormatCase{"wav_384k", nullptr, nullptr, 384000, 1},
                                           FormatCase{"wav_8ch", nullptr, nullptr, 48000, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The offset is where the stream starts in its source, for files and memory.
TEST_F(EngineSources, OffsetSkipsBytesBeforeTheAudio) {
  // 3000 bytes that belong to no audio header sit before the WAV.
  const std::string junk(3000, 'x');
  const std::string bytes = junk + Wav(0.3, 16000, 1);
  const std::string path = Path("offset.bin");
  ASSERT_TRUE(testkit::WriteFile(path, bytes));

  // Without the offset the source starts with the junk bytes, which no decoder accepts.
  EXPECT_EQ(bass().File(path, 0), 0u);
  const BassStreamId file = bass().File(path, junk.size());
  ASSERT_NE(file, 0u);
  // 0.3 s of 16000 Hz mono is 4800 frames, 9600 bytes, so the position must come out exactly.
  EXPECT_NEAR(PlayToEnd(file, 16000, 1), 0.3, 0.0);
  bass().StreamFree(file);

  EXPECT_EQ(bass().Memory(bytes, 0), 0u);
  const BassStreamId memory = bass().Memory(bytes, junk.size());
  ASSERT_NE(memory, 0u);
  EXPECT_NEAR(PlayToEnd(memory, 16000, 1), 0.3, 0.0);
  bass().StreamFree(memory);

  // A file length limits the stream: here to the header and 0.1 s of audio.
  const BassStreamId limited = bass().File(path, junk.size(), 44 + 3200);
  ASSERT_NE(limited, 0u);
  EXPECT_NEAR(PlayToEnd(limited, 16000, 1), 0.1, 0.0);
  bass().StreamFree(limited);
}

TEST_F(EngineSources, TruncatedMp3PlaysWhatIsThereAndEnds) {
  // 2 s at 128 kbps is about 32 kB; the size check makes sure half of it still holds whole frames.
  const std::string whole = testkit::ReadFile(Mp3("whole", 2.0));
  ASSERT_GT(whole.size(), 10000u);
  const std::string half = whole.substr(0, whole.size() / 2);
  const std::string path = Path("half.mp3");
  ASSERT_TRUE(testkit::WriteFile(path, half));
  const BassStreamId stream = bass().File(path);
  ASSERT_NE(stream, 0u);
  const auto started = Clock::now();
  // At a constant bitrate half the bytes hold about half of the 2 s tone, hence 1.0 s with a
  // frame's slack.
  EXPECT_NEAR(PlayToEnd(stream, 44100, 2), 1.0, 0.1);
  // Playing runs in real time, so ending within 2 s shows the stream stops at the cut instead of
  // waiting for the missing half.
  EXPECT_LT(Clock::now() - started, 2s);
  bass().StreamFree(stream);
}

// A PCM WAV header that claims any rate and channel count, over a few
// hundred bytes of samples (written by hand: the claims overflow a normal
// header's byte rate).
std::string ClaimingWav(std::uint32_t rate, std::uint16_t channels, std::size_t dataBytes) {
  std::string bytes;
  // Writes the low `size` bytes of `value`, least significant first, as RIFF fields are
  // little-endian; higher bytes are dropped.
  const auto put = [&](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  bytes += "RIFF";
  // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data chunk header; the whole file is 44
  // + dataBytes bytes.
  put(36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  // Computed in 64 bits, then cut to its low 4 bytes by put.
  put(std::uint64_t{rate} * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  bytes += "data";
  put(dataBytes, 4);
  // A fixed byte pattern: the samples only need to exist, not to sound like anything.
  for (std::size_t i = 0; i < dataBytes; ++i) bytes.push_back(static_cast<char>(i * 13));
  return bytes;
}

// Bad input gives no stream, at once, and never brings the engine down.
TEST_F(EngineSources, BadInputGivesNoStream) {
  const std::string mp3 = testkit::ReadFile(Mp3("for_cut", 1.0));
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(65536, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  const std::string text = "这不是声音，只是一段文字。\nThis is not audio.\n";
  const std::string wav = Wav(0.2);
  ASSERT_TRUE(testkit::WriteFile(Path("text.txt"), text));
  ASSERT_TRUE(testkit::WriteFile(Path("noise.mp3"), noise));
  ASSERT_TRUE(testkit::WriteFile(Path("empty.wav"), ""));
  ASSERT_TRUE(testkit::WriteFile(Path("cut.mp3"), mp3.substr(0, 300)));
  ASSERT_TRUE(testkit::WriteFile(Path("header_only.wav"), wav.substr(0, 44)));
  ASSERT_TRUE(testkit::WriteFile(Path("good.wav"), wav));
  // 366 bytes that claim 1,073,741,888 Hz, and claims just past what is played.
  const std::string gigahertz = ClaimingWav(1073741888, 1, 322);
  ASSERT_EQ(gigahertz.size(), 366u);
  ASSERT_TRUE(testkit::WriteFile(Path("gigahertz.wav"), gigahertz));
  // Used only from memory, so no file is written for it.
  const std::string tooFast = ClaimingWav(384001, 2, 40000);
  // 48000 frames a second of 9 channels at 2 bytes is 864000 bytes a second; a tenth of that is
  // 0.1 s.
  const std::string nineChannels = ClaimingWav(48000, 9, 48000 * 18 / 10);
  ASSERT_TRUE(testkit::WriteFile(Path("nine_channels.wav"), nineChannels));

  testkit::LoopbackServer http;
  // Any target other than the two handled here gets a 404, which the "404" case relies on.
  http.OnRequest([&](const testkit::ReceivedRequest& request) {
    if (request.target == "/page")
      return testkit::Reply::Status(200, "<html><body>hello</body></html>",
                                    {"Content-Type: text/html"});
    if (request.target == "/cut")
      return testkit::Reply::Status(200, wav).CutAfter(60, testkit::Reply::Ending::Reset);
    return testkit::Reply::Status(404, "not here");
  });
  testkit::LoopbackServer https(testkit::LoopbackServer::Options{true});
  // Answers every request with the good WAV, so a refusal from this server comes from the
  // connection and not from the body.
  https.OnRequest(
      [&](const testkit::ReceivedRequest&) { return testkit::Reply::Status(200, wav); });
  // A port that nobody listens on: taken from a server that is gone.
  std::string refused;
  {
    // The server is destroyed at the closing brace, so its port has no listener by the time the
    // address is used.
    testkit::LoopbackServer gone;
    refused = gone.Url("/tone.wav");
  }

  const std::string nullBytes;
  // Each entry pairs a name for the failure message with a call that must give no stream.
  const std::vector<std::pair<std::string, std::function<BassStreamId()>>> cases = {
      {"missing file", [&] { return bass().File(Path("missing.wav")); }},
      {"directory", [&] { return bass().File(folder_); }},
      {"empty file", [&] { return bass().File(Path("empty.wav")); }},
      {"text file", [&] { return bass().File(Path("text.txt")); }},
      {"noise", [&] { return bass().File(Path("noise.mp3")); }},
      {"mp3 cut inside its first frame", [&] { return bass().File(Path("cut.mp3")); }},
      {"wav header without samples", [&] { return bass().File(Path("header_only.wav")); }},
      {"offset beyond the file", [&] { return bass().File(Path("good.wav"), 1 << 20); }},
      {"empty path", [&] { return bass().File(""); }},
      {"flags", [&] { return bass().StreamCreateFile(0, Path("good.wav").c_str(), 0, 0, 1); }},
      {"null source", [&] { return bass().StreamCreateFile(0, nullptr, 0, 0, 0); }},
      {"null memory", [&] { return bass().StreamCreateFile(1, nullptr, 0, 100, 0); }},
      {"zero-length memory", [&] { return bass().StreamCreateFile(1, wav.data(), 0, 0, 0); }},
      {"memory offset at its end", [&] { return bass().Memory(wav, wav.size()); }},
      {"noise in memory", [&] { return bass().Memory(noise); }},
      {"wav claiming 1073741888 Hz", [&] { return bass().File(Path("gigahertz.wav")); }},
      {"wav claiming 1073741888 Hz in memory", [&] { return bass().Memory(gigahertz); }},
      {"wav claiming 384001 Hz in memory", [&] { return bass().Memory(tooFast); }},
      {"wav claiming 9 channels", [&] { return bass().File(Path("nine_channels.wav")); }},
      {"wav claiming 9 channels in memory", [&] { return bass().Memory(nineChannels); }},
      {"text in memory", [&] { return bass().Memory(text); }},
      {"refused address",
       [&] { return bass().StreamCreateURL(refused.c_str(), 0, 0, nullptr, nullptr); }},
      {"404",
       [&] {
         return bass().StreamCreateURL(http.Url("/none.wav").c_str(), 0, 0, nullptr, nullptr);
       }},
      {"web page",
       [&] { return bass().StreamCreateURL(http.Url("/page").c_str(), 0, 0, nullptr, nullptr); }},
      {"connection reset in the header",
       [&] { return bass().StreamCreateURL(http.Url("/cut").c_str(), 0, 0, nullptr, nullptr); }},
      {"untrusted certificate",
       [&] {
         return bass().StreamCreateURL(https.Url("/tone.wav").c_str(), 0, 0, nullptr, nullptr);
       }},
      {"file address",
       [&] {
         return bass().StreamCreateURL(("file://" + Path("good.wav")).c_str(), 0, 0, nullptr,
                                       nullptr);
       }},
      {"plain path as address",
       [&] { return bass().StreamCreateURL(Path("good.wav").c_str(), 0, 0, nullptr, nullptr); }},
      {"ftp address",
       [&] { return bass().StreamCreateURL("ftp://127.0.0.1:1/a.wav", 0, 0, nullptr, nullptr); }},
      {"empty address", [&] { return bass().StreamCreateURL("", 0, 0, nullptr, nullptr); }},
      {"null address", [&] { return bass().StreamCreateURL(nullptr, 0, 0, nullptr, nullptr); }},
  };
  // Each call must both return 0 and return within 5 s, so a hang counts as a failure even when
  // the stream is finally refused.
  for (const auto& [name, create] : cases) {
    const auto started = Clock::now();
    EXPECT_EQ(create(), 0u) << name;
    EXPECT_LT(Clock::now() - started, 5s) << name;
  }
  // The engine still works afterwards.
  const BassStreamId good = bass().File(Path("good.wav"));
  EXPECT_NE(good, 0u);
  bass().StreamFree(good);
}

TEST_F(EngineSources, AddressThatNeverAnswersGivesUp) {
  testkit::LoopbackServer silent;
  // The scripted reply sends nothing, so only the engine's own timeout can end the call.
  silent.Script(testkit::Reply::Silence());
  const auto started = Clock::now();
  EXPECT_EQ(bass().StreamCreateURL(silent.Url("/tone.wav").c_str(), 0, 0, nullptr, nullptr), 0u);
  // The only bound checked is 20 s; the call must give up well before a test runner's timeout.
  EXPECT_LT(Clock::now() - started, 20s);
}

// A server that honours byte ranges, for the address offset and restarts.
void ServeWithRanges(testkit::LoopbackServer* server, const std::string& body) {
  // The body is captured by value, so the handler stays valid after the caller's string is gone.
  server->OnRequest([body](const testkit::ReceivedRequest& request) {
    const std::string range = request.Header("Range");
    std::size_t from = 0;
    if (std::sscanf(range.c_str(), "bytes=%zu-", &from) == 1 && from > 0) {
      // Example: a 1000-byte body asked from byte 1000 gets 416 with an empty body.
      if (from >= body.size()) return testkit::Reply::Status(416, "");
      return testkit::Reply::Status(
          206, body.substr(from),
          {"Accept-Ranges: bytes", "Content-Range: bytes " + std::to_string(from) + "-" +
                                       std::to_string(body.size() - 1) + "/" +
                                       std::to_string(body.size())});
    }
    return testkit::Reply::Status(200, body, {"Accept-Ranges: bytes"});
  });
}

TEST_F(EngineSources, AddressStreamsFromItsOffsetAndShowsTheDownload) {
  const std::string junk(1000, 'j');
  const std::string body = junk + Wav(0.4, 22050, 2);
  testkit::LoopbackServer http;
  ServeWithRanges(&http, body);

  // The callback runs on the engine's download thread while the test reads the counts, so both
  // sides take the mutex.
  struct Seen {
    std::mutex mutex;
    std::size_t bytes = 0;
    int ends = 0;
  } seen;
  auto callback = [](const void* buffer, std::uint32_t length, void* user) {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard lock(s->mutex);
    // A null buffer marks the end of the download; every other call reports `length` more bytes
    // received.
    if (buffer == nullptr) {
      ++s->ends;
    } else {
      s->bytes += length;
    }
  };
  const BassStreamId stream =
      bass().StreamCreateURL(http.Url("/tone.wav").c_str(), junk.size(), 0, callback, &seen);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(http.Request(0).Header("Range"), "bytes=1000-");
  EXPECT_NEAR(PlayToEnd(stream, 22050, 2), 0.4, 0.0);
  {
    std::lock_guard lock(seen.mutex);
    // Exactly the bytes after the offset are reported, and the end is reported once.
    EXPECT_EQ(seen.bytes, body.size() - junk.size());
    EXPECT_EQ(seen.ends, 1);
  }
  // Playing again from the beginning asks the server again.
  EXPECT_NEAR(PlayToEnd(stream, 22050, 2), 0.4, 0.0);
  EXPECT_TRUE(bass().StreamFree(stream));
}

TEST_F(EngineSources, PositionsAndStates) {
  const std::string path = Path("positions.wav");
  ASSERT_TRUE(testkit::WriteFile(path, Wav(1.0, 44100, 2)));
  // 1 s of 44100 Hz stereo at 2 bytes a sample is 176400 bytes, the stream's end position.
  const std::uint64_t end = 44100 * 4;
  const BassStreamId stream = bass().File(path);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), 0u);

  struct Move {
    std::uint64_t to;
    bool accepted;
    std::uint64_t lands;
  };
  // Moves round down to a whole 4-byte frame: 4003 lands on 4000 and end/2 + 1 on end/2; a move
  // past the end is refused and the position stays where the last move left it.
  for (const Move& m : {Move{4 * 1000, true, 4 * 1000}, Move{4 * 1000 + 3, true, 4 * 1000},
                        Move{end / 2 + 1, true, end / 2}, Move{end, true, end},
                        Move{end + 4, false, end}, Move{0, true, 0}}) {
    EXPECT_EQ(bass().ChannelSetPosition(stream, m.to, OMBRIX_BASS_POS_BYTES) != 0, m.accepted)
        << m.to;
    EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), m.lands) << m.to;
  }
  // Mode 1 is not a byte position: the move is refused, and reading in that mode gives UINT64_MAX.
  EXPECT_EQ(bass().ChannelSetPosition(stream, 0, 1), 0);
  EXPECT_EQ(bass().ChannelGetPosition(stream, 1), UINT64_MAX);

  // The position counts what the device has taken: something after 300 ms,
  // never more than the time it had (plus the two device periods that SDL
  // may take ahead), and it stays put while paused. Measured against the
  // time that really passed, which a loaded machine stretches.
  const auto started = Clock::now();
  ASSERT_TRUE(bass().ChannelPlay(stream, 0));
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_PLAYING);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(bass().ChannelPause(stream));
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_PAUSED);
  const std::uint64_t paused = bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES);
  EXPECT_GT(paused, 0u);
  EXPECT_EQ(paused % 4, 0u);
  // Frames taken may exceed the wall-clock frames by at most 2 * 4096, the two device periods
  // named above.
  EXPECT_LE(static_cast<double>(paused) / 4, elapsed * 44100 + 2 * 4096);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), paused);
  // Moving while paused: playing goes on from there, never from before it.
  const std::uint64_t moved = end - 4 * 4410;
  ASSERT_TRUE(bass().ChannelSetPosition(stream, moved, OMBRIX_BASS_POS_BYTES));
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_PAUSED);
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), moved);
  ASSERT_TRUE(bass().ChannelPlay(stream, 0));
  std::uint64_t lowest = UINT64_MAX;
  const auto deadline = Clock::now() + 10s;
  // Polls every 5 ms, for 10 s at most, keeping the lowest position seen while playing.
  while (bass().ChannelIsActive(stream) != OMBRIX_BASS_STOPPED && Clock::now() < deadline) {
    lowest = std::min(lowest, bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  ASSERT_NE(lowest, UINT64_MAX) << "never seen playing";
  // Had the move been lost, playing would go on from the paused place, and an early sample would
  // show a position below `moved`.
  EXPECT_GE(lowest, moved);
  EXPECT_EQ(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), end);
  // Finished: nothing left unless restarted.
  EXPECT_EQ(bass().ChannelPlay(stream, 0), 0);
  EXPECT_EQ(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  ASSERT_TRUE(bass().ChannelPlay(stream, 1));
  EXPECT_NE(bass().ChannelIsActive(stream), OMBRIX_BASS_STOPPED);
  // A restart goes back to the beginning, so soon after it the position is well below the middle.
  EXPECT_LT(bass().ChannelGetPosition(stream, OMBRIX_BASS_POS_BYTES), end / 2);

  ASSERT_TRUE(bass().StreamFree(stream));
  // A freed stream, like any unknown handle, is no stream at all.
  for (const BassStreamId gone : {stream, BassStreamId{0}, BassStreamId{0xfffffff0u}}) {
    EXPECT_EQ(bass().ChannelPlay(gone, 1), 0) << gone;
    EXPECT_EQ(bass().ChannelPause(gone), 0) << gone;
    EXPECT_EQ(bass().ChannelStop(gone), 0) << gone;
    EXPECT_EQ(bass().ChannelGetPosition(gone, OMBRIX_BASS_POS_BYTES), UINT64_MAX) << gone;
    EXPECT_EQ(bass().ChannelSetPosition(gone, 0, OMBRIX_BASS_POS_BYTES), 0) << gone;
    EXPECT_EQ(bass().ChannelIsActive(gone), OMBRIX_BASS_STOPPED) << gone;
    EXPECT_EQ(bass().StreamFree(gone), 0) << gone;
  }
}

// The window thread and workers call at once, on the same streams too.
TEST_F(EngineSources, CallsFromManyThreadsAtOnce) {
  const std::string path = Path("threads.wav");
  ASSERT_TRUE(testkit::WriteFile(path, Wav(0.5, 22050, 1)));
  const std::string bytes = testkit::ReadFile(path);
  constexpr int kSlots = 6;
  // Threads share streams only through these slots; a slot holding 0 is empty.
  std::atomic<BassStreamId> slots[kSlots] = {};
  std::mutex createdMutex;
  std::vector<BassStreamId> created;
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + 2s;
  auto work = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (Clock::now() < deadline) {
      auto& slot = slots[random() % kSlots];
      // The id may be 0, or freed by another thread a moment later; calls on it must then just
      // fail.
      const BassStreamId id = slot.load();
      switch (random() % 9) {
        case 0: {
          const BassStreamId made = random() % 2 ? bass().File(path) : bass().Memory(bytes);
          if (made == 0) failed = true;
          {
            std::lock_guard lock(createdMutex);
            created.push_back(made);
          }
          // exchange hands the old stream to exactly one thread, so no stream is freed twice.
          const BassStreamId old = slot.exchange(made);
          if (old) bass().StreamFree(old);
          break;
        }
        case 1:
          bass().ChannelPlay(id, static_cast<int>(random() % 2));
          break;
        case 2:
          bass().ChannelPause(id);
          break;
        case 3:
          bass().ChannelStop(id);
          break;
        case 4:
          // Random even positions, whole mono frames, up to 44098 bytes; a move past the stream's
          // end is refused.
          bass().ChannelSetPosition(id, (random() % 22050) * 2, OMBRIX_BASS_POS_BYTES);
          break;
        case 5: {
          const std::uint64_t at = bass().ChannelGetPosition(id, OMBRIX_BASS_POS_BYTES);
          // UINT64_MAX is the answer for a stream that is gone, so only a real position above
          // 44100 bytes counts as a failure.
          if (at != UINT64_MAX && at > 22050 * 2) failed = true;  // beyond the end
          break;
        }
        case 6:
          bass().ChannelIsActive(id);
          break;
        case 7: {
          const BassStreamId taken = slot.exchange(0);
          if (taken) bass().StreamFree(taken);
          break;
        }
        default:
          std::this_thread::sleep_for(1ms);
          break;
      }
    }
  };
  std::vector<std::thread> threads;
  // Four threads with seeds 1 to 4, so each makes its own sequence of calls.
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t + 1);
  for (auto& t : threads) t.join();
  for (auto& slot : slots) {
    // After the join only the slots hold streams, so each one left must free successfully.
    if (const BassStreamId id = slot.exchange(0)) {
      EXPECT_TRUE(bass().StreamFree(id));
    }
  }
  EXPECT_FALSE(failed);
  ASSERT_FALSE(created.empty());
  // No id was given twice while the threads ran, even after the stream it named was freed.
  EXPECT_EQ(std::set<BassStreamId>(created.begin(), created.end()).size(), created.size());
  // Every id ever made, freed ones included, must now report stopped.
  for (const BassStreamId id : created) EXPECT_EQ(bass().ChannelIsActive(id), OMBRIX_BASS_STOPPED);
}

}  // namespace
}  // namespace ombrix::testing
