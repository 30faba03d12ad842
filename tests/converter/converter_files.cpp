/*
 * Provides the converter tests' file helpers: a scratch folder made with mkdtemp and removed with
 * the object, tone WAVs written from the signal helpers, programs started with posix_spawnp and
 * waited for, and a check that decoded audio holds an expected tone sequence. ExpectTones reduces
 * the samples to one sequence with Channel, splits it into sounding runs, and compares the runs in
 * order with the tones that have a positive frequency. The runs and those tones must therefore
 * pair one to one.
 */
#include "converter_files.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>

// environ is handed to posix_spawnp, so the child gets this process's environment.
extern char** environ;

namespace ombrix::testkit {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable string. On
  // failure path_ stays empty and the destructor then does nothing.
  std::string pattern = (fs::temp_directory_path() / "ombrix-converter-XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overloads keep the destructor from throwing when entries vanish or cannot be
  // read.
  std::error_code error;
  if (path_.empty()) return;
  // Folders a test made read-only must be writable again to be removed.
  for (const auto& entry : fs::recursive_directory_iterator(path_, error))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, error);
  fs::remove_all(path_, error);
}

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order, so sorting lets tests compare with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteToneWav(const std::string& path, const std::vector<Tone>& tones, int rate, int channels) {
  // An ASSERT in a void helper returns only from this helper, not from the calling test.
  ASSERT_TRUE(WriteFile(path, WavBytes(ToneSamples(tones, rate, channels), rate, channels)));
}

int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // argv borrows the strings' buffers, so the arguments must stay alive until waitpid returns. The
  // list ends with the null pointer that exec-style calls need.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]. A spawn failure and a child ended by a signal both
  // give -1, which no exit status (0 to 255) can equal.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool LameEncode(const std::string& wav, const std::string& mp3) {
  // Only exit status 0 counts as success, so a missing lame program (-1) also returns false.
  return RunProgram({"lame", "--quiet", wav, mp3}) == 0;
}

void ExpectTones(const DecodedAudio& audio, const std::vector<Tone>& tones, double tolerance) {
  ASSERT_TRUE(audio.ok);
  double total = 0;
  std::vector<Tone> sounding;
  // Silences add to the expected whole length but produce no run, so only tones with a positive
  // frequency are matched against runs.
  for (const Tone& tone : tones) {
    total += tone.seconds;
    if (tone.frequency > 0) sounding.push_back(tone);
  }
  EXPECT_NEAR(audio.Seconds(), total, tolerance) << audio.codec << " in " << audio.container;
  const std::vector<std::int16_t> mono = Channel(audio.samples, audio.channels);
  const std::vector<Run> runs = SoundRuns(mono, audio.rate);
  // ASSERT stops here when the counts differ, because indexing sounding by run index would
  // otherwise go out of range.
  ASSERT_EQ(runs.size(), sounding.size()) << audio.codec << " in " << audio.container;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The allowed error is 2 % of the expected frequency: a 440 Hz tone passes between 431.2 and
    // 448.8 Hz.
    EXPECT_NEAR(ZeroCrossingFrequency(mono, runs[i], audio.rate), sounding[i].frequency,
                sounding[i].frequency * 0.02)
        << "tone " << i << ", " << audio.codec;
    // A run's length in seconds is its sample count over the rate: 26460 samples at 44100 Hz give
    // 0.6 s.
    EXPECT_NEAR(double(runs[i].size()) / audio.rate, sounding[i].seconds, tolerance)
        << "tone " << i << ", " << audio.codec;
  }
}

}  // namespace ombrix::testkit
