// Pieces of the conversion component shared by its source files.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/ffmpeg_library.h"

namespace ombrix::converter {

struct CodecEntry {
  std::string name;  // as listed to the user (ASCII)
  const AVCodec* encoder = nullptr;
};

// A kind of file the converter writes, named by its extension.
struct FileFormat {
  const char* extension;  // lower case, without the dot
  const char* muxer;      // FFmpeg's name of the container
  AVCodecID own;          // the codec such files are expected to hold
};
// MP3, WMA, WAV, FLAC and Ogg files.
const std::vector<FileFormat>& FileFormats();
// The format that the extension of `path` names (case ignored); nullptr for
// another extension or none.
const FileFormat* FormatOfPath(const std::string& path);

// The encoders that can write one of the file formats, the MP3 one first
// under its listed name. Read once per process; LoadFFmpeg() must have
// succeeded.
const std::vector<CodecEntry>& Codecs();

// Whether files of `format` hold audio of codec `id`: each format only the
// codings players expect in it. FFmpeg would put more into some of them
// (MP3 into a .wma, for one), which players then refuse or misread.
bool Holds(const FileFormat& format, AVCodecID id);

// Why `codec` cannot write a file named `outputPath`; "" when it can (UTF-8).
std::string ContainerProblem(const CodecEntry& codec, const std::string& outputPath);

// An encoder opened for audio of the given shape, or nullptr when the encoder
// takes no shape near it. It keeps the input's rate and channels where the
// encoder allows, and otherwise falls back to common shapes it accepts.
// `globalHeader` is set when the container wants the codec's header apart.
AVCodecContext* OpenEncoder(const AVCodec* encoder, int sampleRate, const AVChannelLayout& layout,
                            AVSampleFormat format, bool globalHeader);

// A channel layout FFmpeg's resampler accepts for `layout` (an unspecified
// order becomes the default layout of as many channels).
AVChannelLayout UsableLayout(const AVChannelLayout& layout);

// Decodes `input` and writes it with `codec` into `output` (UTF-8 paths),
// in the container its extension names (see FileFormats), through a
// temporary file beside the output. True on success; on failure
// `*reason` says why (UTF-8). `progress`, when set, gets the percentage done.
bool ConvertWith(const CodecEntry& codec, const std::string& input, const std::string& output,
                 const std::atomic<bool>* cancel, const std::function<void(int)>& progress,
                 std::string* reason);

}  // namespace ombrix::converter
