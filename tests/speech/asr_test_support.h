// Helpers of the speech-to-text tests: a deployment folder of the test's own,
// Debian's English test recording, waiting while the window thread runs, and
// finding the window's controls by their names.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "folders.h"

namespace ombrix::testkit {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.good();
}

// "go forward ten meters": 16 kHz mono 16-bit, no header.
inline std::string GoForwardRaw() { return ReadAll(OMBRIX_GOFORWARD_RAW); }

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

template <class T = QWidget>
T* Find(QWidget* parent, const char* name) {
  return parent->findChild<T*>(QString::fromUtf8(name));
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

}  // namespace ombrix::testkit
