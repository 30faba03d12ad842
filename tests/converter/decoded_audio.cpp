/*
 * Decodes the first audio stream of a file into interleaved signed 16-bit samples, using FFmpeg
 * directly. DecodeFile opens the container, picks the best audio stream, opens its decoder and
 * feeds it packets. After each packet, and once more after a final flush, Collect drains every
 * decoded frame. On the first frame, Collect builds a resampler that changes only the sample
 * format and appends each frame's converted samples to the result. Resources owns all FFmpeg
 * objects, so any early return frees whatever was set up so far.
 */
#include "decoded_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace ombrix::testkit {
namespace {

// Holds every FFmpeg object for one decode; the packet and frame are allocated up front, the rest
// by DecodeFile and Collect.
struct Resources {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Resources() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// Pulls frames until the decoder wants more input or has ended, both of which count as success;
// only a decoding or conversion error returns false.
bool Collect(Resources& r, DecodedAudio& out) {
  for (;;) {
    const int received = avcodec_receive_frame(r.codec, r.frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    // The output format is fixed from the first frame: rate and channel count come from it, and
    // later frames are converted with the same resampler.
    if (!r.resampler) {
      AVChannelLayout layout{};
      av_channel_layout_default(&layout, r.frame->ch_layout.nb_channels);
      out.rate = r.frame->sample_rate;
      out.channels = layout.nb_channels;
      // Input and output share the layout and the rate, so the resampler only converts the sample
      // format to packed S16.
      if (swr_alloc_set_opts2(&r.resampler, &layout, AV_SAMPLE_FMT_S16, out.rate, &layout,
                              static_cast<AVSampleFormat>(r.frame->format), out.rate, 0,
                              nullptr) < 0 ||
          swr_init(r.resampler) < 0) {
        return false;
      }
    }
    const std::size_t at = out.samples.size();
    // Grows by one frame's worth of interleaved samples, for example 1152 stereo samples add 2304
    // elements.
    out.samples.resize(at + static_cast<std::size_t>(r.frame->nb_samples) * out.channels);
    auto* target = reinterpret_cast<std::uint8_t*>(out.samples.data() + at);
    const int converted =
        swr_convert(r.resampler, &target, r.frame->nb_samples,
                    const_cast<const std::uint8_t**>(r.frame->extended_data), r.frame->nb_samples);
    if (converted < 0) return false;
    // Shrinks back to the count swr_convert actually wrote.
    out.samples.resize(at + static_cast<std::size_t>(converted) * out.channels);
    av_frame_unref(r.frame);
  }
}

}  // namespace

DecodedAudio DecodeFile(const std::string& path) {
  DecodedAudio out;
  Resources r;
  if (avformat_open_input(&r.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(r.format, nullptr) < 0) {
    return out;
  }
  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return out;
  r.codec = avcodec_alloc_context3(decoder);
  if (avcodec_parameters_to_context(r.codec, r.format->streams[index]->codecpar) < 0 ||
      avcodec_open2(r.codec, decoder, nullptr) < 0) {
    return out;
  }
  out.container = r.format->iformat->name;
  out.codec = avcodec_get_name(r.codec->codec_id);
  while (av_read_frame(r.format, r.packet) >= 0) {
    // Packets of other streams are only released, never decoded.
    if (r.packet->stream_index == index) avcodec_send_packet(r.codec, r.packet);
    av_packet_unref(r.packet);
    if (!Collect(r, out)) return out;
  }
  // A null packet flushes the decoder so the final Collect receives the frames it still holds.
  avcodec_send_packet(r.codec, nullptr);
  // A file that decodes cleanly but yields no samples still counts as a failure.
  out.ok = Collect(r, out) && !out.samples.empty();
  return out;
}

}  // namespace ombrix::testkit
