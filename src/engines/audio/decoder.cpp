#include "engines/audio/decoder.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/ffmpeg_library.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "WAV samples are read as they lie");

namespace ombrix::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIoBufferSize = 64 * 1024;
// Opening an address (connect, headers, probing, first audio) must end.
constexpr auto kOpenDeadline = std::chrono::seconds(15);
// A connection that stops delivering is given up after this long.
constexpr const char* kNetworkTimeoutUs = "10000000";
// Damaged data is skipped, but a source that is nothing but damage ends.
constexpr int kMaxBadPackets = 200;

// What any output device plays. A header may claim anything: the resampler's
// filter grows with the ratio of the rates, and a claimed gigahertz makes it
// take gigabytes and a minute before anything fails.
constexpr int kMaxSourceRate = 384000;
constexpr int kMaxSourceChannels = 8;

bool PlayableLayout(int rate, int channels) {
  return rate > 0 && rate <= kMaxSourceRate && channels > 0 && channels <= kMaxSourceChannels;
}

// Checked by every blocking FFmpeg operation of one decoder.
struct Interrupt {
  const std::atomic<bool>* abort = nullptr;
  bool deadlineOn = false;
  Clock::time_point deadline;

  static int Callback(void* opaque) {
    auto* self = static_cast<Interrupt*>(opaque);
    if (self->abort && self->abort->load(std::memory_order_relaxed)) return 1;
    return self->deadlineOn && Clock::now() > self->deadline ? 1 : 0;
  }
};

// The bytes a demuxer sees, position 0 being where the stream starts.
class Input {
 public:
  virtual ~Input() = default;
  virtual int Read(std::uint8_t* buffer, int size) = 0;
  virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
  virtual int seekable() const { return AVIO_SEEKABLE_NORMAL; }

  static int ReadThunk(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<Input*>(opaque)->Read(buffer, size);
  }
  static std::int64_t SeekThunk(void* opaque, std::int64_t offset, int whence) {
    return static_cast<Input*>(opaque)->Seek(offset, whence);
  }
};

// A byte range of a file or of the caller's memory. Files are read through
// our own descriptor rather than FFmpeg's protocols, so that a path can never
// be taken for an address or a protocol name.
class WindowInput : public Input {
 public:
  ~WindowInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  static std::unique_ptr<WindowInput> ForFile(const Source& source, std::string* error) {
    auto input = std::make_unique<WindowInput>();
    input->fd_ = ::open(source.location.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->fd_ < 0) {
      *error = "cannot open the file";
      return nullptr;
    }
    struct stat info {};
    // Only regular files: a FIFO or a device could block or never end.
    if (::fstat(input->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      *error = "not a regular file";
      return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (source.offset >= size) {
      *error = "the offset is beyond the end of the file";
      return nullptr;
    }
    input->begin_ = source.offset;
    const std::uint64_t available = size - source.offset;
    input->size_ = source.length == 0 ? available : std::min(source.length, available);
    return input;
  }

  static std::unique_ptr<WindowInput> ForMemory(const Source& source, std::string* error) {
    if (source.bytes == nullptr || source.offset >= source.length) {
      *error = "no bytes after the offset";
      return nullptr;
    }
    auto input = std::make_unique<WindowInput>();
    input->memory_ = source.bytes;
    input->begin_ = source.offset;
    input->size_ = source.length - source.offset;
    return input;
  }

  int Read(std::uint8_t* buffer, int size) override {
    const std::uint64_t left = size_ - position_;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    if (count == 0) return AVERROR_EOF;
    if (memory_ != nullptr) {
      std::memcpy(buffer, memory_ + begin_ + position_, count);
      position_ += count;
      return static_cast<int>(count);
    }
    ssize_t got;
    do {
      got = ::pread(fd_, buffer, count, static_cast<off_t>(begin_ + position_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;  // the file shrank under us
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<int>(got);
  }

  std::int64_t Seek(std::int64_t offset, int whence) override {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(size_);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
      base = static_cast<std::int64_t>(position_);
    else if (whence == SEEK_END)
      base = static_cast<std::int64_t>(size_);
    else if (whence != SEEK_SET)
      return AVERROR(EINVAL);
    const std::int64_t target = base + offset;
    if (target < 0 || static_cast<std::uint64_t>(target) > size_) return AVERROR(EINVAL);
    position_ = static_cast<std::uint64_t>(target);
    return target;
  }

 private:
  int fd_ = -1;
  const std::uint8_t* memory_ = nullptr;
  std::uint64_t begin_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// An http(s) resource from a byte offset on, showing each downloaded block
// to the caller's callback.
class UrlInput : public Input {
 public:
  ~UrlInput() override { ff.avio_closep(&inner_); }

  static std::unique_ptr<UrlInput> Open(const Source& source, Interrupt* interrupt,
                                        std::string* error) {
    const std::string& url = source.location;
    if (strncasecmp(url.c_str(), "http://", 7) != 0 &&
        strncasecmp(url.c_str(), "https://", 8) != 0) {
      *error = "only http and https addresses are played";
      return nullptr;
    }
    AVDictionary* options = nullptr;
    // No other protocol may be reached through an address (no file:, no
    // pipes), and https certificates are checked.
    ff.av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
    ff.av_dict_set(&options, "rw_timeout", kNetworkTimeoutUs, 0);
    ff.av_dict_set(&options, "tls_verify", "1", 0);
    ff.av_dict_set_int(&options, "offset", static_cast<std::int64_t>(source.offset), 0);
    AVIOInterruptCB callback{&Interrupt::Callback, interrupt};
    auto input = std::make_unique<UrlInput>();
    const int result =
        ff.avio_open2(&input->inner_, url.c_str(), AVIO_FLAG_READ, &callback, &options);
    ff.av_dict_free(&options);
    if (result < 0) {
      *error = "cannot reach the address";
      return nullptr;
    }
    input->offset_ = static_cast<std::int64_t>(source.offset);
    input->callback_ = source.callback;
    input->user_ = source.user;
    return input;
  }

  int Read(std::uint8_t* buffer, int size) override {
    const int got = ff.avio_read_partial(inner_, buffer, size);
    if (got > 0) {
      if (callback_) callback_(buffer, static_cast<std::uint32_t>(got), user_);
      return got;
    }
    if (callback_ && !ended_) callback_(nullptr, 0, user_);
    ended_ = true;
    return got == 0 ? AVERROR_EOF : got;
  }

  std::int64_t Seek(std::int64_t offset, int whence) override {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
      const std::int64_t size = ff.avio_size(inner_);
      return size < 0 ? size : std::max<std::int64_t>(0, size - offset_);
    }
    std::int64_t result;
    if (whence == SEEK_SET)
      result = ff.avio_seek(inner_, offset + offset_, SEEK_SET);
    else if (whence == SEEK_CUR)
      result = ff.avio_seek(inner_, offset, SEEK_CUR);
    else
      return AVERROR(EINVAL);
    if (result >= 0) ended_ = false;
    return result < 0 ? result : result - offset_;
  }

  int seekable() const override { return inner_->seekable; }

 private:
  AVIOContext* inner_ = nullptr;
  std::int64_t offset_ = 0;
  BassDownloadCallback* callback_ = nullptr;
  void* user_ = nullptr;
  bool ended_ = false;
};

}  // namespace

struct Decoder::Impl {
  Interrupt interrupt;
  std::unique_ptr<Input> input;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  int streamIndex = -1;
  AVRational timeBase{1, 1};
  std::int64_t startPts = 0;
  int sourceRate = 0;
  int deviceRate = 0;

  // What the resampler was set up for; a change mid-stream sets it up again.
  AVChannelLayout resamplerLayout{};
  int resamplerFormat = -1;
  int resamplerRate = 0;

  std::int64_t nextFrame = 0;    // source frame of the next decoded sample
  std::int64_t seekTarget = -1;  // after a seek: samples before it are dropped
  bool draining = false;         // the decoder was told that no packet follows
  bool resamplerFlushed = false;
  int badPackets = 0;
  std::deque<Chunk> pending;  // decoded while opening, not yet handed out

  ~Impl() {
    ff.avcodec_free_context(&codec);
    ff.avformat_close_input(&format);  // custom I/O: leaves `io` to us
    if (io) ff.av_freep(&io->buffer);
    ff.avio_context_free(&io);
    input.reset();
    ff.swr_free(&resampler);
    ff.av_channel_layout_uninit(&resamplerLayout);
    ff.av_packet_free(&packet);
    ff.av_frame_free(&frame);
  }

  bool SetUpResampler(const AVFrame* in) {
    if (resampler && in->format == resamplerFormat && in->sample_rate == resamplerRate &&
        ff.av_channel_layout_compare(&in->ch_layout, &resamplerLayout) == 0) {
      return true;
    }
    // A stream may change its layout midway; the new one is checked as the
    // first was.
    if (!PlayableLayout(in->sample_rate, in->ch_layout.nb_channels)) return false;
    ff.swr_free(&resampler);
    ff.av_channel_layout_uninit(&resamplerLayout);
    AVChannelLayout layout{};
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        !ff.av_channel_layout_check(&in->ch_layout)) {
      ff.av_channel_layout_default(&layout, in->ch_layout.nb_channels);
    } else if (ff.av_channel_layout_copy(&layout, &in->ch_layout) < 0) {
      return false;
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int result = ff.swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, deviceRate, &layout,
                                        static_cast<AVSampleFormat>(in->format), in->sample_rate, 0,
                                        nullptr);
    if (result >= 0 && layout.nb_channels == 1) {
      // A mono source plays at full level on both sides, not 3 dB down.
      const double both[2] = {1.0, 1.0};
      result = ff.swr_set_matrix(resampler, both, 1);
    }
    if (result >= 0) result = ff.swr_init(resampler);
    ff.av_channel_layout_uninit(&layout);
    if (result < 0) {
      ff.swr_free(&resampler);
      return false;
    }
    ff.av_channel_layout_copy(&resamplerLayout, &in->ch_layout);
    resamplerFormat = in->format;
    resamplerRate = in->sample_rate;
    return true;
  }

  // Converts the decoded frame into `chunk`; false when it gives no output.
  bool Convert(Chunk* chunk) {
    const int count = frame->nb_samples;
    if (count <= 0 || !SetUpResampler(frame)) return false;
    std::int64_t start = nextFrame;
    int skip = 0;
    if (seekTarget >= 0) {
      // Seeking lands on a packet boundary at or before the target: find
      // where this frame begins and drop what comes before the target.
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        start = ff.av_rescale_q(frame->best_effort_timestamp - startPts, timeBase,
                                AVRational{1, sourceRate});
      }
      if (start + count <= seekTarget) {
        nextFrame = start + count;
        return false;
      }
      if (start < seekTarget) {
        skip = static_cast<int>(seekTarget - start);
        start = seekTarget;
      }
      seekTarget = -1;
    }
    const int used = count - skip;
    const bool planar = ff.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    const int channels = frame->ch_layout.nb_channels;
    const int bytesPerSample =
        ff.av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const int planes = planar ? channels : 1;
    std::vector<const std::uint8_t*> in(static_cast<std::size_t>(planes));
    for (int p = 0; p < planes; ++p) {
      in[static_cast<std::size_t>(p)] =
          frame->extended_data[p] +
          static_cast<std::ptrdiff_t>(skip) * bytesPerSample * (planar ? 1 : channels);
    }
    const int room = ff.swr_get_out_samples(resampler, used);
    if (room <= 0) return false;
    const std::size_t old = chunk->samples.size();
    chunk->samples.resize(old + static_cast<std::size_t>(room) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(chunk->samples.data() + old);
    const int got = ff.swr_convert(resampler, &out, room, in.data(), used);
    chunk->samples.resize(old + static_cast<std::size_t>(std::max(got, 0)) * 2);
    nextFrame = start + used;
    if (got <= 0) return false;
    chunk->sourceStart = start;
    chunk->sourceFrames = used;
    return true;
  }

  bool FlushResampler(Chunk* chunk) {
    if (!resampler) return false;
    const int room = ff.swr_get_out_samples(resampler, 0);
    if (room <= 0) return false;
    chunk->samples.resize(static_cast<std::size_t>(room) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(chunk->samples.data());
    const int got = ff.swr_convert(resampler, &out, room, nullptr, 0);
    chunk->samples.resize(static_cast<std::size_t>(std::max(got, 0)) * 2);
    chunk->sourceStart = nextFrame;
    chunk->sourceFrames = 0;
    return got > 0;
  }

  // The next chunk with at least one device frame; false at the end.
  bool Produce(Chunk* chunk) {
    chunk->samples.clear();
    for (;;) {
      int result = ff.avcodec_receive_frame(codec, frame);
      if (result == 0) {
        const bool produced = Convert(chunk);
        ff.av_frame_unref(frame);
        if (produced) return true;
        continue;
      }
      if (result == AVERROR_EOF) {
        if (!resamplerFlushed) {
          resamplerFlushed = true;
          if (FlushResampler(chunk)) return true;
        }
        return false;
      }
      if (result != AVERROR(EAGAIN)) return false;
      if (draining) return false;
      result = ff.av_read_frame(format, packet);
      if (result < 0) {
        // End of the source, a read error, a truncated file or an abort:
        // whatever was read so far still plays out.
        draining = true;
        ff.avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index != streamIndex) {
        ff.av_packet_unref(packet);
        continue;
      }
      result = ff.avcodec_send_packet(codec, packet);
      ff.av_packet_unref(packet);
      if (result < 0 && result != AVERROR(EAGAIN)) {
        if (++badPackets > kMaxBadPackets) {
          draining = true;
          ff.avcodec_send_packet(codec, nullptr);
        }
      } else {
        badPackets = 0;
      }
    }
  }
};

// 16-bit PCM WAV at the device rate needs no decoding and no resampling:
// read directly, it plays without loading FFmpeg (some 150 libraries and
// more processor time than the whole playback of a short file).
struct Decoder::Pcm {
  std::unique_ptr<WindowInput> input;
  std::uint64_t dataStart = 0;  // in the input window
  std::int64_t frames = 0;      // whole frames in the data chunk
  int channels = 0;
  std::int64_t next = 0;  // frame read next

  static constexpr std::int64_t kChunkFrames = 16384;

  bool Produce(Chunk* chunk) {
    chunk->samples.clear();
    const std::int64_t count = std::min(kChunkFrames, frames - next);
    if (count <= 0) return false;
    const auto bytes = static_cast<std::size_t>(count * channels * 2);
    // Stereo is read straight into the chunk (little-endian 16-bit is the
    // device's format here); mono is spread over both sides afterwards.
    chunk->samples.resize(static_cast<std::size_t>(count) * 2);
    auto* raw = reinterpret_cast<std::uint8_t*>(chunk->samples.data());
    if (input->Seek(static_cast<std::int64_t>(dataStart) + next * channels * 2, SEEK_SET) < 0)
      return false;
    std::size_t got = 0;
    while (got < bytes) {
      const int n = input->Read(raw + got, static_cast<int>(bytes - got));
      if (n <= 0) break;  // the file ended early (it shrank): what was read plays
      got += static_cast<std::size_t>(n);
    }
    const std::int64_t whole = static_cast<std::int64_t>(got) / (channels * 2);
    if (whole == 0) return false;
    chunk->samples.resize(static_cast<std::size_t>(whole) * 2);
    if (channels == 1) {
      for (std::int64_t i = whole - 1; i >= 0; --i) {  // from the end: in place
        const std::int16_t sample = chunk->samples[static_cast<std::size_t>(i)];
        chunk->samples[static_cast<std::size_t>(2 * i)] = sample;
        chunk->samples[static_cast<std::size_t>(2 * i + 1)] = sample;
      }
    }
    chunk->sourceStart = next;
    chunk->sourceFrames = whole;
    next += whole;
    if (whole < count) frames = next;  // nothing beyond what could be read
    return true;
  }
};

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes at `offset`; false when they are not there.
bool ReadAt(WindowInput& input, std::int64_t offset, std::uint8_t* out, int size) {
  if (input.Seek(offset, SEEK_SET) < 0) return false;
  int got = 0;
  while (got < size) {
    const int n = input.Read(out + got, size - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::Decoder(std::unique_ptr<Pcm> pcm) : pcm_(std::move(pcm)) {}
Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::OpenPcm(const Source& source, int deviceRate) {
  if (source.kind == Source::Kind::Url) return nullptr;
  std::string ignored;
  std::unique_ptr<WindowInput> input = source.kind == Source::Kind::File
                                           ? WindowInput::ForFile(source, &ignored)
                                           : WindowInput::ForMemory(source, &ignored);
  if (!input) return nullptr;
  const std::int64_t size = input->Seek(0, AVSEEK_SIZE);
  std::uint8_t header[12];
  if (!ReadAt(*input, 0, header, 12) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return nullptr;
  }
  int channels = 0;
  bool formatSeen = false;
  std::int64_t at = 12;
  // Chunks in order: "fmt " must come before "data", as every writer puts it.
  while (at + 8 <= size) {
    std::uint8_t chunk[8];
    if (!ReadAt(*input, at, chunk, 8)) return nullptr;
    const std::uint32_t length = Le32(chunk + 4);
    const std::int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::uint8_t fmt[16];
      if (length < 16 || !ReadAt(*input, body, fmt, 16)) return nullptr;
      channels = Le16(fmt + 2);
      // Plain PCM only; anything else (extensible, float, 8 or 24 bits,
      // another rate) is FFmpeg's.
      if (Le16(fmt) != 1 || (channels != 1 && channels != 2) ||
          Le32(fmt + 4) != static_cast<std::uint32_t>(deviceRate) || Le16(fmt + 14) != 16 ||
          Le16(fmt + 12) != channels * 2) {
        return nullptr;
      }
      formatSeen = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!formatSeen) return nullptr;
      auto pcm = std::make_unique<Pcm>();
      pcm->channels = channels;
      pcm->dataStart = static_cast<std::uint64_t>(body);
      // A length beyond the end (a file cut short, or one still being
      // written with a placeholder) plays what is there.
      const std::int64_t present = std::min<std::int64_t>(length, size - body);
      pcm->frames = present / (channels * 2);
      if (pcm->frames <= 0) return nullptr;
      pcm->input = std::move(input);
      return std::unique_ptr<Decoder>(new Decoder(std::move(pcm)));
    }
    at = body + length + (length & 1);  // chunks are padded to even lengths
  }
  return nullptr;
}

std::unique_ptr<Decoder> Decoder::Open(const Source& source, int deviceRate,
                                       const std::atomic<bool>* abort, std::string* error) {
  if (auto pcm = OpenPcm(source, deviceRate)) {
    pcm->sourceRate_ = deviceRate;
    pcm->sourceChannels_ = pcm->pcm_->channels;
    pcm->totalFrames_ = pcm->pcm_->frames;
    return pcm;
  }
  if (!LoadFFmpeg()) {
    *error = "the FFmpeg libraries cannot be loaded";
    return nullptr;
  }
  if (source.kind == Source::Kind::Url) {
    static std::once_flag network;
    std::call_once(network, [] { ff.avformat_network_init(); });
  }
  auto impl = std::make_unique<Impl>();
  impl->deviceRate = deviceRate;
  impl->interrupt.abort = abort;
  impl->interrupt.deadlineOn = true;
  impl->interrupt.deadline = Clock::now() + kOpenDeadline;

  switch (source.kind) {
    case Source::Kind::File:
      impl->input = WindowInput::ForFile(source, error);
      break;
    case Source::Kind::Memory:
      impl->input = WindowInput::ForMemory(source, error);
      break;
    case Source::Kind::Url:
      impl->input = UrlInput::Open(source, &impl->interrupt, error);
      break;
  }
  if (!impl->input) return nullptr;

  auto* buffer = static_cast<std::uint8_t*>(ff.av_malloc(kIoBufferSize));
  if (!buffer) {
    *error = "out of memory";
    return nullptr;
  }
  impl->io = ff.avio_alloc_context(buffer, kIoBufferSize, 0, impl->input.get(), &Input::ReadThunk,
                                   nullptr, &Input::SeekThunk);
  if (!impl->io) {
    ff.av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  impl->io->seekable = impl->input->seekable();

  impl->format = ff.avformat_alloc_context();
  if (!impl->format) {
    *error = "out of memory";
    return nullptr;
  }
  impl->format->pb = impl->io;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  impl->format->interrupt_callback = AVIOInterruptCB{&Interrupt::Callback, &impl->interrupt};
  AVDictionary* options = nullptr;
  // Playlists and similar containers would open further sources by name;
  // a stream reads its one source and nothing else.
  ff.av_dict_set(&options, "protocol_whitelist", "none", 0);
  // The name only helps probing by extension; nothing is opened by it.
  const char* name = source.kind == Source::Kind::Memory ? "" : source.location.c_str();
  int result = ff.avformat_open_input(&impl->format, name, nullptr, &options);
  ff.av_dict_free(&options);
  if (result < 0) {  // the context is freed already
    *error = "not a readable audio container";
    return nullptr;
  }
  if (ff.avformat_find_stream_info(impl->format, nullptr) < 0) {
    *error = "cannot read the stream information";
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  impl->streamIndex = ff.av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (impl->streamIndex < 0 || !codec) {
    *error = "no audio to decode";
    return nullptr;
  }
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    if (static_cast<int>(i) != impl->streamIndex) impl->format->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* stream = impl->format->streams[impl->streamIndex];
  // Refused before the decoder or the resampler allocates for it (a rate
  // still unknown here is checked once the decoder is open).
  if (stream->codecpar->sample_rate > kMaxSourceRate ||
      stream->codecpar->ch_layout.nb_channels > kMaxSourceChannels) {
    *error = "the sample rate or the channel count is beyond what any device plays";
    return nullptr;
  }
  impl->codec = ff.avcodec_alloc_context3(codec);
  if (!impl->codec || ff.avcodec_parameters_to_context(impl->codec, stream->codecpar) < 0) {
    *error = "cannot set up the decoder";
    return nullptr;
  }
  impl->codec->pkt_timebase = stream->time_base;
  if (ff.avcodec_open2(impl->codec, codec, nullptr) < 0) {
    *error = "cannot open the decoder";
    return nullptr;
  }
  impl->packet = ff.av_packet_alloc();
  impl->frame = ff.av_frame_alloc();
  if (!impl->packet || !impl->frame) {
    *error = "out of memory";
    return nullptr;
  }
  impl->sourceRate = impl->codec->sample_rate;
  const int channels = impl->codec->ch_layout.nb_channels;
  if (!PlayableLayout(impl->sourceRate, channels)) {
    *error = "the sample rate or the channel count is beyond what any device plays";
    return nullptr;
  }
  impl->timeBase = stream->time_base;
  impl->startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  std::int64_t total = -1;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    total = ff.av_rescale_q(stream->duration, stream->time_base, AVRational{1, impl->sourceRate});
  } else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0) {
    total =
        ff.av_rescale_q(impl->format->duration, AV_TIME_BASE_Q, AVRational{1, impl->sourceRate});
  }

  // Only audio that really decodes makes a stream.
  Chunk first;
  if (!impl->Produce(&first)) {
    *error = "no audio could be decoded";
    return nullptr;
  }
  impl->pending.push_back(std::move(first));
  impl->interrupt.deadlineOn = false;

  std::unique_ptr<Decoder> decoder(new Decoder(std::move(impl)));
  decoder->sourceRate_ = decoder->impl_->sourceRate;
  decoder->sourceChannels_ = channels;
  decoder->totalFrames_ = total;
  return decoder;
}

bool Decoder::Next(Chunk* chunk) {
  if (pcm_) return pcm_->Produce(chunk);
  if (!impl_->pending.empty()) {
    *chunk = std::move(impl_->pending.front());
    impl_->pending.pop_front();
    return true;
  }
  return impl_->Produce(chunk);
}

bool Decoder::Seek(std::int64_t frame) {
  if (pcm_) {
    if (frame < 0 || frame > pcm_->frames) return false;
    pcm_->next = frame;
    return true;
  }
  Impl& d = *impl_;
  if (!(d.io->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  const std::int64_t timestamp =
      ff.av_rescale_q(frame, AVRational{1, d.sourceRate}, d.timeBase) + d.startPts;
  if (ff.av_seek_frame(d.format, d.streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
    // Some containers cannot seek by time; the start is always byte 0.
    if (frame != 0 || ff.avformat_seek_file(d.format, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
  }
  ff.avcodec_flush_buffers(d.codec);
  ff.swr_free(&d.resampler);  // its delayed samples belong to the old place
  d.pending.clear();
  d.draining = false;
  d.resamplerFlushed = false;
  d.badPackets = 0;
  d.nextFrame = frame;
  d.seekTarget = frame;
  return true;
}

}  // namespace ombrix::audio
