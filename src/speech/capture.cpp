#include "capture.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "capture_file.h"
#include "text.h"

namespace ombrix {

namespace {

using namespace std::chrono_literals;

// Hands each delivery of the device to the file and tells StopCapture how
// far the device has come. Lives until the device is closed.
struct Delivery {
  CaptureFileWriter* writer = nullptr;
  std::mutex mutex;
  std::condition_variable arrived;
  std::uint64_t count = 0;  // deliveries that are in the writer
};

void SDLCALL OnSamples(void* userdata, Uint8* stream, int length) {
  auto* delivery = static_cast<Delivery*>(userdata);
  if (length > 0) delivery->writer->Append(stream, static_cast<std::size_t>(length));
  {
    std::lock_guard lock(delivery->mutex);
    ++delivery->count;
  }
  delivery->arrived.notify_all();
}

// Frames per delivery: half a second. Each delivery costs about 0.2 ms of
// CPU time whatever its size, so much shorter ones cost more than the
// recording itself (BENCHMARKS.md); longer ones make StopCapture wait longer
// for the last of the samples.
int DeviceFrames(int rate) { return std::max(64, rate / 2 / 64 * 64); }

bool SupportedFormat(int channels, int bits, int rate) {
  return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && rate >= 1000 &&
         rate <= 192000;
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
            std::string* message) {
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

    // A library must not take over the program's SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Ombrix", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return report(kCaptureNoDevice, text("无录音设备"), noDevice);
    // -1 means the driver cannot list its devices: the default may still work.
    const int listed = SDL_GetNumAudioDevices(1);
    if (listed == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return report(kCaptureNoDevice, text("无录音设备"), noDevice);
    }
    const std::string deviceUtf8 = DefaultDeviceName(listed);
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
    if (!SupportedFormat(channels, bits, rate)) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return report(kCaptureOpenFailed, error(kCaptureErrorBadFormat), device);
    }

    auto delivery = std::make_unique<Delivery>();
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = static_cast<Uint16>(DeviceFrames(rate));
    wanted.callback = &OnSamples;
    wanted.userdata = delivery.get();
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts whatever the device gives into
    // exactly the format the file is meant to hold.
    const SDL_AudioDeviceID opened = SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
    if (opened == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return report(kCaptureOpenFailed, error(kCaptureErrorUnspecified), device);
    }

    std::unique_ptr<CaptureFileWriter> writer = CaptureFileWriter::Create(path);
    if (!writer) {
      // Without a file there is no capture: say so rather than report a start.
      SDL_CloseAudioDevice(opened);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return report(kCaptureNotStarted, text("未知错误，请联系作者修改"), device);
    }
    delivery->writer = writer.get();
    {
      std::lock_guard records(records_);
      writer_ = std::move(writer);
      header_ = {static_cast<std::uint32_t>(kCaptureBlockBytes), 0, 1, 1};
    }
    delivery_ = std::move(delivery);
    device_ = opened;
    period_ = std::chrono::milliseconds(1000LL * obtained.samples / rate);
    capturing_ = true;
    SDL_PauseAudioDevice(opened, 0);
    return report(kCaptureStarted, text("成功录音"), device);
  }

  void Stop() {
    std::lock_guard lock(control_);
    StopLocked();
  }

  bool capturing() const { return capturing_; }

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
  // UTF-8, as SDL names it.
  static std::string DefaultDeviceName(int listed) {
    char* name = nullptr;
    SDL_AudioSpec format{};
    std::string result;
    if (SDL_GetDefaultAudioInfo(&name, &format, 1) == 0 && name != nullptr) {
      result = name;
      SDL_free(name);
    } else if (listed == 1) {
      const char* only = SDL_GetAudioDeviceName(0, 1);
      if (only) result = only;
    }
    return result;
  }

  void StopLocked() {
    if (device_ == 0) return;
    capturing_ = false;
    // The device hands samples over a period at a time, and a sample reaches
    // us up to about a period after it was recorded: the second delivery
    // from now carries the samples up to this moment. A device that has gone
    // quiet is not waited for.
    {
      std::unique_lock wait(delivery_->mutex);
      const std::uint64_t seen = delivery_->count;
      delivery_->arrived.wait_for(wait, 2 * period_ + 500ms,
                                  [&] { return delivery_->count >= seen + 2; });
    }
    SDL_CloseAudioDevice(device_);  // returns once the audio thread is gone
    device_ = 0;
    const CaptureFileWriter::BlockState last = writer_->CurrentBlock();
    writer_->Finish();
    {
      std::lock_guard records(records_);
      writer_.reset();
      header_.currentBuffer = -1;
      header_.bytesRecorded = last.filled;
    }
    delivery_.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  std::mutex control_;  // one Start or Stop at a time
  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<Delivery> delivery_;
  std::chrono::milliseconds period_{50};
  std::atomic<bool> capturing_{false};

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
                 std::string* deviceName, std::string* message) {
  return TheCapture().Start(channels, bitsPerSample, samplesPerSecond, pathUtf8, deviceName,
                            message);
}

void StopCapture() { TheCapture().Stop(); }

bool IsCapturing() { return TheCapture().capturing(); }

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
