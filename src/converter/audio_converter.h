// The audio conversion component: the audio encoders this machine's FFmpeg
// can write into MP3, WMA, WAV, FLAC or Ogg files, and the conversion of one
// file with the chosen encoder.
//
// Paths and names are GBK texts. An AudioConverter is a small value (whether
// it is usable and which codec it uses): copy it to hand a conversion to a
// worker thread. Different objects may be used on different threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace ombrix {

// What a conversion tells besides its result.
struct ConversionReport {
  // Called on the converting thread with the share of the input done so far,
  // in percent, each time it grows; 100 once the output file is complete.
  // Stays silent for an input whose length cannot be known in advance.
  std::function<void(int percent)> progress;
  // Why the conversion failed, in words for the user (GBK); empty on success.
  std::string reason;
};

// Whether two paths (GBK) name the same file: links, "." and ".." are
// followed, and two names of one existing file (a hard link, another letter
// case on a case-blind disk) count as the same.
bool SameFile(std::string_view pathA, std::string_view pathB);

class AudioConverter {
 public:
  // The name under which the MP3 encoder is listed; chosen before any SelectCodec.
  static constexpr std::string_view kMp3CodecName = "MPEG Layer-3";
  // The codec offered for WAV files when the chosen one cannot go into them:
  // the one every player and sound program reads.
  static constexpr std::string_view kWavCodecName = "PCM signed 16-bit little-endian";

  // The extension (lower case, without the dot) of the file format that
  // `outputPath` (GBK) names, when it is one written here: "mp3", "wma",
  // "wav", "flac" or "ogg"; "" otherwise.
  static std::string FormatExtension(std::string_view outputPath);

  // Makes the component usable (loads FFmpeg and reads its encoders once per
  // process); false when FFmpeg is missing or offers none of the encoders.
  bool ConverterInit();

  // Number of codecs in the list; 0 before ConverterInit succeeded.
  int CodecCount() const;
  // The codec's name for a 0-based index; "" outside the list.
  std::string CodecName(int index) const;
  // Makes the named codec (ASCII case ignored) the one ConvertFile uses;
  // false, keeping the previous choice, when no codec has that name.
  bool SelectCodec(std::string_view name);
  // The list index of the codec in use; -1 before ConverterInit succeeded.
  int SelectedCodec() const { return selected_; }

  // Why the codec in use cannot write `outputPath` (GBK): the extension names
  // no format we write, or files of that format do not hold that codec; ""
  // when it can. Each format takes only the codings players expect in it:
  // WAV files PCM, ADPCM and G.711, WMA files the Windows Media codecs, Ogg
  // files Vorbis, Opus, FLAC and Speex. FFmpeg would put others (MP3, for
  // one) into them too, and players reject or misread such files.
  std::string CodecProblem(std::string_view outputPath) const;
  // The listed name of the codec that files like `outputPath` are expected
  // to hold ("MPEG Layer-3" for MP3, "Windows Media Audio 2" for WMA, 16-bit
  // PCM for WAV, FLAC, Vorbis for Ogg); "" for an extension of no format
  // written here, or when that codec is missing.
  std::string OwnCodecName(std::string_view outputPath) const;

  // Converts `inputPath` (anything FFmpeg reads that holds audio) with the
  // chosen codec into `outputPath`, in the container its extension names,
  // replacing a file already there. Returns 1 on success, 0 on failure.
  //
  // The output is written under a temporary name beside it and takes its
  // place only once complete and readable, so a failed or cancelled
  // conversion leaves no partial file and an existing file untouched.
  // `format` picks among the codec's output formats; every value from 0 up
  // is the codec's standard format, which keeps the input's sample rate and
  // channels as far as the codec allows; a negative value (no valid codec
  // choice) fails. Setting `*cancel` ends a running conversion early, as a failure.
  //
  // An output that is the input itself (see SameFile) is refused: converting
  // a file onto itself would replace the user's original with a re-encoding.
  // `report`, when given, receives the progress and, on failure, the reason.
  int ConvertFile(std::string_view inputPath, std::string_view outputPath, int format,
                  const std::atomic<bool>* cancel = nullptr,
                  ConversionReport* report = nullptr) const;

 private:
  bool ready_ = false;
  int selected_ = -1;
};

}  // namespace ombrix
