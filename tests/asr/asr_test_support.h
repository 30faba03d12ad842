// Helpers of the speech-to-text tests: a deployment folder of the test's own,
// Debian's English test recording, waiting while the window thread runs, and
// finding the window's controls by their names.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "asr/asr_window.h"
#include "base/folders.h"
#include "find_child.h"
#include "sound/process_objects.h"
#include "test_files.h"
#include "window_suite.h"

namespace ombrix::testkit {

// "go forward ten meters": 16 kHz mono 16-bit, no header.
inline std::string GoForwardRaw() { return ReadFile(OMBRIX_GOFORWARD_RAW); }

// A WAV file of any layout, written the way other programs write them.
struct WavShape {
  int tag = 1;  // 1 PCM, 3 float, anything else: compressed
  int channels = 1;
  int rate = 16000;
  int bits = 16;
  bool extensible = false;  // the 40-byte format chunk, the tag in its sub-format
  bool listChunk = false;   // an odd-sized LIST chunk between "fmt " and "data"
};

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `frames` holds one value in [-1, 1] per channel and frame, interleaved.
inline std::string MakeWav(const WavShape& shape, const std::vector<double>& frames) {
  std::string data;
  for (double x : frames) {
    x = std::max(-1.0, std::min(1.0, x));
    if (shape.tag == 3 && shape.bits == 32) {
      const float f = static_cast<float>(x);
      data.append(reinterpret_cast<const char*>(&f), 4);
    } else if (shape.tag == 3 && shape.bits == 64) {
      data.append(reinterpret_cast<const char*>(&x), 8);
    } else if (shape.bits == 8) {
      data += static_cast<char>(static_cast<int>(std::lround(x * 127)) + 128);
    } else {
      const double full = std::ldexp(1.0, shape.bits - 1) - 1;
      PutLe(data, static_cast<std::uint64_t>(std::llround(x * full)), shape.bits / 8);
    }
  }
  const int blockAlign = shape.channels * shape.bits / 8;
  std::string fmt;
  PutLe(fmt, shape.extensible ? 0xFFFE : shape.tag, 2);
  PutLe(fmt, shape.channels, 2);
  PutLe(fmt, shape.rate, 4);
  PutLe(fmt, static_cast<std::uint64_t>(shape.rate) * blockAlign, 4);
  PutLe(fmt, blockAlign, 2);
  PutLe(fmt, shape.bits, 2);
  if (shape.extensible) {
    PutLe(fmt, 22, 2);
    PutLe(fmt, shape.bits, 2);
    PutLe(fmt, shape.channels == 2 ? 3 : 4, 4);  // front left and right, or centre
    PutLe(fmt, shape.tag, 2);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVEfmt ";
  PutLe(body, fmt.size(), 4);
  body += fmt;
  if (shape.listChunk) {
    body += "LIST";
    PutLe(body, 5, 4);
    body += std::string("INFO\x01\x00", 6);  // five bytes and the pad byte
  }
  body += "data";
  PutLe(body, data.size(), 4);
  body += data;
  std::string wav = "RIFF";
  PutLe(wav, body.size(), 4);
  return wav + body;
}

// The samples of a 16 kHz 16-bit mono recording as values in [-1, 1], at
// another rate (linear interpolation: enough for speech) and on 1 or 2
// channels (the second a little softer than the first).
inline std::vector<double> Resampled(const std::string& raw16k, int rate, int channels) {
  const std::size_t count = raw16k.size() / 2;
  std::vector<double> in(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s;
    std::memcpy(&s, raw16k.data() + 2 * i, 2);
    in[i] = s / 32768.0;
  }
  const auto frames = static_cast<std::size_t>(static_cast<double>(count) * rate / 16000);
  std::vector<double> out;
  out.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double at = static_cast<double>(f) * 16000 / rate;
    const auto i = static_cast<std::size_t>(at);
    const double next = i + 1 < count ? in[i + 1] : in[i];
    const double x = in[i] + (next - in[i]) * (at - static_cast<double>(i));
    out.push_back(x);
    if (channels == 2) out.push_back(x * 0.8);
  }
  return out;
}

// A capture file as the microphone capture leaves it: the samples, with
// their byte count over the first four bytes.
inline std::string AsCaptureFile(std::string samples) {
  const auto n = static_cast<std::uint32_t>(samples.size());
  for (int i = 0; i < 4 && i < static_cast<int>(samples.size()); ++i)
    samples[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return samples;
}

// Lets the window thread run until `done` holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(20);
  }
  return true;
}

inline QString LabelText(QWidget* window, const char* name) {
  return Find<QLabel>(window, name)->text();
}

// A deployment folder of the test's own (this build's engines are written
// there) and no model for Chinese, whatever the machine has.
class AsrEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Under the test's own TMPDIR when it has one.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ombrix-asr-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    folder_ = pattern;
    setenv("TMPDIR", folder_.c_str(), 1);
    for (const char* setting : {"AsrModel_zh_cn", "AsrModel_zh_tw", "AsrModel_en_us",
                                "AsrModel_cantonese", "AsrModel_lmz"})
      unsetenv(setting);  // English keeps Debian's model; the others have none
    std::filesystem::create_directories(RunDirectory());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::remove_all(RunDirectory(), ec);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// The speech window's test suites: the run's shared objects and a hidden
// launcher for the whole suite; after each test the window is closed and any
// recognition it started has finished.
class AsrWindowFixture : public WindowSuite {
 protected:
  static void TearDownTestSuite() {
    FinishAsrRecognition();
    WindowSuite::TearDownTestSuite();
  }
  void TearDown() override {
    if (window_) window_->close();
    FinishAsrRecognition();
    QTest::qWait(50);
    delete window_;  // (null after the close went through)
  }

  QPointer<AsrWindow> window_;
};

}  // namespace ombrix::testkit
