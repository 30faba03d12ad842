// Small helpers shared by the converter tests: a scratch folder, test tones
// as files, the lame program, and a check of a tone sequence in a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "decoded_audio.h"

namespace ombrix::testkit {

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Names in the folder, hidden ones included, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// The sound every conversion test uses: a tone, a pause, another tone.
inline const std::vector<Tone>& TestMelody() {
  static const std::vector<Tone> melody{{440.0, 1.0}, {0.0, 0.4}, {880.0, 0.6}};
  return melody;
}

// A PCM WAV of the tones.
void WriteToneWav(const std::string& path, const std::vector<Tone>& tones, int rate, int channels);

// Runs a program with an argument list (no shell); its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& arguments);

// An MP3 made by the lame program from a WAV.
bool LameEncode(const std::string& wav, const std::string& mp3);

// Checks that `audio` holds the tones of `tones` (silences give no tone):
// each tone's frequency within 2 %, its length and the whole length within
// `tolerance` seconds.
void ExpectTones(const DecodedAudio& audio, const std::vector<Tone>& tones,
                 double tolerance = 0.05);

}  // namespace ombrix::testkit
