/*
 * Test helpers that make audio with known content and measure audio that comes back. Sine tones
 * are made as interleaved 16-bit samples, then either wrapped in a 44-byte WAV header or pushed
 * through FFmpeg's encoder and muxer into a real container. The measuring side takes one channel,
 * splits it into 5 ms RMS windows (rate / 200 samples), finds and times the loud stretches,
 * estimates their pitch from zero crossings, and measures a single frequency's level with the
 * Goertzel filter. ParseWav reads a canonical WAV header back at fixed offsets, so tests can check
 * what was written.
 */
#include "audio_signal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace ombrix::testkit {

// The tones are concatenated. Each lasts round(seconds * rate) frames and starts at phase zero,
// and each frame repeats one sample in every channel. For example, 0.5 s at 16000 Hz in stereo
// gives 8000 frames, or 16000 samples; amplitude 1.0 peaks at 32767.
std::vector<std::int16_t> ToneSamples(const std::vector<Tone>& tones, int rate, int channels,
                                      double amplitude) {
  std::vector<std::int16_t> samples;
  for (const Tone& tone : tones) {
    const auto frames = static_cast<std::size_t>(std::llround(tone.seconds * rate));
    for (std::size_t i = 0; i < frames; ++i) {
      const double value =
          amplitude * 32767.0 *
          std::sin(2.0 * std::numbers::pi * tone.frequency * static_cast<double>(i) / rate);
      const auto sample = static_cast<std::int16_t>(std::lround(value));
      for (int c = 0; c < channels; ++c) samples.push_back(sample);
    }
  }
  return samples;
}

std::string WavBytes(const std::vector<std::int16_t>& samples, int rate, int channels) {
  std::string bytes;
  // WAV fields are little-endian, so the least significant byte goes first.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto put16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  // Two bytes per 16-bit sample, counted over all channels.
  const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  bytes += "RIFF";
  // The RIFF size excludes its own 8 bytes: 44 header bytes minus 8 gives 36, plus the data.
  put32(36 + dataSize);
  bytes += "WAVEfmt ";
  // The fmt chunk holds 16 bytes, and format 1 is uncompressed PCM.
  put32(16);
  put16(1);
  put16(static_cast<std::uint16_t>(channels));
  put32(static_cast<std::uint32_t>(rate));
  // The byte rate is rate * channels * 2, so 16000 Hz stereo gives 64000 bytes a second.
  put32(static_cast<std::uint32_t>(rate * channels * 2));
  // The block alignment is the size of one frame: two bytes for each channel.
  put16(static_cast<std::uint16_t>(channels * 2));
  put16(16);
  bytes += "data";
  put32(dataSize);
  const std::size_t header = bytes.size();
  bytes.resize(header + dataSize);
  std::memcpy(bytes.data() + header, samples.data(), dataSize);  // little-endian host
  return bytes;
}

namespace {

// Owns every FFmpeg object EncodeAudio makes. Any early return frees whatever was made so far, and
// a pointer left null is skipped by the free calls.
struct EncoderState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool fileOpen = false;

  ~EncoderState() {
    // The AVIO handle is closed only after avio_open succeeded, which fileOpen records.
    if (fileOpen) avio_closep(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&codec);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  // Writes every packet the encoder has ready. EAGAIN (it needs more input) and EOF (flushing
  // finished) both end the loop successfully; any other error, or a failed write, fails it.
  bool Drain(AVStream* stream) {
    for (;;) {
      const int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return false;
      // Packets carry the codec's 1/rate timestamps, but the muxer may have changed the stream's
      // time base when it wrote the header, so they are rescaled.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

}  // namespace

// The FFmpeg steps must run in this order: output context, encoder, stream, codec settings,
// opening the codec, copying its parameters to the stream, opening the file, the header, then
// frames, a flush and the trailer. Returns false with a reason in error on the first failure.
bool EncodeAudio(const std::string& path, const std::string& container,
                 const std::string& codecName, const std::vector<std::int16_t>& samples, int rate,
                 int channels, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  EncoderState s;
  if (avformat_alloc_output_context2(&s.format, nullptr, container.c_str(), path.c_str()) < 0) {
    return fail("unknown container");
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(codecName.c_str());
  if (!codec) return fail("unknown encoder");
  AVStream* stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(codec);
  if (!stream || !s.codec) return fail("out of memory");
  // Uses the first sample format the encoder lists, or S16 when it lists none.
  s.codec->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  s.codec->sample_rate = rate;
  av_channel_layout_default(&s.codec->ch_layout, channels);
  s.codec->bit_rate = 128000;
  s.codec->time_base = AVRational{1, rate};
  // Lets encoders that FFmpeg marks experimental be opened too.
  s.codec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Containers that want codec headers stored globally need the flag set before the codec is
  // opened.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(s.codec, codec, nullptr) < 0) return fail("cannot open the encoder");
  if (avcodec_parameters_from_context(stream->codecpar, s.codec) < 0) return fail("parameters");
  // Set before the header is written. The muxer may still change it, which is why Drain rescales
  // timestamps.
  stream->time_base = s.codec->time_base;
  if (avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot write");
  s.fileOpen = true;
  if (avformat_write_header(s.format, nullptr) < 0) return fail("cannot write the header");

  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  // Input and output have the same layout and rate, so the resampler only converts S16 interleaved
  // samples into the encoder's sample format, for example planar float.
  if (swr_alloc_set_opts2(&s.resampler, &layout, s.codec->sample_fmt, rate, &layout,
                          AV_SAMPLE_FMT_S16, rate, 0, nullptr) < 0 ||
      swr_init(s.resampler) < 0) {
    return fail("cannot convert samples");
  }
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  // The encoder's fixed frame size, or 1024 samples a frame when it takes any size.
  const int frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
  // The number of frames, that is, samples per channel.
  const std::size_t total = samples.size() / static_cast<std::size_t>(channels);
  std::int64_t pts = 0;
  for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(frameSize)) {
    // The last chunk may be shorter than a frame: for 2500 frames at 1024, the chunks are 1024,
    // 1024 and 452.
    const int count = static_cast<int>(std::min<std::size_t>(frameSize, total - at));
    av_frame_unref(s.frame);
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = rate;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    // Encoders with a fixed frame size want every frame full; pad the last.
    s.frame->nb_samples =
        (s.codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? count : frameSize;
    if (av_frame_get_buffer(s.frame, 0) < 0) return fail("out of memory");
    // The frame is silenced first, so the padding after a short last chunk stays silent.
    av_samples_set_silence(s.frame->extended_data, 0, s.frame->nb_samples, channels,
                           s.codec->sample_fmt);
    // Start of this chunk in the interleaved input: frame at, times channels samples.
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples.data() +
                                                           at * static_cast<std::size_t>(channels));
    if (swr_convert(s.resampler, s.frame->extended_data, count, &in, count) < 0)
      return fail("convert");
    // Timestamps count samples, since the time base is 1/rate. They advance by nb_samples, padding
    // included.
    s.frame->pts = pts;
    pts += s.frame->nb_samples;
    if (avcodec_send_frame(s.codec, s.frame) < 0 || !s.Drain(stream)) return fail("encode");
  }
  // A null frame tells the encoder to flush, and Drain then collects the packets it held back.
  if (avcodec_send_frame(s.codec, nullptr) < 0 || !s.Drain(stream)) return fail("flush");
  // The trailer completes the container; without it the file may not be readable.
  if (av_write_trailer(s.format) < 0) return fail("cannot finish the file");
  return true;
}

// Takes every channels-th sample starting at index, so index must be below channels.
std::vector<std::int16_t> Channel(const std::vector<std::int16_t>& interleaved, int channels,
                                  int index) {
  std::vector<std::int16_t> mono;
  mono.reserve(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t i = static_cast<std::size_t>(index); i < interleaved.size();
       i += static_cast<std::size_t>(channels)) {
    mono.push_back(interleaved[i]);
  }
  return mono;
}

namespace {

// Reads mono[at] up to mono[at + window - 1]; callers keep that range within the samples.
double WindowRms(const std::vector<std::int16_t>& mono, std::size_t at, std::size_t window) {
  double sum = 0;
  for (std::size_t i = at; i < at + window; ++i) sum += double(mono[i]) * mono[i];
  return std::sqrt(sum / static_cast<double>(window));
}

// A 5 ms window, for example 80 samples at 16000 Hz.
std::size_t WindowOf(int rate) { return static_cast<std::size_t>(rate) / 200; }

// Runs the Goertzel recurrence over [begin, end) and turns the resulting power at one frequency
// into that component's RMS level.
double Goertzel(const std::vector<std::int16_t>& mono, std::size_t begin, std::size_t end, int rate,
                double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double s0 = mono[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(end - begin);
  // An empty range has no level; dividing by n would fail.
  if (n <= 0) return 0.0;
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // |X| = A*n/2 for a sine of amplitude A; its RMS is A/sqrt(2).
  return std::sqrt(std::max(power, 0.0)) * 2.0 / n / std::numbers::sqrt2;
}

}  // namespace

// Windows at or above the threshold are loud. A loud window joins the previous run when it starts
// within joinGapSeconds of that run's end, otherwise it starts a new run. A partial window at the
// end is ignored. At 16000 Hz with a 0.1 s gap, windows are 80 samples and runs join across up to
// 1600 samples.
std::vector<Run> SoundRuns(const std::vector<std::int16_t>& mono, int rate, double threshold,
                           double joinGapSeconds) {
  const std::size_t window = WindowOf(rate);
  const auto gap = static_cast<std::size_t>(joinGapSeconds * rate);
  std::vector<Run> runs;
  for (std::size_t at = 0; at + window <= mono.size(); at += window) {
    if (WindowRms(mono, at, window) < threshold) continue;
    if (!runs.empty() && at <= runs.back().end + gap) {
      runs.back().end = at + window;
    } else {
      runs.push_back(Run{at, at + window});
    }
  }
  return runs;
}

// Counts only whole loud windows inside the range, so the result is a multiple of 5 ms.
double SoundSeconds(const std::vector<std::int16_t>& mono, Run range, int rate, double threshold) {
  const std::size_t window = WindowOf(rate);
  std::size_t loud = 0;
  for (std::size_t at = range.begin; at + window <= std::min(range.end, mono.size());
       at += window) {
    if (WindowRms(mono, at, window) >= threshold) loud += window;
  }
  return static_cast<double>(loud) / rate;
}

// A sine crosses zero twice per cycle, so crossings / 2 per second of sampled time is its
// frequency: a 440 Hz tone gives about 880 crossings a second, and so 440.
double ZeroCrossingFrequency(const std::vector<std::int16_t>& mono, Run range, int rate,
                             double threshold) {
  const std::size_t window = WindowOf(rate);
  const std::size_t end = std::min(range.end, mono.size());
  std::vector<bool> loud;
  for (std::size_t at = range.begin; at + window <= end; at += window) {
    loud.push_back(WindowRms(mono, at, window) >= threshold);
  }
  std::size_t crossings = 0;
  std::size_t samples = 0;
  for (std::size_t w = 1; w + 1 < loud.size(); ++w) {
    // Inner windows of a stretch only: a stretch's edges hold part silence.
    if (!loud[w - 1] || !loud[w] || !loud[w + 1]) continue;
    // w is at least 1, so at is at least one window past range.begin and mono[i - 1] stays inside
    // the samples.
    const std::size_t at = range.begin + w * window;
    for (std::size_t i = at; i < at + window; ++i) {
      if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
    }
    samples += window;
  }
  // With no loud window that has loud neighbours on both sides, no frequency can be measured.
  if (samples == 0) return 0.0;
  return static_cast<double>(crossings) / 2.0 * rate / static_cast<double>(samples);
}

// Measures the level in 50 ms pieces and takes the median, so a few pieces of silence or clicks at
// a stretch's edges hardly move it. A range shorter than one piece is measured whole.
double ToneLevel(const std::vector<std::int16_t>& mono, Run range, int rate, double frequency) {
  const std::size_t piece = static_cast<std::size_t>(rate) / 20;
  const std::size_t end = std::min(range.end, mono.size());
  std::vector<double> levels;
  for (std::size_t at = range.begin; at + piece <= end; at += piece) {
    levels.push_back(Goertzel(mono, at, at + piece, rate, frequency));
  }
  if (levels.empty()) return Goertzel(mono, range.begin, end, rate, frequency);
  // nth_element puts the middle value in place without fully sorting; for an even count this is
  // the upper of the two middle values.
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

WavFile ParseWav(const std::string& bytes) {
  WavFile w;
  // Anything shorter than the 44-byte header gives a default WavFile.
  if (bytes.size() < 44) return w;
  // Reads a little-endian 32-bit field by building it from its highest byte down.
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  // canonical tells whether the layout really is the 44-byte one; the fields below are read at
  // those offsets either way.
  w.canonical = bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 8, "WAVEfmt ") == 0 &&
                u32(16) == 16 && bytes.compare(36, 4, "data") == 0;
  w.riffSize = u32(4);
  w.format = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.byteRate = u32(28);
  w.blockAlign = u16(32);
  w.bits = u16(34);
  w.dataSize = u32(40);
  // Everything after the header counts as data, whatever dataSize says.
  w.data = bytes.substr(44);
  return w;
}

}  // namespace ombrix::testkit
