// FFmpeg, bound at first use (base/shared_library.h) rather than linked: its
// libraries pull in well over a hundred others, and most runs decode or
// convert nothing. One list for every user: the audio engine's decoder, the
// converter and the recognition upload's resampler.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "base/shared_library.h"

namespace ombrix {

// clang-format off
#define OMBRIX_FFMPEG_FUNCTIONS(X) \
  /* libavutil */ \
  X(av_audio_fifo_alloc) \
  X(av_audio_fifo_free) \
  X(av_audio_fifo_read) \
  X(av_audio_fifo_size) \
  X(av_audio_fifo_write) \
  X(av_channel_layout_check) \
  X(av_channel_layout_compare) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_default) \
  X(av_channel_layout_uninit) \
  X(av_dict_free) \
  X(av_dict_set) \
  X(av_dict_set_int) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_get_buffer) \
  X(av_frame_make_writable) \
  X(av_frame_unref) \
  X(av_free) \
  X(av_freep) \
  X(av_get_bytes_per_sample) \
  X(av_log_get_level) \
  X(av_log_set_level) \
  X(av_malloc) \
  X(av_rescale_q) \
  X(av_sample_fmt_is_planar) \
  X(av_samples_set_silence) \
  /* libavcodec */ \
  X(av_codec_is_encoder) \
  X(av_codec_iterate) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_rescale_ts) \
  X(av_packet_unref) \
  X(avcodec_alloc_context3) \
  X(avcodec_descriptor_get) \
  X(avcodec_find_decoder) \
  X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_flush_buffers) \
  X(avcodec_free_context) \
  X(avcodec_open2) \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_send_frame) \
  X(avcodec_send_packet) \
  /* libavformat */ \
  X(av_find_best_stream) \
  X(av_guess_format) \
  X(av_interleaved_write_frame) \
  X(av_read_frame) \
  X(av_seek_frame) \
  X(av_write_trailer) \
  X(avformat_alloc_context) \
  X(avformat_alloc_output_context2) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(avformat_free_context) \
  X(avformat_network_init) \
  X(avformat_new_stream) \
  X(avformat_open_input) \
  X(avformat_query_codec) \
  X(avformat_seek_file) \
  X(avformat_write_header) \
  X(avio_alloc_context) \
  X(avio_closep) \
  X(avio_context_free) \
  X(avio_flush) \
  X(avio_open2) \
  X(avio_read_partial) \
  X(avio_seek) \
  X(avio_size) \
  /* libswresample */ \
  X(swr_alloc_set_opts2) \
  X(swr_convert) \
  X(swr_free) \
  X(swr_get_out_samples) \
  X(swr_init) \
  X(swr_set_matrix)
// clang-format on

struct FFmpegFunctions {
  OMBRIX_FFMPEG_FUNCTIONS(OMBRIX_FUNCTION_SLOT)
};

// Binds the libraries once, of the major versions these headers describe (a
// different major version lays out the structures used here differently);
// false when they or a function are missing, and for good.
bool LoadFFmpeg();

// The functions; valid once LoadFFmpeg() has returned true.
extern const FFmpegFunctions& ff;

}  // namespace ombrix
