/*
 * Wraps a codec list that is loaded through FFmpeg. ConverterInit loads the list once and then
 * picks the MP3 codec. SelectCodec switches to another codec by case-insensitive name. ConvertFile
 * hands the chosen encoder and both paths, turned from GBK into UTF-8, to the shared conversion
 * routine. Until initialisation succeeds, every query returns zero or empty.
 */
#include "audio_converter.h"

#include <strings.h>

#include "converter_internal.h"
#include "text.h"

namespace ombrix {

using converter::Codecs;

bool AudioConverter::ConverterInit() {
  if (!ready_) {
    // If the load fails or yields no codecs, ready_ stays false, so the next call tries again.
    ready_ = converter::LoadFFmpeg() && !Codecs().empty();
    if (!ready_) return false;
    selected_ = 0;
    // If no MP3 codec is listed, SelectCodec returns false and the first codec, index 0, stays
    // selected.
    SelectCodec(kMp3CodecName);
  }
  return true;
}

int AudioConverter::CodecCount() const {
  return ready_ ? static_cast<int>(Codecs().size()) : 0;
}

std::string AudioConverter::CodecName(int index) const {
  if (index < 0 || index >= CodecCount()) return {};
  return Codecs()[static_cast<std::size_t>(index)].name;
}

bool AudioConverter::SelectCodec(std::string_view name) {
  const std::string wanted(name);
  for (int i = 0; i < CodecCount(); ++i) {
    if (strcasecmp(Codecs()[static_cast<std::size_t>(i)].name.c_str(), wanted.c_str()) == 0) {
      selected_ = i;
      return true;
    }
  }
  return false;
}

int AudioConverter::ConvertFile(std::string_view inputPath, std::string_view outputPath,
                                int format, const std::atomic<bool>* cancel) const {
  // Returns 1 on success and 0 on any failure, including a negative format.
  if (!ready_ || selected_ < 0 || selected_ >= CodecCount() || format < 0) return 0;
  const AVCodec* encoder = Codecs()[static_cast<std::size_t>(selected_)].encoder;
  return converter::ConvertWith(encoder, GbkToUtf8(inputPath), GbkToUtf8(outputPath), cancel) ? 1
                                                                                              : 0;
}

}  // namespace ombrix
