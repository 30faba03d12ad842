/*
 * Implements AudioConverter over the process-wide codec list from converter::Codecs(). The object
 * only records whether FFmpeg loaded and which list index is chosen, and every method indexes that
 * shared list. Paths cross in GBK and are turned into UTF-8 before they reach the converter
 * helpers; messages for the user go back out in GBK. Until ConverterInit succeeds, CodecCount is 0
 * and every lookup or conversion fails.
 */
#include "converter/audio_converter.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

#include "converter/converter_internal.h"
#include "text/text.h"

namespace ombrix {

using converter::Codecs;

namespace {
constexpr std::string_view kNoCodec = "还没有选好音频编码，请在“音频编码”中重新选择";
}  // namespace

bool SameFile(std::string_view pathA, std::string_view pathB) {
  namespace fs = std::filesystem;
  const fs::path a = GbkToUtf8(pathA);
  const fs::path b = GbkToUtf8(pathB);
  // An empty path never matches, so a missing name is not reported as the input itself.
  if (a.empty() || b.empty()) return false;
  // Links in the folders or of the file itself, ".", "..": where each one really leads.
  const auto resolved = [](const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // weakly_canonical resolves links only in the part of the path that exists, so an output not
    // yet created still compares through its existing folders. On error the lexical form is used
    // instead.
    if (error) absolute = path;
    fs::path real = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : real;
  };
  if (resolved(a) == resolved(b)) return true;
  // Two names of one file: a hard link, or another case on a disk that ignores it.
  std::error_code error;
  // equivalent reports an error when either file is missing, which here counts as not the same.
  return fs::equivalent(a, b, error) && !error;
}

bool AudioConverter::ConverterInit() {
  if (!ready_) {
    // Failure leaves ready_ false, so a later call runs this again. Success is kept, so later
    // calls leave the user's codec choice alone.
    ready_ = LoadFFmpeg() && !Codecs().empty();
    if (!ready_) return false;
    // Index 0 is the fallback for when no MP3 encoder is listed, because SelectCodec keeps it when
    // no name matches.
    selected_ = 0;
    SelectCodec(kMp3CodecName);
  }
  return true;
}

int AudioConverter::CodecCount() const { return ready_ ? static_cast<int>(Codecs().size()) : 0; }

std::string AudioConverter::CodecName(int index) const {
  if (index < 0 || index >= CodecCount()) return {};
  return Codecs()[static_cast<std::size_t>(index)].name;
}

bool AudioConverter::SelectCodec(std::string_view name) {
  const std::string wanted(name);
  for (int i = 0; i < CodecCount(); ++i) {
    // Listed names are unique ignoring case, so at most one entry matches.
    if (strcasecmp(Codecs()[static_cast<std::size_t>(i)].name.c_str(), wanted.c_str()) == 0) {
      selected_ = i;
      return true;
    }
  }
  return false;
}

std::string AudioConverter::CodecProblem(std::string_view outputPath) const {
  // Before a successful ConverterInit, selected_ is -1, so this returns the no-codec message.
  if (!ready_ || selected_ < 0 || selected_ >= CodecCount()) return Gbk(kNoCodec);
  return Gbk(converter::ContainerProblem(Codecs()[static_cast<std::size_t>(selected_)],
                                         GbkToUtf8(outputPath)));
}

std::string AudioConverter::FormatExtension(std::string_view outputPath) {
  const converter::FileFormat* format = converter::FormatOfPath(GbkToUtf8(outputPath));
  return format ? format->extension : "";
}

std::string AudioConverter::OwnCodecName(std::string_view outputPath) const {
  const converter::FileFormat* format = converter::FormatOfPath(GbkToUtf8(outputPath));
  if (!format) return {};
  for (int i = 0; i < CodecCount(); ++i) {
    const converter::CodecEntry& entry = Codecs()[static_cast<std::size_t>(i)];
    // Matches by codec id, so the name returned is the one the list gave that codec, including any
    // encoder suffix.
    if (entry.encoder->id == format->own) return entry.name;
  }
  return {};
}

int AudioConverter::ConvertFile(std::string_view inputPath, std::string_view outputPath, int format,
                                const std::atomic<bool>* cancel, ConversionReport* report) const {
  const auto fail = [report](std::string_view reason) {
    if (report) report->reason = Gbk(reason);
    return 0;
  };
  if (report) report->reason.clear();
  if (!ready_) return fail("音频转换组件不能使用：没有找到可用的 FFmpeg 音频库");
  // `format` is checked only for sign. Any value from 0 up means the codec's standard format, so
  // it is not passed on.
  if (selected_ < 0 || selected_ >= CodecCount() || format < 0) return fail(kNoCodec);
  if (inputPath.empty()) return fail("还没有选择要转换的文件");
  if (outputPath.empty()) return fail("没有保存文件的名字");
  // Checked after the empty-path checks, since SameFile treats empty paths as different.
  if (SameFile(inputPath, outputPath)) return fail("保存文件就是要转换的文件本身");
  std::string reason;
  const bool done = converter::ConvertWith(
      Codecs()[static_cast<std::size_t>(selected_)], GbkToUtf8(inputPath), GbkToUtf8(outputPath),
      cancel, report ? report->progress : std::function<void(int)>(), &reason);
  // The reason from ConvertWith is UTF-8; fail converts it to GBK.
  return done ? 1 : fail(reason);
}

}  // namespace ombrix
