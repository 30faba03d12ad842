// FFmpeg, loaded at the first stream rather than with the engine: its
// libraries pull in well over a hundred others, and the program opens the
// device at start-up long before it plays anything.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace ombrix::audio {

// clang-format off
#define OMBRIX_FFMPEG_FUNCTIONS(X) \
  X(avutil, av_channel_layout_check) \
  X(avutil, av_channel_layout_compare) \
  X(avutil, av_channel_layout_copy) \
  X(avutil, av_channel_layout_default) \
  X(avutil, av_channel_layout_uninit) \
  X(avutil, av_dict_free) \
  X(avutil, av_dict_set) \
  X(avutil, av_dict_set_int) \
  X(avutil, av_frame_alloc) \
  X(avutil, av_frame_free) \
  X(avutil, av_frame_unref) \
  X(avutil, av_free) \
  X(avutil, av_freep) \
  X(avutil, av_get_bytes_per_sample) \
  X(avutil, av_malloc) \
  X(avutil, av_rescale_q) \
  X(avutil, av_sample_fmt_is_planar) \
  X(avcodec, av_packet_alloc) \
  X(avcodec, av_packet_free) \
  X(avcodec, av_packet_unref) \
  X(avcodec, avcodec_alloc_context3) \
  X(avcodec, avcodec_flush_buffers) \
  X(avcodec, avcodec_free_context) \
  X(avcodec, avcodec_open2) \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame) \
  X(avcodec, avcodec_send_packet) \
  X(avformat, av_find_best_stream) \
  X(avformat, av_read_frame) \
  X(avformat, av_seek_frame) \
  X(avformat, avformat_alloc_context) \
  X(avformat, avformat_close_input) \
  X(avformat, avformat_find_stream_info) \
  X(avformat, avformat_network_init) \
  X(avformat, avformat_open_input) \
  X(avformat, avformat_seek_file) \
  X(avformat, avio_alloc_context) \
  X(avformat, avio_closep) \
  X(avformat, avio_context_free) \
  X(avformat, avio_open2) \
  X(avformat, avio_read_partial) \
  X(avformat, avio_seek) \
  X(avformat, avio_size) \
  X(swresample, swr_alloc_set_opts2) \
  X(swresample, swr_convert) \
  X(swresample, swr_free) \
  X(swresample, swr_get_out_samples) \
  X(swresample, swr_init) \
  X(swresample, swr_set_matrix)
// clang-format on

struct FFmpeg {
#define OMBRIX_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
  OMBRIX_FFMPEG_FUNCTIONS(OMBRIX_FFMPEG_MEMBER)
#undef OMBRIX_FFMPEG_MEMBER
};

// Loads the libraries once (of the major versions the engine was built
// against); false when they or a function are missing, and for good.
bool LoadFFmpeg();

// The functions; valid once LoadFFmpeg() has returned true.
extern const FFmpeg& ff;

}  // namespace ombrix::audio
