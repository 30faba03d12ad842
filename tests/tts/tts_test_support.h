// Helpers of the text-to-speech tests: a deployment folder of the test's
// own, WAV files read back field by field, and a recorder of what runs report.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_signal.h"
#include "base/folders.h"
#include "test_files.h"
#include "text/text.h"
#include "tts/tts_runner.h"

namespace ombrix::testkit {

// A WAV file as the speech service writes them: 16 kHz mono 16-bit PCM whose
// lengths agree with the file.
inline ::testing::AssertionResult IsSpeechWav(const WavFile& w) {
  if (!w.canonical) return ::testing::AssertionFailure() << "not a canonical WAV header";
  if (w.format != 1 || w.channels != 1 || w.rate != 16000 || w.bits != 16 || w.byteRate != 32000 ||
      w.blockAlign != 2)
    return ::testing::AssertionFailure()
           << "format " << w.format << ", " << w.channels << " channel(s), " << w.rate << " Hz, "
           << w.bits << " bits";
  if (w.dataSize != w.data.size() || w.riffSize != w.data.size() + 36)
    return ::testing::AssertionFailure() << "lengths " << w.riffSize << "/" << w.dataSize << " for "
                                         << w.data.size() << " bytes of data";
  return ::testing::AssertionSuccess();
}

// A deployment folder of the test's own (the engines built with this tree
// are written there) and an output device that writes what it plays into a
// file in real time.
class TtsEnvironment : public ::testing::Environment {
 public:
  explicit TtsEnvironment(const char* audioDriver = "disk") : driver_(audioDriver) {}
  void SetUp() override {
    char pattern[] = "/tmp/ombrix-tts-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("TMPDIR", folder_.c_str(), 1);
    if (driver_ == "disk") {
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("SDL_DISKAUDIOFILE", (folder_ + "/played.raw").c_str(), 1);
    }
    std::filesystem::create_directories(RunDirectory());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::remove_all(RunDirectory(), ec);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string driver_;
  std::string folder_;
};

// Records what a run reports, with the moment of each report.
class RecordingEvents : public TtsEvents {
 public:
  struct Entry {
    std::string what;  // "status:<utf8>", "saved", "not saved", "ended"
    std::chrono::steady_clock::time_point when;
  };
  void Status(int, const std::string& text) override { Add("status:" + GbkToUtf8(text)); }
  void SpeechSaved(int, bool saved) override { Add(saved ? "saved" : "not saved"); }
  void PlaybackEnded(int) override { Add("ended"); }

  std::vector<std::string> Whats() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.what);
    return out;
  }
  // When `what` was first reported; waits for it up to `timeout`.
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout,
               std::chrono::steady_clock::time_point* when = nullptr) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, timeout, [&] { return Find(what) != nullptr; });
    if (seen && when) *when = Find(what)->when;
    return seen;
  }

 private:
  void Add(std::string what) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back({std::move(what), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
  }
  const Entry* Find(const std::string& what) const {
    for (const Entry& e : entries_)
      if (e.what == what) return &e;
    return nullptr;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Sentences with their sentence files as they were while they played (the
// files are gone once the run ends).
class PlaybackLog {
 public:
  explicit PlaybackLog(std::string folder) : folder_(std::move(folder)) {}
  void operator()(int sentence) {
    const std::string file = ReadFile(folder_ + "/" + std::to_string(sentence));
    {
      std::lock_guard lock(mutex_);
      started_.push_back(sentence);
      files_.push_back(file);
      when_.push_back(std::chrono::steady_clock::now());
    }
    changed_.notify_all();
  }
  bool WaitForSentence(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (int s : started_)
        if (s == n) return true;
      return false;
    });
  }
  std::vector<int> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return when_;
  }

 private:
  std::string folder_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  std::vector<std::string> files_;
  std::vector<std::chrono::steady_clock::time_point> when_;
};

}  // namespace ombrix::testkit
