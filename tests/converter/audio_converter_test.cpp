/*
 * Tests the audio converter from outside: its codec list and choice by name, which codec each file
 * format takes, real conversions checked by decoding the result and measuring its tones, and the
 * rules ConvertFile keeps for the files around it. ConverterInit must come before any codec use,
 * and ReadyConverter does that, then selects a codec when one is named. Most tests work in the
 * scratch folder each ConverterTest gets, write a tone WAV (sometimes re-encoded through lame or
 * into ASF), call ConvertFile, then check its return value (1 on success, 0 on failure), the
 * reason left in ConversionReport, the folder listing and the output bytes. Other threads, a
 * forked child and killed writer processes check cancellation, privileges and the part file that
 * replaces the output.
 */
#include "converter/audio_converter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "base/part_file.h"
#include "converter_files.h"
#include "kill_moments.h"
#include "text/text.h"

namespace fs = std::filesystem;
using ombrix::AudioConverter;
using ombrix::Gbk;
using namespace ombrix::testkit;

namespace {

// Codec names exactly as the component lists them; they are used both to select a codec and as the
// expected answer of OwnCodecName.
constexpr char kPcm16[] = "PCM signed 16-bit little-endian";
constexpr char kWma2[] = "Windows Media Audio 2";

// A failed init or unknown codec name is only recorded through EXPECT, so the caller still gets a
// converter and meets the failure in its own checks. With no codec the converter keeps its first
// choice, which the codec test shows is index 0, MPEG Layer-3.
AudioConverter ReadyConverter(const char* codec = nullptr) {
  AudioConverter converter;
  EXPECT_TRUE(converter.ConverterInit());
  if (codec) {
    EXPECT_TRUE(converter.SelectCodec(codec)) << codec;
  }
  return converter;
}

// Paths are GBK texts for the component; the test folder is ASCII but the
// names below are not always.
std::string G(const std::string& utf8) { return Gbk(utf8); }

// Tests compare folder_.Names() with sorted lists of names, so an extra or missing entry anywhere
// in the scratch folder fails them.
class ConverterTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

// Before ConverterInit the converter must report no codecs, answer an empty name and refuse any
// selection; after it, names must be non-empty and unique regardless of case.
TEST(ConverterCodecs, ListsTheEncodersForEachFormatUnderClearUniqueNames) {
  AudioConverter converter;
  EXPECT_EQ(converter.CodecCount(), 0) << "unusable before ConverterInit";
  EXPECT_EQ(converter.CodecName(0), "");
  EXPECT_FALSE(converter.SelectCodec("MPEG Layer-3"));

  ASSERT_TRUE(converter.ConverterInit());
  const int count = converter.CodecCount();
  ASSERT_GT(count, 3);
  EXPECT_EQ(converter.CodecName(0), "MPEG Layer-3");
  EXPECT_EQ(converter.SelectedCodec(), 0) << "MPEG Layer-3 is in use before any choice";
  // The cast to unsigned char keeps tolower defined for bytes above 127, which a plain char would
  // pass as negative.
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = converter.CodecName(i);
    EXPECT_FALSE(name.empty()) << i;
    // The search is on the name as listed, so a lowercase "lib" anywhere in it counts as a library
    // name.
    EXPECT_EQ(name.find("lib"), std::string::npos) << "a library, not a codec: " << name;
    // insert answers false for a name already present, so two names that differ only in case fail
    // here.
    EXPECT_TRUE(names.insert(lower(name)).second) << "twice: " << name;
  }
  // Each codec a format needs must be among the listed names, compared in lowercase like the set.
  for (const char* expected : {kWma2, "Windows Media Audio 1", kPcm16, "PCM A-law / G.711 A-law",
                               "FLAC (Free Lossless Audio Codec)", "Vorbis"})
    EXPECT_TRUE(names.count(lower(expected))) << expected;
  // Both sides of the range, -1 and count, must give an empty name rather than read past the list.
  EXPECT_EQ(converter.CodecName(-1), "");
  EXPECT_EQ(converter.CodecName(count), "");
}

// Each format has a codec of its own, the one its files are expected to hold.
TEST(ConverterCodecs, EachFormatHasTheCodecItsFilesHold) {
  // Each case gives a path, the format extension expected from it and the codec that format owns.
  // The extension comes from the last dot of the last path part and is lowercased: "/m/a.b.wav"
  // gives "wav", ".WMA" gives "wma", "/m.mp3/a" gives nothing because the dot is in a folder name,
  // "/m/.ogg" still gives "ogg", and "m4a" is no format here, so it has no codec either.
  const AudioConverter converter = ReadyConverter();
  const struct {
    const char* path;
    const char* extension;
    const char* codec;
  } cases[] = {
      {"/m/a.mp3", "mp3", "MPEG Layer-3"},
      {"/m/a.WMA", "wma", kWma2},
      {"/m/a.b.wav", "wav", kPcm16},
      {"/m/a.Flac", "flac", "FLAC (Free Lossless Audio Codec)"},
      {"/m/a.ogg", "ogg", "Vorbis"},
      {"/m/a.m4a", "", ""},
      {"/m.mp3/a", "", ""},
      {"/m/.ogg", "ogg", "Vorbis"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioConverter::FormatExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(converter.OwnCodecName(c.path), c.codec) << c.path;
    // Only formats with a codec of their own are checked further; a copy selects that codec so the
    // shared const converter stays unchanged for the next case, and the copy must then find no
    // problem with the path.
    if (*c.codec) {
      AudioConverter own = converter;
      ASSERT_TRUE(own.SelectCodec(c.codec));
      EXPECT_EQ(own.CodecProblem(c.path), "") << c.path;
    }
  }
}

// "windows media AUDIO 2" must select the listed "Windows Media Audio 2"; afterwards an unknown or
// empty name is refused and the earlier choice stays selected.
TEST(ConverterCodecs, SelectsByNameIgnoringCaseAndKeepsTheChoiceOnAnUnknownName) {
  AudioConverter converter = ReadyConverter();
  ASSERT_TRUE(converter.SelectCodec("windows media AUDIO 2"));
  const int wma = converter.SelectedCodec();
  EXPECT_EQ(converter.CodecName(wma), kWma2);
  EXPECT_FALSE(converter.SelectCodec("No Such Codec"));
  EXPECT_FALSE(converter.SelectCodec(""));
  EXPECT_EQ(converter.SelectedCodec(), wma);
}

// Every listed codec must really convert: into at least one of the file
// formats, giving a file that reads back with the tone in it.
TEST_F(ConverterTest, EveryListedCodecWritesAFileThatReadsBack) {
  // Half a second of 440 Hz, written at 44100 Hz in two channels.
  const std::vector<Tone> tone{{440.0, 0.5}};
  const std::string input = folder_ / "tone.wav";
  WriteToneWav(input, tone, 44100, 2);
  AudioConverter converter = ReadyConverter();
  // Every codec is tried against all five extensions; a pairing the component refuses must leave
  // no output file, but each codec must succeed with at least one extension.
  for (int i = 0; i < converter.CodecCount(); ++i) {
    const std::string name = converter.CodecName(i);
    ASSERT_TRUE(converter.SelectCodec(name));
    bool written = false;
    for (const char* extension : {"mp3", "wma", "wav", "flac", "ogg"}) {
      const std::string output = folder_ / ("out" + std::to_string(i) + "." + extension);
      if (converter.ConvertFile(input, output, 0) != 1) {
        EXPECT_FALSE(fs::exists(output)) << name << " " << extension;
        continue;
      }
      written = true;
      const DecodedAudio audio = DecodeFile(output);
      ASSERT_TRUE(audio.ok) << name << " " << extension;
      const std::vector<std::int16_t> mono = Channel(audio.samples, audio.channels);
      const std::vector<ombrix::testkit::Run> runs = SoundRuns(mono, audio.rate);
      ASSERT_FALSE(runs.empty()) << name << " " << extension;
      // The first run of sound must measure within 3 % of 440 Hz, that is between 426.8 and 453.2
      // Hz.
      EXPECT_NEAR(ZeroCrossingFrequency(mono, runs[0], audio.rate), 440.0, 440.0 * 0.03)
          << name << " " << extension;
    }
    EXPECT_TRUE(written) << name;
  }
}

// One real conversion case: the source kind, the rate and channel count of the tone, the codec to
// select and the output extension, and what decoding the result must report.
struct RealCase {
  const char* label;
  const char* source;  // "wav", "mp3" (made by lame) or "wma" (wmav2 in ASF)
  int rate;
  int channels;
  const char* codec;  // nullptr: the component's own first choice
  const char* extension;
  // Container and codec names are compared as DecodeFile reports them, for example "asf" and
  // "wmav2" for a WMA output.
  const char* expectContainer;
  const char* expectCodec;
};

// Parameterised fixture, so each RealCase also gets its own scratch folder.
class RealConversion : public ConverterTest, public ::testing::WithParamInterface<RealCase> {};

// The source is always the test melody, written as a WAV and, for "mp3" or "wma" cases, re-encoded
// from it, so every case expects the same tones back.
TEST_P(RealConversion, GivesTheToneBackAtItsFrequencyAndLength) {
  const RealCase& c = GetParam();
  const std::string wav = folder_ / "source.wav";
  WriteToneWav(wav, TestMelody(), c.rate, c.channels);
  std::string input = wav;
  if (std::string(c.source) == "mp3") {
    input = folder_ / "source.mp3";
    ASSERT_TRUE(LameEncode(wav, input));
  } else if (std::string(c.source) == "wma") {
    input = folder_ / "source.wma";
    ASSERT_TRUE(EncodeAudio(input, "asf", "wmav2", ToneSamples(TestMelody(), c.rate, c.channels),
                            c.rate, c.channels));
  }
  // The output name holds non-ASCII characters and a space, and both paths go through G, so the
  // component must handle GBK-encoded paths.
  const std::string output = folder_ / (std::string("结果 转换.") + c.extension);
  AudioConverter converter = ReadyConverter(c.codec);
  ombrix::ConversionReport report;
  std::vector<int> progress;
  // The callback records each percentage the conversion reports, in call order.
  report.progress = [&](int percent) { progress.push_back(percent); };
  ASSERT_EQ(converter.ConvertFile(G(input), G(output), converter.SelectedCodec(), nullptr, &report),
            1);
  EXPECT_EQ(report.reason, "");
  // The way through the input, step by step, and 100 only at the end.
  ASSERT_GT(progress.size(), 3u);
  // Sorted with no two neighbours equal means strictly rising: 10, 40, 70, 100 passes, while 10,
  // 40, 100, 100 fails on the repeated value and 100 before the last call fails on the check
  // below.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_LT(progress[progress.size() - 2], 100);

  const DecodedAudio audio = DecodeFile(output);
  ASSERT_TRUE(audio.ok);
  // Container, codec, channels and rate must all match the case, so no channel or rate conversion
  // is allowed on the way.
  EXPECT_EQ(audio.container, c.expectContainer);
  EXPECT_EQ(audio.codec, c.expectCodec);
  EXPECT_EQ(audio.channels, c.channels);
  EXPECT_EQ(audio.rate, c.rate);
  ExpectTones(audio, TestMelody());
  // Nothing but the input(s) and the result: no temporary file left over.
  EXPECT_EQ(folder_.Names().size(), input == wav ? 2u : 3u);
}

// Test names come from each case's label; the cases cover the default codec, a mono 16 kHz MP3,
// WMA output, WAV out of MP3 and WMA sources, A-law at 8000 Hz, FLAC from MP3 and Vorbis.
INSTANTIATE_TEST_SUITE_P(
    Converter, RealConversion,
    ::testing::Values(RealCase{"WavToMp3Stereo", "wav", 44100, 2, nullptr, "mp3", "mp3", "mp3"},
                      RealCase{"WavToMp3Mono16k", "wav", 16000, 1, "MPEG Layer-3", "mp3", "mp3",
                               "mp3"},
                      RealCase{"WavToWma", "wav", 44100, 2, kWma2, "wma", "asf", "wmav2"},
                      RealCase{"Mp3ToWav", "mp3", 44100, 2, kPcm16, "wav", "wav", "pcm_s16le"},
                      RealCase{"WmaToWav", "wma", 44100, 2, kPcm16, "wav", "wav", "pcm_s16le"},
                      RealCase{"WavToWavALaw", "wav", 8000, 1, "PCM A-law / G.711 A-law", "wav",
                               "wav", "pcm_alaw"},
                      RealCase{"Mp3ToFlac", "mp3", 44100, 2, "FLAC (Free Lossless Audio Codec)",
                               "flac", "flac", "flac"},
                      RealCase{"WavToOgg", "wav", 22050, 1, "Vorbis", "ogg", "ogg", "vorbis"}),
    [](const auto& info) { return std::string(info.param.label); });

// The MP3 the component writes is one that an independent decoder reads too.
TEST_F(ConverterTest, Mp3OutputDecodesWithLame) {
  // The component's MP3 is decoded back to WAV by lame, not by DecodeFile, so the output must be
  // readable outside the component too.
  const std::string input = folder_ / "in.wav";
  const std::string mp3 = folder_ / "out.mp3";
  const std::string back = folder_ / "back.wav";
  WriteToneWav(input, TestMelody(), 44100, 2);
  ASSERT_EQ(ReadyConverter().ConvertFile(input, mp3, 0), 1);
  ASSERT_EQ(RunProgram({"lame", "--quiet", "--decode", mp3, back}), 0);
  DecodedAudio audio = DecodeFile(back);
  ASSERT_TRUE(audio.ok);
  const std::vector<std::int16_t> mono = Channel(audio.samples, audio.channels);
  const std::vector<ombrix::testkit::Run> runs = SoundRuns(mono, audio.rate);
  // The test expects the melody back as exactly two runs of sound, the first at 440 Hz within 2 %
  // and one second long within 0.05 s.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(ZeroCrossingFrequency(mono, runs[0], audio.rate), 440.0, 440.0 * 0.02);
  EXPECT_NEAR(double(runs[0].size()) / audio.rate, 1.0, 0.05);
}

// An existing output set to mode 0640 must be replaced with the new sound while keeping that mode,
// and no other file may be left beside it.
TEST_F(ConverterTest, ReplacesAnExistingFileKeepingItsPermissions) {
  const std::string input = folder_ / "in.wav";
  const std::string output = folder_ / "out.mp3";
  WriteToneWav(input, TestMelody(), 44100, 1);
  ASSERT_TRUE(WriteFile(output, "old contents"));
  ::chmod(output.c_str(), 0640);
  ASSERT_EQ(ReadyConverter().ConvertFile(input, output, 0), 1);
  ExpectTones(DecodeFile(output), TestMelody());
  // Masking with perms::all drops the type and special bits, leaving only the nine permission bits
  // to compare.
  EXPECT_EQ(fs::status(output).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"in.wav", "out.mp3"}));
}

// The new version of a private file is private from its first byte: others
// must not read it while it grows beside the old one.
TEST_F(ConverterTest, ThePartFileHasTheModeOfTheFileItReplacesFromTheStart) {
  // A six-second tone makes the progress callback run many times while the part file exists.
  const std::string input = folder_ / "in.wav";
  const std::string output = folder_ / "out.mp3";
  WriteToneWav(input, {{440.0, 6.0}}, 44100, 2);
  // With umask 022 a file made with a default mode would get 0644, unlike both modes tried, so
  // only a part file given the old file's mode passes; the earlier umask is put back at the end.
  const mode_t umask = ::umask(022);
  for (const mode_t mode : {0600, 0640}) {
    ASSERT_TRUE(WriteFile(output, "old contents"));
    ::chmod(output.c_str(), mode);
    std::set<mode_t> seen;
    ombrix::ConversionReport report;
    // At each progress call the folder is scanned for names starting with ".out.mp3" and their
    // permission bits collected; lstat reads the entry itself without following a link.
    report.progress = [&](int) {
      for (const auto& entry : fs::directory_iterator(folder_.path())) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (name.starts_with(".out.mp3") && ::lstat(entry.path().c_str(), &info) == 0)
          seen.insert(info.st_mode & 0777);
      }
    };
    ASSERT_EQ(ReadyConverter().ConvertFile(input, output, 0, nullptr, &report), 1);
    // The set must hold exactly the old mode: a part file seen with another mode at any call, or
    // never seen at all, fails.
    EXPECT_EQ(seen, std::set<mode_t>{mode}) << "the part file while it was written";
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms(mode));
  }
  ::umask(umask);
}

// A FIFO blocks whoever opens it until a writer comes, and a device never
// ends: neither is opened, and the user is told what the path is.
TEST_F(ConverterTest, OnlyARegularFileIsConverted) {
  // A FIFO in the scratch folder with an audio extension, so only its file type can make the
  // conversion refuse it.
  const std::string fifo = folder_ / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string input;
    const char* reason;
  } cases[] = {
      {fifo, "要转换的不是普通文件，而是一个命名管道（FIFO）"},
      {"/dev/zero", "要转换的不是普通文件，而是一个设备文件"},
      {folder_.path().string(), "要转换的不是普通文件，而是一个文件夹"},
  };
  // Each conversion runs in its own thread, so an open or read that blocks cannot hang the test
  // past the 10-second wait.
  for (const auto& c : cases) {
    const std::string output = folder_ / "out.mp3";
    std::atomic<bool> cancel{false};
    ombrix::ConversionReport report;
    std::promise<int> done;
    std::thread worker([&] {
      done.set_value(ReadyConverter().ConvertFile(c.input, output, 0, &cancel, &report));
    });
    std::future<int> result = done.get_future();
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // After a timeout, cancel stops a conversion reading without end, and a non-blocking open for
    // writing releases an open stuck on the FIFO; the join below then returns.
    if (!ended) {
      // Free the stuck conversion so that the test can end: a writer for the
      // FIFO, a cancel for the device.
      cancel = true;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    worker.join();
    EXPECT_TRUE(ended) << c.input << ": still reading after 10 s";
    // Each case must end with 0, its own reason and no output file created.
    EXPECT_EQ(result.get(), 0) << c.input;
    EXPECT_EQ(report.reason, G(c.reason)) << c.input;
    EXPECT_FALSE(fs::exists(output)) << c.input;
  }
}

// What a conversion killed before its end left goes with the next conversion
// to the same file; a part file someone holds, and files that only look
// alike, stay.
TEST_F(ConverterTest, RemovesThePartFilesThatKilledConversionsLeft) {
  // Only names of the form ".out.mp3.ombrix-" plus eight lowercase hex digits plus ".part" are
  // part files of out.mp3; seven digits, uppercase digits, a missing leading dot or another target
  // name must all survive.
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 8000, 1);
  const std::vector<std::string> left = {".out.mp3.ombrix-0123abcd.part",
                                         ".out.mp3.ombrix-fedcba98.part"};
  const std::vector<std::string> kept = {
      ".out.mp3.ombrix-01234567.part",  // held below
      ".out.mp3.ombrix-0123abc.part", ".out.mp3.ombrix-0123ABCD.part",
      "out.mp3.ombrix-0123abcd.part", ".other.mp3.ombrix-0123abcd.part"};
  for (const auto& name : left) ASSERT_TRUE(WriteFile(folder_ / name, "half"));
  for (const auto& name : kept) ASSERT_TRUE(WriteFile(folder_ / name, "half"));
  // An exclusive flock on kept[0] marks it as a part file still in use, which the conversion must
  // leave in place; the lock is held until after ConvertFile returns.
  const int held = ::open((folder_ / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(ReadyConverter().ConvertFile(input, folder_ / "out.mp3", 0), 1);
  ::close(held);
  std::vector<std::string> expected = kept;
  expected.push_back("in.wav");
  expected.push_back("out.mp3");
  std::sort(expected.begin(), expected.end());
  // Expected: every kept name plus the input and the new output, sorted to match the listing.
  EXPECT_EQ(folder_.Names(), expected);
}

// The writer of the kill test below (run by it, never by the suite):
// converts its two inputs into the same output in turn until it is killed.
TEST(ConverterKill, DISABLED_ConvertsInTurn) {
  // This test does nothing unless run as the killed writer; gtest skips DISABLED_ tests in a
  // normal run, and the kill test below launches this one with the target folder in
  // OMBRIX_KILL_TARGET.
  if (!IsKilledWriter()) return;
  const std::string folder = std::getenv("OMBRIX_KILL_TARGET");
  const AudioConverter converter = ReadyConverter();
  // Signals that the writer is running before it starts its alternating conversions; their results
  // are ignored because the process is expected to be killed during them.
  WriterStarted();
  for (int i = 0; i < 100; ++i)
    converter.ConvertFile(folder + (i % 2 ? "/b.wav" : "/a.wav"), folder + "/out.mp3", 0);
}

// A conversion killed at any moment leaves the old file or a new one,
// whole; what it left beside it is a part file of ours, which the next
// conversion to that file removes.
TEST_F(ConverterTest, AConversionKilledAtAnyMomentLeavesAWholeFile) {
  // Different tones give different MP3s, so the output's content tells which conversion completed.
  WriteToneWav(folder_ / "a.wav", {{440.0, 2.0}}, 44100, 2);
  WriteToneWav(folder_ / "b.wav", {{880.0, 2.0}}, 44100, 2);
  // What each conversion writes, made here whole.
  const AudioConverter converter = ReadyConverter();
  ASSERT_EQ(converter.ConvertFile(folder_ / "a.wav", folder_ / "a.mp3", 0), 1);
  ASSERT_EQ(converter.ConvertFile(folder_ / "b.wav", folder_ / "b.mp3", 0), 1);
  // The first 5000 bytes of a.mp3 serve as the old output: a file unlike both complete
  // conversions, so the set of three allowed contents really holds three.
  const std::string old = ReadFile(folder_ / "a.mp3").substr(0, 5000);
  const std::string output = folder_ / "out.mp3";
  ASSERT_TRUE(WriteFile(output, old));
  const std::set<std::string> whole = {old, ReadFile(folder_ / "a.mp3"),
                                       ReadFile(folder_ / "b.mp3")};
  ASSERT_EQ(whole.size(), 3u);
  // The seed is printed with any failure so that the same kill moments can be drawn again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("moments drawn from seed " + std::to_string(seed));
  int killed = 0;
  // Eight kill moments within the first 300 ms; KillWriterAfter returns the number of writers it
  // killed still running, expected once per moment.
  for (const auto at : RandomMoments(8, std::chrono::milliseconds(300), seed)) {
    killed += KillWriterAfter("ConverterKill.DISABLED_ConvertsInTurn",
                              {"OMBRIX_KILL_TARGET=" + folder_.path().string()}, at);
    // After each kill the output must be exactly the old file or one complete conversion, never a
    // partial one.
    const std::string now = ReadFile(output);
    EXPECT_TRUE(whole.count(now)) << "killed " << at.count()
                                  << " µs into its conversions: a file of " << now.size()
                                  << " bytes";
    // Besides the inputs and outputs, only part files of out.mp3 may be left in the folder after a
    // kill.
    for (const std::string& name : folder_.Names()) {
      EXPECT_TRUE(name == "a.wav" || name == "b.wav" || name == "a.mp3" || name == "b.mp3" ||
                  name == "out.mp3" || ombrix::IsPartFileOf(name, "out.mp3"))
          << name;
    }
  }
  EXPECT_EQ(killed, 8) << "every writer was still converting when it was killed";
  // One more conversion to the same output must remove every part file the killed writers left,
  // leaving exactly five names.
  ASSERT_EQ(converter.ConvertFile(folder_ / "a.wav", output, 0), 1);
  EXPECT_EQ(folder_.Names(),
            (std::vector<std::string>{"a.mp3", "a.wav", "b.mp3", "b.wav", "out.mp3"}));
}

// Another name of the input must never receive a re-encoding of it.
TEST_F(ConverterTest, RefusesToConvertAFileOntoItself) {
  // The input is a real MP3 made by lame, so a conversion onto it would succeed if it were not
  // refused.
  const std::string path = folder_ / "song.mp3";
  const std::string wav = folder_ / "song.wav";
  WriteToneWav(wav, TestMelody(), 44100, 2);
  ASSERT_TRUE(LameEncode(wav, path));
  fs::create_symlink("song.mp3", folder_ / "link.mp3");
  // The folder "sub" must exist for the path "sub/../song.mp3" to resolve on the file system.
  fs::create_directory(folder_ / "sub");
  const std::string original = ReadFile(path);
  // Four spellings of the input: its own path, one with "./", one through "sub/..", and a symlink;
  // each must be refused with the same reason and leave the input's bytes as they were.
  for (const std::string& output :
       {path, folder_ / "./song.mp3", folder_ / "sub/../song.mp3", folder_ / "link.mp3"}) {
    ombrix::ConversionReport report;
    EXPECT_EQ(ReadyConverter().ConvertFile(path, output, 0, nullptr, &report), 0) << output;
    EXPECT_EQ(report.reason, G("保存文件就是要转换的文件本身")) << output;
    EXPECT_EQ(ReadFile(path), original) << output;
  }
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"link.mp3", "song.mp3", "song.wav", "sub"}));
}

// SameFile must follow symlinks, folder symlinks, dot segments and hard links, and must not match
// on content: b.wav holds the same byte "a" but is another file.
TEST_F(ConverterTest, SameFileFollowsLinksDotsAndHardLinks) {
  const fs::path dir = folder_.path() / "dir";
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(WriteFile((dir / "a.wav").string(), "a"));
  ASSERT_TRUE(WriteFile((dir / "b.wav").string(), "a"));
  fs::create_symlink("a.wav", dir / "link.wav");
  fs::create_hard_link(dir / "a.wav", dir / "hard.wav");
  fs::create_directory_symlink(dir, folder_.path() / "dirlink");
  struct Case {
    const char* path;  // in the scratch folder
    bool same;         // as dir/a.wav
  };
  // A path that does not exist, and a file with the same name in another folder, are not the same
  // file.
  const Case cases[] = {
      {"dir/a.wav", true},    {"dir/./a.wav", true},   {"dir/sub/../a.wav", true},
      {"dir/link.wav", true}, {"dirlink/a.wav", true}, {"dir/hard.wav", true},
      {"dir/b.wav", false},   {"dir/new.wav", false},  {"dir/sub/a.wav", false},
  };
  const std::string target = folder_ / "dir/a.wav";
  for (const Case& c : cases) {
    // Both argument orders are checked, so the answer does not depend on which path comes first.
    EXPECT_EQ(ombrix::SameFile(folder_ / c.path, target), c.same) << c.path;
    EXPECT_EQ(ombrix::SameFile(target, folder_ / c.path), c.same) << c.path;
  }
  // An empty path is never the same as an existing file.
  EXPECT_FALSE(ombrix::SameFile("", target));
}

// One failing conversion: what the input holds, the codec to select, the output name, the format
// index passed to ConvertFile and the reason the user must get.
struct FailureCase {
  const char* label;
  const char* input;  // "tone", "text", "noise", "empty", "missing"
  const char* codec;
  const char* output;  // a name in the folder
  int format;
  const char* reason;  // what the user is told (UTF-8)
};

class FailedConversion : public ConverterTest, public ::testing::WithParamInterface<FailureCase> {};

// Whatever fails leaves no file of its own behind, and the file that was
// there before stays as it was.
TEST_P(FailedConversion, LeavesNothingBehindAndTheOldFileUntouched) {
  // The input is named input.mp3 whatever it holds, a tone WAV included, so its extension does not
  // decide how it is read; "missing" writes nothing, so the file does not exist.
  const FailureCase& c = GetParam();
  const std::string input = folder_ / "input.mp3";
  const std::string kind = c.input;
  if (kind == "tone") {
    WriteToneWav(input, TestMelody(), 44100, 2);
  } else if (kind == "text") {
    ASSERT_TRUE(WriteFile(input, std::string(4000, 'a') + "\nnot a sound file\n"));
  } else if (kind == "noise") {
    std::string bytes;
    // A fixed, reproducible byte sequence that is no audio file.
    for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>((i * 7919 + i / 3) % 251));
    ASSERT_TRUE(WriteFile(input, bytes));
  } else if (kind == "empty") {
    ASSERT_TRUE(WriteFile(input, ""));
  }
  // Each case runs first with no output file, then over an existing one.
  for (bool existing : {false, true}) {
    const std::string output = folder_ / c.output;
    if (existing) {
      ASSERT_TRUE(WriteFile(output, "the user's old file"));
    }
    // The listing is taken after any old file is written, so equality afterwards means the failure
    // added and removed nothing.
    const std::vector<std::string> before = folder_.Names();
    ombrix::ConversionReport report;
    EXPECT_EQ(ReadyConverter(c.codec).ConvertFile(input, output, c.format, nullptr, &report), 0);
    EXPECT_EQ(report.reason, G(c.reason));
    EXPECT_EQ(folder_.Names(), before) << (existing ? "over an existing file" : "no file before");
    if (existing) {
      EXPECT_EQ(ReadFile(output), "the user's old file");
    }
    // Removing the output lets the next round, and the next case, start from the same listing.
    fs::remove(output);
  }
}

// Format -1 is the case where no codec is chosen; cases with a null codec keep the default MP3
// codec, which is refused in WAV and WMA files.
INSTANTIATE_TEST_SUITE_P(
    Converter, FailedConversion,
    ::testing::Values(
        FailureCase{"TextInput", "text", nullptr, "out.mp3", 0, "要转换的文件不是能识别的音频文件"},
        FailureCase{"NoiseInput", "noise", kPcm16, "out.wav", 0,
                    "要转换的文件不是能识别的音频文件"},
        FailureCase{"EmptyInput", "empty", nullptr, "out.mp3", 0,
                    "要转换的文件不是能识别的音频文件"},
        FailureCase{"MissingInput", "missing", nullptr, "out.mp3", 0, "找不到要转换的文件"},
        FailureCase{"CodecTheContainerCannotHold", "tone", kPcm16, "out.mp3", 0,
                    "“PCM signed 16-bit little-endian”编码不能保存为 MP3 文件"},
        // FFmpeg would write it, and sox, Python's wave and most players reject it.
        FailureCase{"Mp3CodecInWav", "tone", nullptr, "out.wav", 0,
                    "WAV 文件只能保存 PCM、ADPCM 或 G.711 编码的声音，播放器打不开“MPEG "
                    "Layer-3”编码的 WAV 文件"},
        // FFmpeg would put MP3 into an ASF file too, which Windows Media players reject.
        FailureCase{"Mp3CodecInWma", "tone", nullptr, "out.wma", 0,
                    "“MPEG Layer-3”编码不能保存为 WMA 文件"},
        FailureCase{"VorbisInFlac", "tone", "Vorbis", "out.flac", 0,
                    "“Vorbis”编码不能保存为 FLAC 文件"},
        FailureCase{"UnknownExtension", "tone", nullptr, "out.xyz", 0,
                    "保存文件的扩展名不是 mp3、wma、wav、flac 或 ogg，不知道要保存成哪种格式"},
        // FFmpeg writes these, but not as a format of this converter.
        FailureCase{"OtherFormatsExtension", "tone", nullptr, "out.m4a", 0,
                    "保存文件的扩展名不是 mp3、wma、wav、flac 或 ogg，不知道要保存成哪种格式"},
        FailureCase{"NoCodecChosen", "tone", nullptr, "out.mp3", -1,
                    "还没有选好音频编码，请在“音频编码”中重新选择"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each call must fail: no ConverterInit, an empty input or an empty output, and none may write
// anything.
TEST_F(ConverterTest, FailsWhenUnusableOrGivenNoPaths) {
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 8000, 1);
  EXPECT_EQ(AudioConverter().ConvertFile(input, folder_ / "out.mp3", 0), 0)
      << "before ConverterInit";
  EXPECT_EQ(ReadyConverter().ConvertFile("", "mp3", 0), 0);
  EXPECT_EQ(ReadyConverter().ConvertFile(input, "", 0), 0);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"in.wav"}));
}

// An output name held by a folder must fail with its own reason, leaving the folder and its
// contents as they were.
TEST_F(ConverterTest, AnOutputThatIsAFolderStaysAFolder) {
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 8000, 1);
  fs::create_directory(folder_ / "taken.mp3");
  ASSERT_TRUE(WriteFile(folder_ / "taken.mp3/inside", "kept"));
  ombrix::ConversionReport report;
  EXPECT_EQ(ReadyConverter().ConvertFile(input, folder_ / "taken.mp3", 0, nullptr, &report), 0);
  EXPECT_EQ(report.reason, G("保存文件的名字已被一个文件夹占用"));
  EXPECT_EQ(ReadFile(folder_ / "taken.mp3/inside"), "kept");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"in.wav", "taken.mp3"}));
}

// Root writes anywhere: the read-only case runs as an unprivileged user then.
int ConvertAsOrdinaryUser(const std::string& input, const std::string& output) {
  // Without root privileges the conversion runs here. As root, a forked child drops its group and
  // then its user, in that order, since after setuid it could no longer change its group, and
  // exits with ConvertFile's result, or 99 when a drop or init fails so that result matches
  // neither 0 nor 1. _exit skips the parent's exit handlers in the child, and a child ended by a
  // signal gives -1.
  if (::geteuid() != 0) return ReadyConverter().ConvertFile(input, output, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    AudioConverter converter;
    _exit(dropped && converter.ConverterInit() ? converter.ConvertFile(input, output, 0) : 99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Group and others lose write on the scratch folder but keep read and search, so the unprivileged
// child can still reach the subfolders inside it.
TEST_F(ConverterTest, AReadOnlyFolderGetsNoFileAndItsFileStays) {
  fs::permissions(folder_.path(),
                  fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const std::string input = folder_ / "in.wav";
  WriteToneWav(input, TestMelody(), 8000, 1);
  const fs::path readOnly = folder_.path() / "locked";
  const fs::path writable = folder_.path() / "open";
  fs::create_directory(readOnly);
  fs::create_directory(writable);
  fs::permissions(writable, fs::perms::all);
  // The old file is written before the folder loses its write bit, while writing it is still
  // allowed.
  ASSERT_TRUE(WriteFile((readOnly / "out.mp3").string(), "old"));
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  // Neither a new file nor the replacement of an existing one may succeed in the read-only folder;
  // the old file keeps its bytes and stays the only entry.
  EXPECT_EQ(ConvertAsOrdinaryUser(input, (readOnly / "new.mp3").string()), 0);
  EXPECT_EQ(ConvertAsOrdinaryUser(input, (readOnly / "out.mp3").string()), 0);
  EXPECT_EQ(ReadFile((readOnly / "out.mp3").string()), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(readOnly), fs::directory_iterator()), 1);
  // The same user can convert where it may write: the folder made the difference.
  EXPECT_EQ(ConvertAsOrdinaryUser(input, (writable / "out.mp3").string()), 1);
}

// A 300-second tone makes sure the conversion is still running when it is cancelled.
TEST_F(ConverterTest, ACancelledConversionEndsEarlyAndLeavesNothing) {
  const std::string input = folder_ / "long.wav";
  WriteToneWav(input, {{440.0, 300.0}}, 44100, 2);
  const std::string output = folder_ / "long.mp3";
  ASSERT_TRUE(WriteFile(output, "old"));
  std::atomic<bool> cancel{false};
  const AudioConverter converter = ReadyConverter();
  int result = -1;
  const auto start = std::chrono::steady_clock::now();
  // result is written by the worker and read only after join, which orders the two.
  std::thread worker([&] { result = converter.ConvertFile(input, output, 0, &cancel); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The conversion has started writing beside the output by now.
  EXPECT_EQ(folder_.Names().size(), 3u);
  cancel = true;
  worker.join();
  EXPECT_EQ(result, 0);
  // The whole run, including the 300 ms wait, must end within five seconds, far short of
  // converting the full tone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // After the cancel the part file is gone and the old output keeps its bytes.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"long.mp3", "long.wav"}));
  EXPECT_EQ(ReadFile(output), "old");
}

}  // namespace
