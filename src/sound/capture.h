// Microphone capture: records the default recording device (through SDL2:
// PulseAudio or ALSA) into a file of raw PCM samples, one capture at a time
// for the whole process. Used by the speech-to-text window (1 channel,
// 16 bits, 16000 Hz into CachePath("上传/1")) and the recorder window (the
// format the user picked, into CachePath("录音/1")).
//
// The capture file holds the samples exactly as recorded (little-endian,
// channels interleaved, 8-bit samples unsigned), with no header; when the
// capture ends, its first four bytes are overwritten with the number of
// sample bytes in the file, as a 32-bit little-endian unsigned integer. The
// file is therefore not a WAV file, and its first four bytes are the count.
//
// StartCapture and StopCapture may be called from any thread (they are
// serialised); the samples arrive on SDL's audio thread and reach the file
// through a writing thread of the module, in 64 KiB blocks, in order.
#pragma once

#include <cstdint>
#include <string>

#include "sound/capture_file.h"

namespace ombrix {

// StartCapture's status.
inline constexpr int kCaptureStarted = 0;   // "成功录音": capture is running
inline constexpr int kCaptureNoDevice = 1;  // "无录音设备": nothing was done, no file touched
inline constexpr int kCaptureCapsFailed = 2;  // reading the device's capabilities failed
                                              // (SDL has no such step: never given here)
inline constexpr int kCaptureOpenFailed =
    3;  // the device refused the format: CaptureErrorText(code)
inline constexpr int kCaptureNotStarted =
    -1;  // "未知错误，请联系作者修改": the capture could not run

// Codes that CaptureErrorText knows.
inline constexpr int kCaptureErrorNone = 0;
inline constexpr int kCaptureErrorUnspecified = 1;  // the device would not open
inline constexpr int kCaptureErrorBadNumber = 9;    // a code out of range
inline constexpr int kCaptureErrorBadFormat = 32;   // channels, sample size or rate not supported

// The sample format of the capture that runs or ran last ("every field zero"
// before the first start).
struct CaptureFormat {
  std::uint32_t formatTag = 0;  // 1: PCM
  std::uint32_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t averageBytesPerSecond = 0;  // channels * rate * bits / 8, truncated
  std::uint32_t blockAlign = 0;             // channels * bits / 8, truncated
  std::uint32_t bitsPerSample = 0;
};

// The block the device is filling ("every field zero" before the first start).
struct CaptureHeader {
  std::uint32_t bufferLength = 0;   // 65536 once a capture started
  std::uint32_t bytesRecorded = 0;  // bytes in the block so far
  std::uint32_t loops = 0;          // 1 once a capture started
  int currentBuffer = 0;            // 1, 2, 1, ... while capturing; -1 after the stop
};

// Starts recording the default input into `pathUtf8` (the file there is
// deleted and created anew). channels 1 or 2, bitsPerSample 8 or 16,
// samplesPerSecond 1000 to 192000. A capture that is still running is
// stopped first (its file completed). Fills `deviceName` (GBK, statuses 0, 3
// and -1) and `message` (GBK) when given.
//
// The default input is the sound server's default source, whatever its
// kind: a PulseAudio monitor ("what the speakers play") is as good a choice
// as a microphone. "No recording device" means there is no source at all,
// or no audio driver starts.
//
// The file takes at most `maxSampleBytes` (rounded down to whole sample
// frames, and never more than its 32-bit count can say); once it holds that
// much, later samples are left out and CaptureFull() turns true.
int StartCapture(int channels, int bitsPerSample, int samplesPerSecond, const std::string& pathUtf8,
                 std::string* deviceName = nullptr, std::string* message = nullptr,
                 std::uint64_t maxSampleBytes = kCaptureCountLimit);

// What a capture left when it ended.
struct CaptureResult {
  bool ran = false;               // a capture was running and has now ended
  std::uint64_t sampleBytes = 0;  // sample bytes in its file (the count)
  bool full = false;              // it reached its size limit
  std::string deviceName;         // GBK, as StartCapture gave it
};

// Ends the running capture. Returns once the samples recorded up to the call
// are in the file, the count is written and the file is closed, so the caller
// can read it at once. The device hands samples over half a second at a
// time, so this takes between half a second and a second (less when the
// device has stopped delivering). Does nothing (and touches no file) when no
// capture runs; the result then says it did not run.
//
// A capture that ran but has `sampleBytes` 0 got nothing from its device
// (a suspended or muted source, a monitor of an output that is off): tell
// the user with NothingRecordedText rather than go on with an empty file.
CaptureResult StopCapture();

// True while the running capture has reached its size limit.
bool CaptureFull();

// "没有录到声音…" with what to check (GBK), for a capture that got nothing.
std::string NothingRecordedText(const CaptureResult& result);

bool IsCapturing();

// The text for a code (GBK); "错误号超界" for a code it does not know.
std::string CaptureErrorText(int code);

// Copies of the process-wide capture records.
CaptureFormat captureFormat();
CaptureHeader captureHeader();

}  // namespace ombrix
