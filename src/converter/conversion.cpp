// One conversion: demux and decode the input, resample into the encoder's
// shape, encode, and mux into a temporary file that replaces the output only
// once it is complete and reads back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/part_file.h"
#include "base/regular_file.h"
#include "converter/converter_internal.h"

namespace ombrix::converter {
namespace {

int Interrupted(void* opaque) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  return cancel && cancel->load() ? 1 : 0;
}

// A demuxer restricted to local files: a playlist or reference inside the
// input must not make the converter reach out to the network.
// `*error`, when given, receives FFmpeg's error code of a failed opening.
AVFormatContext* OpenInput(const std::string& path, const std::atomic<bool>* cancel,
                           int* error = nullptr) {
  AVFormatContext* input = ff.avformat_alloc_context();
  if (!input) return nullptr;
  input->interrupt_callback = AVIOInterruptCB{&Interrupted, const_cast<std::atomic<bool>*>(cancel)};
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
  // "file:" keeps a name like "x:y.mp3" from being read as another protocol.
  const std::string url = "file:" + path;
  const int opened = ff.avformat_open_input(&input, url.c_str(), nullptr, &options);
  ff.av_dict_free(&options);
  if (opened < 0) {  // avformat_open_input frees the context itself
    if (error) *error = opened;
    return nullptr;
  }
  if (const int found = ff.avformat_find_stream_info(input, nullptr); found < 0) {
    if (error) *error = found;
    ff.avformat_close_input(&input);
    return nullptr;
  }
  return input;
}

// A decoder for the input's best audio stream; nullptr when it has none.
// `*soundless`, when given, tells whether the input has no audio stream at all.
AVCodecContext* OpenDecoder(AVFormatContext* input, int* streamIndex, bool* soundless = nullptr) {
  const AVCodec* decoder = nullptr;
  const int index = ff.av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (soundless) *soundless = index == AVERROR_STREAM_NOT_FOUND;
  if (index < 0 || !decoder) return nullptr;
  AVCodecContext* context = ff.avcodec_alloc_context3(decoder);
  if (!context) return nullptr;
  const AVStream* stream = input->streams[index];
  context->pkt_timebase = stream->time_base;
  if (ff.avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      ff.avcodec_open2(context, decoder, nullptr) < 0) {
    ff.avcodec_free_context(&context);
    return nullptr;
  }
  *streamIndex = index;
  return context;
}

// Why the input could not be opened, from FFmpeg's error code.
std::string InputProblem(int error) {
  if (error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR)) return "找不到要转换的文件";
  if (error == AVERROR(EACCES) || error == AVERROR(EPERM)) return "没有读取要转换的文件的权限";
  if (error == AVERROR(EISDIR)) return "要转换的不是文件，而是一个文件夹";
  return "要转换的文件不是能识别的音频文件";
}

// Why no file could be made in the output's folder, from errno.
std::string FolderProblem(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "没有在保存文件夹里写文件的权限";
    case EROFS:
      return "保存文件夹所在的磁盘是只读的";
    case ENOENT:
    case ENOTDIR:
      return "保存文件夹不存在";
    case ENOSPC:
    case EDQUOT:
      return "磁盘空间不足";
    case ENAMETOOLONG:
      return "保存文件的名字太长";
    case EISDIR:
      return "保存文件的名字已被一个文件夹占用";
    default:
      return "无法在保存文件夹里写文件（错误码 " + std::to_string(error) + "）";
  }
}

// Why writing the new file stopped, from errno.
std::string WriteProblem(int error) {
  if (error == ENOSPC || error == EDQUOT) return "磁盘空间不足，保存文件没能写完";
  return "写保存文件时出错（错误码 " + std::to_string(error) + "）";
}

// The temporary file, written through a descriptor of our own so that what
// we rename is exactly what we wrote.
struct FileSink {
  int fd = -1;
  int error = 0;  // errno of the first failed write, for the user

  static int Write(void* opaque,
#if LIBAVFORMAT_VERSION_MAJOR >= 61
                   const
#endif
                   std::uint8_t* data,
                   int size) {
    auto* sink = static_cast<FileSink*>(opaque);
    int done = 0;
    while (done < size) {
      const ssize_t written = ::write(sink->fd, data + done, static_cast<size_t>(size - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        if (!sink->error) sink->error = error;
        return AVERROR(error);
      }
      done += static_cast<int>(written);
    }
    return size;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<FileSink*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat info {};
      return ::fstat(sink->fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(sink->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

class Conversion {
 public:
  Conversion(const CodecEntry& codec, const std::atomic<bool>* cancel,
             const std::function<void(int)>& progress)
      : codec_(codec), encoder_(codec.encoder), cancel_(cancel), progress_(progress) {}
  ~Conversion() { Release(); }

  bool Run(const std::string& inputPath, const std::string& outputPath);
  // Why Run failed (UTF-8); "" after a success.
  std::string Reason() const;

 private:
  bool Cancelled() const { return cancel_ && cancel_->load(); }
  // Keeps the first, most precise reason of a failure.
  bool Fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
  }
  void Progress(int percent);
  bool ReceiveFrames();
  bool OpenOutput(const AVFrame& first);
  bool Resample(const AVFrame* frame);
  bool EncodeFromFifo(bool final);
  bool Drain();
  bool FinishFile();
  void Release();

  const CodecEntry& codec_;
  const AVCodec* encoder_;
  const std::atomic<bool>* cancel_;
  const std::function<void(int)>& progress_;
  std::string reason_;
  double inputSeconds_ = 0;  // 0 when the input does not tell its length
  double decodedSeconds_ = 0;
  int reported_ = -1;
  std::string outputPath_;
  const AVOutputFormat* container_ = nullptr;

  AVFormatContext* input_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  int streamIndex_ = -1;

  int inputFd_ = -1;  // the input, opened here as a regular file only

  FileSink sink_;
  int partLock_ = -1;  // keeps the part file locked from its closing to its rename
  std::string temporary_;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* encoderContext_ = nullptr;
  AVStream* stream_ = nullptr;
  bool headerWritten_ = false;

  SwrContext* resampler_ = nullptr;
  AVChannelLayout resamplerIn_{};
  int resamplerInRate_ = 0;
  AVSampleFormat resamplerInFormat_ = AV_SAMPLE_FMT_NONE;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* scratch_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t nextPts_ = 0;
  std::int64_t samplesDecoded_ = 0;
};

void Conversion::Release() {
  ff.swr_free(&resampler_);
  ff.av_channel_layout_uninit(&resamplerIn_);
  if (fifo_) ff.av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  ff.av_frame_free(&decoded_);
  ff.av_frame_free(&scratch_);
  ff.av_packet_free(&packet_);
  ff.avcodec_free_context(&decoder_);
  ff.avformat_close_input(&input_);
  ff.avcodec_free_context(&encoderContext_);
  if (output_) {
    if (AVIOContext* io = output_->pb) {
      ff.av_free(io->buffer);
      ff.avio_context_free(&io);
      output_->pb = nullptr;
    }
    ff.avformat_free_context(output_);
    output_ = nullptr;
  }
  // Removed while still locked, so that no clean-up takes it for a leftover first.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (sink_.fd >= 0) ::close(sink_.fd);
  sink_.fd = -1;
  if (partLock_ >= 0) ::close(partLock_);
  partLock_ = -1;
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
}

bool Conversion::Run(const std::string& inputPath, const std::string& outputPath) {
  outputPath_ = outputPath;
  if (std::string problem = ContainerProblem(codec_, outputPath); !problem.empty())
    return Fail(std::move(problem));
  container_ = ff.av_guess_format(FormatOfPath(outputPath)->muxer, nullptr, nullptr);
  // Only a regular file: a FIFO would hold this thread until someone writes
  // into it, and a device like /dev/zero never ends.
  FileKind kind = FileKind::Missing;
  inputFd_ = OpenRegularFile(inputPath, &kind);
  if (inputFd_ < 0) {
    if (kind != FileKind::Regular && kind != FileKind::Missing)
      return Fail("要转换的不是普通文件，而是一个" + FileKindName(kind));
    return Fail(InputProblem(AVERROR(errno)));
  }
  int error = 0;
  // FFmpeg reads the very file checked, through the descriptor held here.
  input_ = OpenInput("/proc/self/fd/" + std::to_string(inputFd_), cancel_, &error);
  if (!input_) return Fail(InputProblem(error));
  bool soundless = false;
  decoder_ = OpenDecoder(input_, &streamIndex_, &soundless);
  if (!decoder_) {
    return Fail(soundless ? "要转换的文件里没有声音" : "要转换的文件里的声音是一种无法解码的编码");
  }
  decoded_ = ff.av_frame_alloc();
  packet_ = ff.av_packet_alloc();
  if (!decoded_ || !packet_) return false;
  // The length the input announces; the decoded time measures the way through it.
  if (input_->duration > 0) {
    inputSeconds_ = double(input_->duration) / AV_TIME_BASE;
  } else if (const AVStream* stream = input_->streams[streamIndex_]; stream->duration > 0) {
    inputSeconds_ = double(stream->duration) * stream->time_base.num / stream->time_base.den;
  }

  for (;;) {
    if (Cancelled()) return false;
    const int read = ff.av_read_frame(input_, packet_);
    if (read == AVERROR_EOF) break;
    if (read < 0) return Fail("读取要转换的文件时出错");
    if (packet_->stream_index != streamIndex_) {
      ff.av_packet_unref(packet_);
      continue;
    }
    const int sent = ff.avcodec_send_packet(decoder_, packet_);
    ff.av_packet_unref(packet_);
    // A damaged packet costs its few milliseconds, as in any player.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) return Fail("解码要转换的文件时出错");
    if (!ReceiveFrames()) return false;
  }
  if (ff.avcodec_send_packet(decoder_, nullptr) < 0 || !ReceiveFrames()) return false;
  // Nothing decoded: not audio, or nothing FFmpeg can read.
  if (samplesDecoded_ == 0 || !encoderContext_) return Fail("要转换的文件里没有能解码的声音");
  if (!Resample(nullptr) || !EncodeFromFifo(true)) return false;
  if (ff.avcodec_send_frame(encoderContext_, nullptr) < 0 || !Drain()) return false;
  if (!FinishFile()) return false;
  Progress(100);
  return true;
}

std::string Conversion::Reason() const {
  // A cancelled run fails wherever it happens to be: that is not the file's fault.
  if (Cancelled()) return "转换已取消";
  if (!reason_.empty()) return reason_;
  if (sink_.error) return WriteProblem(sink_.error);
  return "“" + codec_.name + "”编码处理这段声音时出错";
}

void Conversion::Progress(int percent) {
  if (!progress_ || percent <= reported_) return;
  reported_ = percent;
  progress_(percent);
}

bool Conversion::ReceiveFrames() {
  for (;;) {
    const int received = ff.avcodec_receive_frame(decoder_, decoded_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    // A frame that would not decode: go on with the next packet.
    if (received == AVERROR_INVALIDDATA) return true;
    if (received < 0) return false;
    bool ok = true;
    if (decoded_->nb_samples > 0) {
      samplesDecoded_ += decoded_->nb_samples;
      if (decoded_->sample_rate > 0 && inputSeconds_ > 0) {
        decodedSeconds_ += double(decoded_->nb_samples) / decoded_->sample_rate;
        // 100 only once the file is in place: the end still takes a moment.
        Progress(std::min(99, static_cast<int>(decodedSeconds_ * 100 / inputSeconds_)));
      }
      ok =
          (encoderContext_ || OpenOutput(*decoded_)) && Resample(decoded_) && EncodeFromFifo(false);
    }
    ff.av_frame_unref(decoded_);
    if (!ok) return false;
  }
}

// Opened at the first decoded frame, which tells the real rate and channels
// of the input; an input that never decodes creates no file at all.
bool Conversion::OpenOutput(const AVFrame& first) {
  AVChannelLayout layout = UsableLayout(first.ch_layout);
  const bool globalHeader = container_->flags & AVFMT_GLOBALHEADER;
  encoderContext_ = OpenEncoder(encoder_, first.sample_rate, layout,
                                static_cast<AVSampleFormat>(first.format), globalHeader);
  ff.av_channel_layout_uninit(&layout);
  if (!encoderContext_) return Fail("“" + codec_.name + "”编码不接受这段声音的采样率或声道数");
  fifo_ = ff.av_audio_fifo_alloc(encoderContext_->sample_fmt,
                                 encoderContext_->ch_layout.nb_channels, 8192);
  scratch_ = ff.av_frame_alloc();
  if (!fifo_ || !scratch_) return false;

  if (ff.avformat_alloc_output_context2(&output_, container_, nullptr, outputPath_.c_str()) < 0)
    return false;
  // What a conversion killed before its end left for this output.
  RemoveLeftoverParts(outputPath_);
  sink_.fd = CreatePartFile(outputPath_, &temporary_);
  if (sink_.fd < 0) {
    const int error = errno;
    temporary_.clear();
    return Fail(FolderProblem(error));
  }
  constexpr int kBufferSize = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(ff.av_malloc(kBufferSize));
  if (!buffer) return false;
  output_->pb = ff.avio_alloc_context(buffer, kBufferSize, 1, &sink_, nullptr, &FileSink::Write,
                                      &FileSink::Seek);
  if (!output_->pb) {
    ff.av_free(buffer);
    return false;
  }
  stream_ = ff.avformat_new_stream(output_, nullptr);
  if (!stream_ || ff.avcodec_parameters_from_context(stream_->codecpar, encoderContext_) < 0)
    return false;
  stream_->time_base = encoderContext_->time_base;
  if (ff.avformat_write_header(output_, nullptr) < 0) return false;
  headerWritten_ = true;
  return true;
}

bool Conversion::Resample(const AVFrame* frame) {
  if (frame) {
    AVChannelLayout layout = UsableLayout(frame->ch_layout);
    const bool same = resampler_ && frame->sample_rate == resamplerInRate_ &&
                      frame->format == resamplerInFormat_ &&
                      ff.av_channel_layout_compare(&layout, &resamplerIn_) == 0;
    if (!same) {
      // The input changed its shape mid-stream: empty the old path first.
      if (resampler_ && !Resample(nullptr)) {
        ff.av_channel_layout_uninit(&layout);
        return false;
      }
      ff.swr_free(&resampler_);
      ff.av_channel_layout_uninit(&resamplerIn_);
      resamplerIn_ = layout;  // owned from here on
      resamplerInRate_ = frame->sample_rate;
      resamplerInFormat_ = static_cast<AVSampleFormat>(frame->format);
      if (ff.swr_alloc_set_opts2(&resampler_, &encoderContext_->ch_layout,
                                 encoderContext_->sample_fmt, encoderContext_->sample_rate,
                                 &resamplerIn_, resamplerInFormat_, resamplerInRate_, 0,
                                 nullptr) < 0 ||
          ff.swr_init(resampler_) < 0) {
        return false;
      }
    } else {
      ff.av_channel_layout_uninit(&layout);
    }
  } else if (!resampler_) {
    return true;
  }
  const int inSamples = frame ? frame->nb_samples : 0;
  const int capacity = ff.swr_get_out_samples(resampler_, inSamples);
  if (capacity < 0) return false;
  if (capacity == 0) return true;
  if (scratch_->nb_samples < capacity) {
    ff.av_frame_unref(scratch_);
    scratch_->format = encoderContext_->sample_fmt;
    scratch_->nb_samples = capacity;
    if (ff.av_channel_layout_copy(&scratch_->ch_layout, &encoderContext_->ch_layout) < 0 ||
        ff.av_frame_get_buffer(scratch_, 0) < 0) {
      return false;
    }
  }
  const int converted = ff.swr_convert(
      resampler_, scratch_->extended_data, scratch_->nb_samples,
      frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
  if (converted < 0) return false;
  return converted == 0 ||
         ff.av_audio_fifo_write(fifo_, reinterpret_cast<void**>(scratch_->extended_data),
                                converted) == converted;
}

bool Conversion::EncodeFromFifo(bool final) {
  const bool fixedSize = encoderContext_->frame_size > 0 &&
                         !(encoder_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int frameSize = fixedSize ? encoderContext_->frame_size : 4096;
  for (;;) {
    const int available = ff.av_audio_fifo_size(fifo_);
    if (available <= 0 || (available < frameSize && !final)) return true;
    const int take = std::min(available, frameSize);
    // A short last frame only where the encoder takes one; else pad with silence.
    const bool pad =
        take < frameSize && fixedSize && !(encoder_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    AVFrame* frame = ff.av_frame_alloc();
    if (!frame) return false;
    frame->format = encoderContext_->sample_fmt;
    frame->sample_rate = encoderContext_->sample_rate;
    frame->nb_samples = pad ? frameSize : take;
    bool ok =
        ff.av_channel_layout_copy(&frame->ch_layout, &encoderContext_->ch_layout) == 0 &&
        ff.av_frame_get_buffer(frame, 0) == 0 &&
        ff.av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), take) == take;
    if (ok && pad) {
      ff.av_samples_set_silence(frame->extended_data, take, frameSize - take,
                                frame->ch_layout.nb_channels, encoderContext_->sample_fmt);
    }
    if (ok) {
      frame->pts = nextPts_;
      nextPts_ += take;
      ok = ff.avcodec_send_frame(encoderContext_, frame) == 0 && Drain();
    }
    ff.av_frame_free(&frame);
    if (!ok) return false;
    if (Cancelled()) return false;
  }
}

bool Conversion::Drain() {
  for (;;) {
    const int received = ff.avcodec_receive_packet(encoderContext_, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    ff.av_packet_rescale_ts(packet_, encoderContext_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    if (ff.av_interleaved_write_frame(output_, packet_) < 0) return false;
  }
}

// Reads the start of the new file back: some container and codec pairings
// are written without complaint but cannot be read, and a conversion into
// one must not be reported as good. Up to two seconds are decoded, which
// costs little next to the encoding.
bool ReadsBack(const std::string& path, double expectedSeconds) {
  AVFormatContext* input = OpenInput(path, nullptr);
  if (!input) return false;
  int index = -1;
  AVCodecContext* decoder = OpenDecoder(input, &index);
  AVPacket* packet = ff.av_packet_alloc();
  AVFrame* frame = ff.av_frame_alloc();
  const double wanted = std::min(expectedSeconds, 2.0) * 0.9;
  double decoded = 0;
  bool ended = !decoder || !packet || !frame;
  while (!ended && decoded < wanted) {
    if (ff.av_read_frame(input, packet) < 0) {
      ff.avcodec_send_packet(decoder, nullptr);
    } else {
      if (packet->stream_index != index) {
        ff.av_packet_unref(packet);
        continue;
      }
      ff.avcodec_send_packet(decoder, packet);
      ff.av_packet_unref(packet);
    }
    int received = 0;
    while ((received = ff.avcodec_receive_frame(decoder, frame)) >= 0) {
      if (frame->sample_rate > 0) decoded += double(frame->nb_samples) / frame->sample_rate;
      ff.av_frame_unref(frame);
    }
    ended = received == AVERROR_EOF;
  }
  ff.av_frame_free(&frame);
  ff.av_packet_free(&packet);
  ff.avcodec_free_context(&decoder);
  ff.avformat_close_input(&input);
  return decoded > 0 && decoded >= wanted;
}

bool Conversion::FinishFile() {
  if (!headerWritten_ || ff.av_write_trailer(output_) < 0) return false;
  ff.avio_flush(output_->pb);
  if (output_->pb->error < 0) return false;
  // An existing file keeps its permissions when it is replaced.
  struct stat existing {};
  if (::stat(outputPath_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(sink_.fd, existing.st_mode & 07777);
  if (::fsync(sink_.fd) != 0) return Fail(WriteProblem(errno));
  // The lock lives as long as any descriptor of the file is open.
  partLock_ = ::dup(sink_.fd);
  const int fd = sink_.fd;
  sink_.fd = -1;
  if (::close(fd) != 0) return Fail(WriteProblem(errno));
  const double seconds = double(nextPts_) / encoderContext_->sample_rate;
  if (Cancelled()) return false;
  if (!ReadsBack(temporary_, seconds))
    return Fail("写出的文件读不回来，“" + codec_.name + "”编码可能不适合这种文件格式");
  if (::rename(temporary_.c_str(), outputPath_.c_str()) != 0) return Fail(FolderProblem(errno));
  temporary_.clear();
  if (partLock_ >= 0) ::close(partLock_);
  partLock_ = -1;
  return true;
}

}  // namespace

bool ConvertWith(const CodecEntry& codec, const std::string& input, const std::string& output,
                 const std::atomic<bool>* cancel, const std::function<void(int)>& progress,
                 std::string* reason) {
  if (!codec.encoder || input.empty() || output.empty()) return false;
  Conversion conversion(codec, cancel, progress);
  if (conversion.Run(input, output)) return true;
  if (reason) *reason = conversion.Reason();
  return false;
}

}  // namespace ombrix::converter
