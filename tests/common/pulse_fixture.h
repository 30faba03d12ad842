// A private PulseAudio server with one null sink, for tests that play or
// record sound without touching the machine's own audio. What is played
// into the sink can be recorded from its monitor, and the monitor also
// serves as a capture source for recording tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::testkit {

class PulseServer {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon in a fresh temporary folder and points this process at
  // it (PULSE_SERVER), so that SDL and libpulse clients opened afterwards use
  // it. The daemon dies with the test process even when the test crashes.
  bool Start(std::string* error = nullptr);
  // Stops the daemon, removes its folder and restores the environment.
  void Stop();

  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }  // "unix:/…/native"
  std::string sink() const { return "ombrix_null"; }
  std::string monitor() const { return sink() + ".monitor"; }

  // Output of `pactl <args...>` run against this server ("" on failure).
  std::string Pactl(const std::vector<std::string>& args) const;

  // Adds a source that is not a monitor, as a microphone is, described as
  // "TestMic" and carrying whatever is played into the sink, and makes it
  // the default source. False, with the reason in `error`, when it did not
  // come up.
  bool AddMicrophone(std::string* error = nullptr) const;

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
  bool hadServer_ = false;
  std::string savedServer_;
};

// Records a source of the server (the sink's monitor unless told otherwise)
// with parec, as interleaved 16-bit stereo at 44100 Hz.
class MonitorRecorder {
 public:
  MonitorRecorder() = default;
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Returns once the recording is under way (samples are arriving).
  bool Start(const PulseServer& server, const std::string& source = {});
  // Ends the recording and gives back everything recorded.
  std::vector<std::int16_t> Stop();

 private:
  std::size_t RecordedBytes() const;
  pid_t pid_ = -1;
  std::string folder_;
  std::string file_;
};

// Runs a program to its end with extra environment entries ("NAME=value").
// Gives its exit status (-1 when it could not run or was killed) and the CPU
// time (user + system) it used.
struct ChildRun {
  int status = -1;
  std::chrono::microseconds cpu{0};
  std::chrono::microseconds wall{0};
};
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);

// Removes a folder with everything in it; errors are ignored.
void RemoveTree(const std::string& folder);

}  // namespace ombrix::testkit
