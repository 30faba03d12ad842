#include "sound/capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/sound_libraries.h"
#include "sound/capture_file.h"
#include "sound/sound_log.h"
#include "text/text.h"

namespace ombrix {

namespace {

using namespace std::chrono_literals;

bool SupportedFormat(int channels, int bits, int rate) {
  return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && rate >= 1000 &&
         rate <= 192000;
}

// Where the samples come from. An input hands every sample to the writer on
// a thread of its own; Finish returns once the samples recorded up to the
// call are in the writer and no more can come.
class CaptureInput {
 public:
  virtual ~CaptureInput() = default;
  virtual std::string DeviceName() const = 0;  // UTF-8
  // Opens the device in the format, without recording yet.
  virtual bool Open(int channels, int bits, int rate) = 0;
  // Starts recording into `writer`.
  virtual void Begin(CaptureFileWriter* writer) = 0;
  virtual void Finish() = 0;
};

// ------------------------------------------------------------ PulseAudio

// Straight to the sound server: it sends half a second at a time, and each
// delivery wakes one thread of ours, where SDL's device adds a thread and a
// copy of its own (BENCHMARKS.md, microphone capture). Longer fragments
// would cost less but make StopCapture wait longer for the last samples.
class PulseInput final : public CaptureInput {
 public:
  static constexpr std::chrono::milliseconds kFragment{500};

  // Null when no server answers (`*reachable` false) or when it has no
  // recording device (`*reachable` true).
  static std::unique_ptr<PulseInput> Connect(bool* reachable) {
    *reachable = false;
    const PulseLibrary* pa = Pulse();
    if (pa == nullptr) return nullptr;
    std::unique_ptr<PulseInput> input(new PulseInput(pa));
    if (!ConnectToServer(*pa, &input->loop_, &input->context_)) return nullptr;
    *reachable = true;
    if (!input->FindDefaultSource()) {
      qCDebug(soundLog) << "the sound server lists no recording device";
      return nullptr;
    }
    return input;
  }

  ~PulseInput() override {
    if (loop_ == nullptr) return;
    pa_->pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_->pa_stream_disconnect(stream_);
      pa_->pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_->pa_context_disconnect(context_);
      pa_->pa_context_unref(context_);
    }
    pa_->pa_threaded_mainloop_free(loop_);
  }

  std::string DeviceName() const override { return name_; }

  bool Open(int channels, int bits, int rate) override {
    pa_sample_spec format{};
    format.format = bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    format.rate = static_cast<std::uint32_t>(rate);
    format.channels = static_cast<std::uint8_t>(channels);
    bytesPerSecond_ = static_cast<std::uint64_t>(channels) * (bits / 8) * rate;
    const std::uint32_t frame = static_cast<std::uint32_t>(channels * (bits / 8));
    Locked lock(*this);
    stream_ = pa_->pa_stream_new(context_, "Ombrix recording", &format, nullptr);
    if (stream_ == nullptr) return Refused();
    pa_->pa_stream_set_read_callback(stream_, &OnReadable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    const auto perFragment = bytesPerSecond_ * kFragment.count() / 1000;
    attr.fragsize =
        std::max<std::uint32_t>(frame, static_cast<std::uint32_t>(perFragment) / frame * frame);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_->pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr,
                                      flags) < 0) {
      return Refused();
    }
    if (!WaitForStreamReady(*pa_, loop_, stream_)) return Refused();
    // From now on a stream that fails (the device went, the server ended)
    // just stops delivering; the log says why.
    pa_->pa_stream_set_state_callback(stream_, &OnStateChanged, this);
    return true;
  }

  void Begin(CaptureFileWriter* writer) override {
    Locked lock(*this);
    writer_ = writer;
    Wait(pa_->pa_stream_cork(stream_, 0, &SignalSuccess, this));
  }

  void Finish() override {
    // The server hands samples over a fragment at a time, and a sample
    // reaches us up to about a fragment after it was recorded: the second
    // delivery from now carries the samples up to this moment. A fresh
    // stream may not have been served yet; a device that has gone quiet is
    // not waited for.
    {
      std::unique_lock wait(receivedMutex_);
      const std::uint64_t seen = deliveries_;
      arrived_.wait_for(wait, 2 * kFragment + 500ms, [&] { return deliveries_ >= seen + 2; });
    }
    pa_->pa_threaded_mainloop_stop(loop_);  // no callback runs after this
  }

 private:
  class Locked {
   public:
    explicit Locked(PulseInput& in) : in_(in) { in_.pa_->pa_threaded_mainloop_lock(in_.loop_); }
    ~Locked() { in_.pa_->pa_threaded_mainloop_unlock(in_.loop_); }

   private:
    PulseInput& in_;
  };

  explicit PulseInput(const PulseLibrary* pa) : pa_(pa) {}

  static void SignalSuccess(pa_stream*, int, void* self) {
    static_cast<PulseInput*>(self)->Signal();
  }
  void Signal() { pa_->pa_threaded_mainloop_signal(loop_, 0); }

  // The server's reason, for the sound log; false, for Open to return.
  bool Refused() const {
    qCDebug(soundLog) << "the sound server refused the recording stream:"
                      << pa_->pa_strerror(pa_->pa_context_errno(context_));
    return false;
  }

  static void OnStateChanged(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    if (self->pa_->pa_stream_get_state(stream) != PA_STREAM_FAILED) return;
    qCDebug(soundLog) << "the recording stream failed:"
                      << self->pa_->pa_strerror(self->pa_->pa_context_errno(self->context_));
  }

  // Runs an operation to its end, with the loop locked.
  bool Wait(pa_operation* operation) { return FinishOperation(*pa_, loop_, operation); }

  struct Sources {
    PulseInput* self = nullptr;
    std::string defaultName;
    int sources = 0;
    std::string description;  // of the default source
    bool defaultListed = false;
  };

  // The server's default source records, whatever its kind: a monitor
  // ("what I hear") is the user's choice as much as a microphone is. Its
  // description names it.
  bool FindDefaultSource() {
    Locked lock(*this);
    Sources sources;
    sources.self = this;
    if (!Wait(pa_->pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* user) {
              auto* s = static_cast<Sources*>(user);
              if (info != nullptr && info->default_source_name != nullptr)
                s->defaultName = info->default_source_name;
              s->self->Signal();
            },
            &sources))) {
      return false;
    }
    if (!Wait(pa_->pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
              auto* s = static_cast<Sources*>(user);
              if (eol != 0 || info == nullptr) {
                s->self->Signal();
                return;
              }
              ++s->sources;
              if (s->defaultName == info->name) {
                s->defaultListed = true;
                s->description = info->description != nullptr ? info->description : info->name;
              }
            },
            &sources))) {
      return false;
    }
    if (sources.sources == 0) return false;
    // A default the list does not show (it went in between): the server
    // still picks its default when given none.
    source_ = sources.defaultListed ? sources.defaultName : std::string();
    name_ = sources.description;
    return true;
  }

  static void OnReadable(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseInput*>(user);
    const void* data = nullptr;
    std::size_t length = 0;
    std::uint64_t taken = 0;
    while (self->pa_->pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
      // A hole (nothing recorded there) is skipped, as a device that
      // dropped out gives nothing.
      if (data != nullptr) {
        self->writer_->Append(data, length);
        taken += length;
      }
      self->pa_->pa_stream_drop(stream);
    }
    if (taken == 0) return;
    {
      std::lock_guard lock(self->receivedMutex_);
      ++self->deliveries_;
    }
    self->arrived_.notify_all();
  }

  const PulseLibrary* pa_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string source_;
  std::string name_;
  CaptureFileWriter* writer_ = nullptr;
  std::uint64_t bytesPerSecond_ = 0;

  std::mutex receivedMutex_;
  std::condition_variable arrived_;
  std::uint64_t deliveries_ = 0;  // fragments handed to the writer
};

// ------------------------------------------------------------ SDL2

// Any other driver SDL has (ALSA where no server runs, or the one the user
// chose with SDL_AUDIODRIVER).
class SdlInput final : public CaptureInput {
 public:
  // Null when no driver starts or none lists a recording device.
  static std::unique_ptr<SdlInput> Start() {
    const SdlLibrary* sdl = Sdl();
    if (sdl == nullptr) return nullptr;
    if (!StartSdlAudio(*sdl)) {
      qCDebug(soundLog) << "SDL's audio did not start:" << sdl->SDL_GetError();
      return nullptr;
    }
    std::unique_ptr<SdlInput> input(new SdlInput(sdl));
    // -1 means the driver cannot list its devices: the default may still work.
    const int listed = sdl->SDL_GetNumAudioDevices(1);
    if (listed == 0) {
      qCDebug(soundLog) << "SDL lists no recording device";
      return nullptr;
    }
    input->name_ = input->DefaultDeviceName(listed);
    return input;
  }

  ~SdlInput() override {
    if (device_ != 0) sdl_->SDL_CloseAudioDevice(device_);
    sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  std::string DeviceName() const override { return name_; }

  bool Open(int channels, int bits, int rate) override {
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = static_cast<Uint16>(DeviceFrames(rate));
    wanted.callback = &OnSamples;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts whatever the device gives into
    // exactly the format the file is meant to hold.
    device_ = sdl_->SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
    if (device_ == 0) {
      qCDebug(soundLog) << "SDL did not open the recording device:" << sdl_->SDL_GetError();
      return false;
    }
    period_ = std::chrono::milliseconds(1000LL * obtained.samples / rate);
    return true;
  }

  void Begin(CaptureFileWriter* writer) override {
    writer_ = writer;
    sdl_->SDL_PauseAudioDevice(device_, 0);
  }

  void Finish() override {
    // The device hands samples over a period at a time, and a sample reaches
    // us up to about a period after it was recorded: the second delivery
    // from now carries the samples up to this moment. A device that has gone
    // quiet is not waited for.
    {
      std::unique_lock wait(mutex_);
      const std::uint64_t seen = count_;
      arrived_.wait_for(wait, 2 * period_ + 500ms, [&] { return count_ >= seen + 2; });
    }
    sdl_->SDL_CloseAudioDevice(device_);  // returns once the audio thread is gone
    device_ = 0;
  }

 private:
  explicit SdlInput(const SdlLibrary* sdl) : sdl_(sdl) {}

  // Frames per delivery: half a second. Each delivery costs about 0.2 ms of
  // CPU time whatever its size; longer ones make Finish wait longer.
  static int DeviceFrames(int rate) { return std::max(64, rate / 2 / 64 * 64); }

  static void SDLCALL OnSamples(void* user, Uint8* stream, int length) {
    auto* self = static_cast<SdlInput*>(user);
    if (length > 0) self->writer_->Append(stream, static_cast<std::size_t>(length));
    {
      std::lock_guard lock(self->mutex_);
      ++self->count_;
    }
    self->arrived_.notify_all();
  }

  // UTF-8, as SDL names it.
  std::string DefaultDeviceName(int listed) const {
    char* name = nullptr;
    SDL_AudioSpec format{};
    std::string result;
    if (sdl_->SDL_GetDefaultAudioInfo(&name, &format, 1) == 0 && name != nullptr) {
      result = name;
      sdl_->SDL_free(name);
    } else if (listed == 1) {
      const char* only = sdl_->SDL_GetAudioDeviceName(0, 1);
      if (only) result = only;
    }
    return result;
  }

  const SdlLibrary* sdl_;
  SDL_AudioDeviceID device_ = 0;
  std::string name_;
  CaptureFileWriter* writer_ = nullptr;
  std::chrono::milliseconds period_{50};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t count_ = 0;  // deliveries that are in the writer
};

// The sound server when one answers (and the user did not choose an SDL
// driver), otherwise SDL. Null: no recording device.
std::unique_ptr<CaptureInput> OpenInput() {
  if (!SdlDriverChosen()) {
    bool reachable = false;
    std::unique_ptr<CaptureInput> pulse = PulseInput::Connect(&reachable);
    if (pulse || reachable) return pulse;
  }
  return SdlInput::Start();
}

class Capture {
 public:
  ~Capture() {
    // A capture still running at exit: close the device before the file
    // writer goes, so no callback can reach a destroyed writer.
    std::lock_guard lock(control_);
    StopLocked();
  }

  int Start(int channels, int bits, int rate, const std::string& path, std::string* name,
            std::string* message, std::uint64_t maxBytes) {
    std::lock_guard lock(control_);
    StopLocked();
    // Texts are made only for callers that take them: the first GBK
    // conversion in a process costs more than a minute of recording.
    auto report = [&](int status, auto makeMessage, auto makeDevice) {
      if (message) *message = makeMessage();
      if (name && (status == kCaptureStarted || status == kCaptureOpenFailed ||
                   status == kCaptureNotStarted)) {
        *name = makeDevice();
      }
      return status;
    };
    const auto noDevice = [] { return std::string(); };
    const auto text = [](const char* utf8) { return [utf8] { return Gbk(utf8); }; };
    const auto error = [](int code) { return [code] { return CaptureErrorText(code); }; };

    std::unique_ptr<CaptureInput> input = OpenInput();
    if (!input) return report(kCaptureNoDevice, text("无录音设备"), noDevice);
    const std::string deviceUtf8 = input->DeviceName();
    const auto device = [&deviceUtf8] { return Utf8ToGbk(deviceUtf8); };

    {
      std::lock_guard records(records_);
      format_.formatTag = 1;
      format_.channels = static_cast<std::uint32_t>(channels);
      format_.samplesPerSecond = static_cast<std::uint32_t>(rate);
      format_.averageBytesPerSecond =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(channels) * rate * bits / 8);
      format_.blockAlign = static_cast<std::uint32_t>(channels * bits / 8);
      format_.bitsPerSample = static_cast<std::uint32_t>(bits);
    }
    if (!SupportedFormat(channels, bits, rate))
      return report(kCaptureOpenFailed, error(kCaptureErrorBadFormat), device);

    if (!input->Open(channels, bits, rate))
      return report(kCaptureOpenFailed, error(kCaptureErrorUnspecified), device);
    // Whole frames only, so that a capture cut at its limit ends on a frame.
    const std::uint64_t frame = static_cast<std::uint64_t>(channels * bits / 8);
    const std::uint64_t limit = std::min(maxBytes, kCaptureCountLimit) / frame * frame;
    std::string why;
    std::unique_ptr<CaptureFileWriter> writer = CaptureFileWriter::Create(path, &why, limit);
    if (!writer) {
      qCDebug(soundLog) << "the recording file could not be made:" << QString::fromStdString(why);
      // Without a file there is no capture: say so rather than report a start.
      return report(kCaptureNotStarted, text("未知错误，请联系作者修改"), device);
    }
    input->Begin(writer.get());
    {
      std::lock_guard records(records_);
      writer_ = std::move(writer);
      header_ = {static_cast<std::uint32_t>(kCaptureBlockBytes), 0, 1, 1};
    }
    input_ = std::move(input);
    deviceUtf8_ = deviceUtf8;
    capturing_ = true;
    return report(kCaptureStarted, text("成功录音"), device);
  }

  CaptureResult Stop() {
    std::lock_guard lock(control_);
    return StopLocked();
  }

  bool capturing() const { return capturing_; }

  bool full() const {
    std::lock_guard records(records_);
    return writer_ && writer_->Full();
  }

  CaptureFormat format() const {
    std::lock_guard records(records_);
    return format_;
  }

  CaptureHeader header() const {
    std::lock_guard records(records_);
    CaptureHeader header = header_;
    if (writer_) {
      const CaptureFileWriter::BlockState block = writer_->CurrentBlock();
      header.currentBuffer = block.number;
      header.bytesRecorded = block.filled;
    }
    return header;
  }

 private:
  CaptureResult StopLocked() {
    CaptureResult result;
    if (!input_) return result;
    capturing_ = false;
    input_->Finish();
    input_.reset();
    const CaptureFileWriter::BlockState last = writer_->CurrentBlock();
    result.ran = true;
    result.full = writer_->Full();
    result.sampleBytes = writer_->Finish();
    {
      std::lock_guard records(records_);
      writer_.reset();
      header_.currentBuffer = -1;
      header_.bytesRecorded = last.filled;
    }
    result.deviceName = Utf8ToGbk(deviceUtf8_);
    return result;
  }

  std::mutex control_;  // one Start or Stop at a time
  std::unique_ptr<CaptureInput> input_;
  std::atomic<bool> capturing_{false};
  std::string deviceUtf8_;  // of the running or last capture

  mutable std::mutex records_;  // the records and the writer, read from any thread
  CaptureFormat format_;
  CaptureHeader header_;
  std::unique_ptr<CaptureFileWriter> writer_;
};

Capture& TheCapture() {
  static Capture capture;
  return capture;
}

}  // namespace

int StartCapture(int channels, int bitsPerSample, int samplesPerSecond, const std::string& pathUtf8,
                 std::string* deviceName, std::string* message, std::uint64_t maxSampleBytes) {
  return TheCapture().Start(channels, bitsPerSample, samplesPerSecond, pathUtf8, deviceName,
                            message, maxSampleBytes);
}

CaptureResult StopCapture() { return TheCapture().Stop(); }

bool IsCapturing() { return TheCapture().capturing(); }

bool CaptureFull() { return TheCapture().full(); }

std::string NothingRecordedText(const CaptureResult& result) {
  const std::string device =
      result.deviceName.empty() ? Gbk("录音设备") : Gbk("录音设备“") + result.deviceName + Gbk("”");
  return Gbk("没有录到声音：") + device +
         Gbk("没有送来任何声音。\n请检查麦克风是否接好、是否被静音或暂停；"
             "录制“正在播放的声音”时，请确认有声音在播放。也可以在系统的声音设置里换一个输入设备再"
             "试。");
}

std::string CaptureErrorText(int code) {
  switch (code) {
    case kCaptureErrorNone:
      return Gbk("没有错误");
    case kCaptureErrorUnspecified:
      return Gbk("录音设备无法打开");
    case kCaptureErrorBadFormat:
      return Gbk("录音设备不支持该声音格式");
    default:
      return Gbk("错误号超界");
  }
}

CaptureFormat captureFormat() { return TheCapture().format(); }
CaptureHeader captureHeader() { return TheCapture().header(); }

}  // namespace ombrix
