/*
 * Builds and serves the process-wide list of audio encoders that the converter offers, along with
 * the rules tying output extensions to the codecs their formats may hold. Codecs() fills the list
 * once, with FFmpeg logging silenced. ReadCodecs keeps each non-experimental audio encoder that
 * FFmpeg prefers for its codec, that a listed format holds and this FFmpeg can mux, and that opens
 * starting from 44100 Hz stereo 16-bit samples; it then gives each a unique name and ranks it.
 * OpenEncoder, used for that probe as well, walks a fixed list of rate and channel shapes, fitting
 * each to the encoder's supported rates, layouts and sample formats until one opens. FormatOfPath,
 * Holds and ContainerProblem decide by extension whether a codec fits an output file.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "converter/converter_internal.h"

namespace ombrix::converter {
namespace {

bool IsWav(const FileFormat& format) { return std::strcmp(format.extension, "wav") == 0; }

struct Shape {
  int rate;
  int channels;
};

// The rate the encoder takes closest above `wanted`, else its highest.
int SupportedRate(const AVCodec* encoder, int wanted) {
  const int* rates = encoder->supported_samplerates;
  // An encoder that lists no rates takes any, so the wanted rate stands. Example: with rates
  // {8000, 16000, 48000}, a wanted 44100 gives 48000, and a wanted 96000 also gives 48000, the
  // highest.
  if (!rates || !*rates) return wanted;
  int above = 0;
  int highest = 0;
  for (; *rates; ++rates) {
    if (*rates == wanted) return wanted;
    if (*rates > wanted && (above == 0 || *rates < above)) above = *rates;
    highest = std::max(highest, *rates);
  }
  return above ? above : highest;
}

// A layout of `channels` the encoder takes, preferring `preferred`.
bool SupportedLayout(const AVCodec* encoder, const AVChannelLayout& preferred, int channels,
                     AVChannelLayout* out) {
  const AVChannelLayout* layouts = encoder->ch_layouts;
  if (!layouts) {
    // With no layout list, the preferred layout is copied only when its channel count matches.
    // Otherwise FFmpeg's default layout for that count is used.
    if (preferred.nb_channels == channels) return ff.av_channel_layout_copy(out, &preferred) == 0;
    ff.av_channel_layout_default(out, channels);
    return true;
  }
  const AVChannelLayout* sameCount = nullptr;
  for (; layouts->nb_channels; ++layouts) {
    // The preferred layout wins only when it has the count asked for. Otherwise the first listed
    // layout with that count is taken, and if there is none this shape is skipped.
    if (ff.av_channel_layout_compare(layouts, &preferred) == 0 &&
        preferred.nb_channels == channels) {
      return ff.av_channel_layout_copy(out, layouts) == 0;
    }
    if (!sameCount && layouts->nb_channels == channels) sameCount = layouts;
  }
  return sameCount && ff.av_channel_layout_copy(out, sameCount) == 0;
}

AVSampleFormat SupportedFormat(const AVCodec* encoder, AVSampleFormat wanted) {
  const AVSampleFormat* formats = encoder->sample_fmts;
  if (!formats || *formats == AV_SAMPLE_FMT_NONE) return wanted;
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == wanted) return wanted;
  // When the wanted format is not supported, the encoder's first listed format is used.
  return formats[0];
}

// Lossy codecs get a rate that sounds right for music; the others decide their own.
std::int64_t BitRateFor(const AVCodec* encoder, int channels) {
  const AVCodecDescriptor* descriptor = ff.avcodec_descriptor_get(encoder->id);
  if (!descriptor || !(descriptor->props & AV_CODEC_PROP_LOSSY)) return 0;
  // Example: a lossy encoder gets 128000 bit/s for stereo and 64000 for mono. Lossless ones get 0,
  // which TryOpen leaves unset.
  return channels >= 2 ? 128000 : 64000;
}

AVCodecContext* TryOpen(const AVCodec* encoder, int rate, const AVChannelLayout& layout,
                        AVSampleFormat format, std::int64_t bitRate, bool globalHeader) {
  AVCodecContext* context = ff.avcodec_alloc_context3(encoder);
  if (!context) return nullptr;
  context->sample_rate = rate;
  context->sample_fmt = format;
  // One tick per sample, so timestamps count samples.
  context->time_base = AVRational{1, rate};
  if (bitRate > 0) context->bit_rate = bitRate;
  // The flag must be set before avcodec_open2 for the encoder to produce its headers separately.
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (ff.av_channel_layout_copy(&context->ch_layout, &layout) < 0 ||
      ff.avcodec_open2(context, encoder, nullptr) < 0) {
    // Frees the context on either failure so a failed attempt leaks nothing; the caller gets null.
    ff.avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

const char* ListedName(const AVCodec* encoder) {
  if (encoder->id == AV_CODEC_ID_MP3) return "MPEG Layer-3";
  // The codec's own long name, not the encoder's: "libmp3lame MP3 ..." and
  // the like name a library, which tells a user nothing.
  const AVCodecDescriptor* descriptor = ff.avcodec_descriptor_get(encoder->id);
  // Falls back to the encoder's long name, then its short name, so every entry has some name.
  if (descriptor && descriptor->long_name) return descriptor->long_name;
  return encoder->long_name ? encoder->long_name : encoder->name;
}

// Where the list puts a codec: MP3 first, then the Windows Media codecs,
// plain PCM, FLAC and Vorbis, then the rest in FFmpeg's order.
int Rank(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP3:
      return 0;
    case AV_CODEC_ID_WMAV2:
      return 1;
    case AV_CODEC_ID_WMAV1:
      return 2;
    case AV_CODEC_ID_PCM_S16LE:
      return 3;
    case AV_CODEC_ID_FLAC:
      return 4;
    case AV_CODEC_ID_VORBIS:
      return 5;
    default:
      // All other codecs share rank 6, and the stable sort keeps them in iteration order.
      return 6;
  }
}

std::vector<CodecEntry> ReadCodecs() {
  std::vector<CodecEntry> list;
  void* iterator = nullptr;
  AVChannelLayout stereo{};
  // The probe layout: FFmpeg's default for two channels.
  ff.av_channel_layout_default(&stereo, 2);
  while (const AVCodec* codec = ff.av_codec_iterate(&iterator)) {
    if (codec->type != AVMEDIA_TYPE_AUDIO || !ff.av_codec_is_encoder(codec) ||
        (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) {
      continue;
    }
    // One entry per codec: the encoder FFmpeg itself prefers for it, which
    // also leaves out experimental ones.
    if (ff.avcodec_find_encoder(codec->id) != codec) continue;
    const bool writable =
        std::any_of(FileFormats().begin(), FileFormats().end(), [&](const FileFormat& format) {
          // av_guess_format with the muxer name tells whether this FFmpeg build can write that
          // container.
          return Holds(format, codec->id) && ff.av_guess_format(format.muxer, nullptr, nullptr);
        });
    if (!writable) continue;
    // Only codecs that really open: some are listed but need what no music file has.
    AVCodecContext* probe = OpenEncoder(codec, 44100, stereo, AV_SAMPLE_FMT_S16, false);
    if (!probe) continue;
    // The probe only proves the encoder opens, so it is freed at once.
    ff.avcodec_free_context(&probe);
    std::string name = ListedName(codec);
    // Names choose codecs, ignoring case: each must be unique.
    const auto taken = [&](const std::string& candidate) {
      return std::any_of(list.begin(), list.end(), [&](const CodecEntry& entry) {
        return strcasecmp(entry.name.c_str(), candidate.c_str()) == 0;
      });
    };
    // A clashing name gets the encoder's short name in brackets. If even that is taken, the
    // encoder is dropped rather than listed under a name SelectCodec could not reach.
    if (taken(name)) name += std::string(" (") + codec->name + ")";
    if (taken(name)) continue;
    list.push_back({std::move(name), codec});
  }
  // Stable, so codecs of equal rank keep FFmpeg's iteration order.
  std::stable_sort(list.begin(), list.end(), [](const CodecEntry& a, const CodecEntry& b) {
    return Rank(a.encoder->id) < Rank(b.encoder->id);
  });
  return list;
}

}  // namespace

const std::vector<FileFormat>& FileFormats() {
  // Each entry holds an extension, an FFmpeg muxer name and the codec a file of that kind is
  // expected to hold. WMA is written through the asf muxer.
  static const std::vector<FileFormat> formats{
      {"mp3", "mp3", AV_CODEC_ID_MP3},       {"wma", "asf", AV_CODEC_ID_WMAV2},
      {"wav", "wav", AV_CODEC_ID_PCM_S16LE}, {"flac", "flac", AV_CODEC_ID_FLAC},
      {"ogg", "ogg", AV_CODEC_ID_VORBIS},
  };
  return formats;
}

const FileFormat* FormatOfPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "a.b/file" has no extension. Matching
  // ignores case, so "X.MP3" counts as MP3.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string extension = path.substr(dot + 1);
  for (const FileFormat& format : FileFormats()) {
    if (strcasecmp(format.extension, extension.c_str()) == 0) return &format;
  }
  return nullptr;
}

bool Holds(const FileFormat& format, AVCodecID id) {
  // WAV, WMA and Ogg accept a family of codecs; MP3 and FLAC take only their own.
  if (IsWav(format)) {
    switch (id) {
      case AV_CODEC_ID_PCM_U8:
      case AV_CODEC_ID_PCM_S16LE:
      case AV_CODEC_ID_PCM_S24LE:
      case AV_CODEC_ID_PCM_S32LE:
      case AV_CODEC_ID_PCM_F32LE:
      case AV_CODEC_ID_PCM_F64LE:
      case AV_CODEC_ID_PCM_ALAW:
      case AV_CODEC_ID_PCM_MULAW:
      case AV_CODEC_ID_ADPCM_IMA_WAV:
      case AV_CODEC_ID_ADPCM_MS:
        return true;
      default:
        return false;
    }
  }
  if (std::strcmp(format.extension, "wma") == 0)
    return id == AV_CODEC_ID_WMAV2 || id == AV_CODEC_ID_WMAV1;
  if (std::strcmp(format.extension, "ogg") == 0) {
    return id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_FLAC ||
           id == AV_CODEC_ID_SPEEX;
  }
  return id == format.own;
}

std::string ContainerProblem(const CodecEntry& codec, const std::string& outputPath) {
  const FileFormat* format = FormatOfPath(outputPath);
  if (!format) return "保存文件的扩展名不是 mp3、wma、wav、flac 或 ogg，不知道要保存成哪种格式";
  std::string kind = format->extension;
  // Upper-cased for the message: "flac" becomes "FLAC".
  for (char& c : kind) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Checked before the codec, so a missing muxer is reported even for a codec that fits.
  if (!ff.av_guess_format(format->muxer, nullptr, nullptr))
    return "这台机器上的 FFmpeg 不能写 " + kind + " 文件";
  if (Holds(*format, codec.encoder->id)) return {};
  if (IsWav(*format)) {
    return "WAV 文件只能保存 PCM、ADPCM 或 G.711 编码的声音，播放器打不开“" + codec.name +
           "”编码的 WAV 文件";
  }
  return "“" + codec.name + "”编码不能保存为 " + kind + " 文件";
}

AVChannelLayout UsableLayout(const AVChannelLayout& layout) {
  AVChannelLayout result{};
  // An unspecified or invalid layout is replaced by FFmpeg's default for its channel count, with
  // at least one channel. Example: an unspecified 6-channel layout becomes the default 6-channel
  // order.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || !ff.av_channel_layout_check(&layout)) {
    ff.av_channel_layout_default(&result, std::max(layout.nb_channels, 1));
  } else if (ff.av_channel_layout_copy(&result, &layout) < 0) {
    ff.av_channel_layout_default(&result, std::max(layout.nb_channels, 1));
  }
  return result;
}

AVCodecContext* OpenEncoder(const AVCodec* encoder, int sampleRate, const AVChannelLayout& layout,
                            AVSampleFormat format, bool globalHeader) {
  const int channels = std::max(layout.nb_channels, 1);
  // Tried in order: the input's own shape, then at most stereo, then mono, then common fixed
  // shapes. Example: 96000 Hz 6-channel input tries 96000/6, 96000/2 and 96000/1, then 44100/2 and
  // so on, each rate fitted by SupportedRate.
  const Shape shapes[] = {
      {sampleRate, channels},
      {sampleRate, std::min(channels, 2)},
      {sampleRate, 1},
      {44100, 2},
      {44100, 1},
      {48000, 2},
      {22050, 1},
      {16000, 1},
      {8000, 1},
  };
  const AVSampleFormat sampleFormat = SupportedFormat(encoder, format);
  for (const Shape& shape : shapes) {
    // A zero or negative input rate skips the shapes built from it, so the fixed ones are still
    // tried.
    if (shape.rate <= 0) continue;
    AVChannelLayout chosen{};
    if (!SupportedLayout(encoder, layout, shape.channels, &chosen)) continue;
    const int rate = SupportedRate(encoder, shape.rate);
    AVCodecContext* context = TryOpen(encoder, rate, chosen, sampleFormat,
                                      BitRateFor(encoder, chosen.nb_channels), globalHeader);
    // Some encoders allow only their own bit rates: let them pick.
    if (!context) context = TryOpen(encoder, rate, chosen, sampleFormat, 0, globalHeader);
    // The layout is copied into the context, so the local one is released whether or not it
    // opened.
    ff.av_channel_layout_uninit(&chosen);
    if (context) return context;
  }
  return nullptr;
}

const std::vector<CodecEntry>& Codecs() {
  // call_once makes concurrent first callers wait for one build; after that the list is only read.
  static std::once_flag once;
  static std::vector<CodecEntry> list;
  std::call_once(once, [] {
    // Probing makes encoders complain about every shape they refuse; none
    // of that is news to anyone, so it stays out of the error output.
    const int level = ff.av_log_get_level();
    ff.av_log_set_level(AV_LOG_QUIET);
    list = ReadCodecs();
    // The previous level is restored so that later errors still show.
    ff.av_log_set_level(level);
  });
  return list;
}

}  // namespace ombrix::converter
