// "录音机": records the default input in the format the user picks into
// CachePath("录音/1"), shows the elapsed time and a live waveform while it
// records, plays the recording and saves it as a WAV file.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder/input_monitor.h"
#include "recorder/recording.h"
#include "recorder/saved_file.h"
#include "sound/audio_player.h"
#include "sound/capture.h"
#include "ui/tool_window.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace ombrix {

// What the recorder keeps for the whole run: a recording made earlier can
// be played after the window is opened again.
struct RecorderState {
  bool recordingAvailable = false;  // a finished recording is in recordingWav
  bool recordingActive = false;     // a recording runs (the clock ticks)
  std::int64_t elapsedMs = 0;       // time of the current or last recording
  // The last recording as a WAV file. Shared with the streams that play it,
  // so that a new recording never pulls the bytes from under a playback.
  std::shared_ptr<const std::string> recordingWav = std::make_shared<const std::string>();
  RecordingFormat format;           // of the running or last recording
  StreamHandle playbackStream = 0;  // the newest playback
  // The most sample bytes a recording takes before it stops by itself: what
  // a WAV file can hold (tests lower it).
  std::uint64_t sizeLimit = kWavMaxDataBytes;
  // How a saved file's bytes reach the disk (tests put a failing one here).
  WriteFunction write = nullptr;
};
RecorderState& recorderState();

// A canvas: an image the window draws into and a widget that shows it.
class RecorderCanvas : public QWidget {
  Q_OBJECT
 public:
  RecorderCanvas(const QString& name, const QRect& geometry, QWidget* parent);
  QImage& image() { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class RecorderWindow : public ToolWindow {
  Q_OBJECT
 public:
  RecorderWindow();
  ~RecorderWindow() override;

  // The recording file, CachePath("录音/1").
  static std::string RecordingFile();
  // Clock period and playback polling period, in milliseconds.
  static constexpr int kClockMs = 100;
  static constexpr int kPlaybackPollMs = 200;

  // A recording that runs: closing the window stops it.
  ToolWork WorkInProgress() const override;

 protected:
  void OnClosing() override;

 private:
  void BuildControls();
  void StartRecording();
  void StopRecording();
  void ClockTick();
  void DrawRecordingWave();
  void PlayRecording();
  void StopPlayback();
  void PollPlayback();
  void SaveRecording();
  // Ends a running capture and takes its file as the recording.
  CaptureResult FinishCapture();
  void Notify(const QString& text);
  void FreeAllStreams();

  QLabel* elapsed_ = nullptr;          // 标签5
  QLabel* status_ = nullptr;           // 提示标签
  QPushButton* start_ = nullptr;       // 按钮1
  QPushButton* stop_ = nullptr;        // 按钮2
  QPushButton* play_ = nullptr;        // 按钮3
  QPushButton* stopPlay_ = nullptr;    // 按钮4
  QPushButton* save_ = nullptr;        // 按钮5
  QComboBox* channels_ = nullptr;      // 组合框1
  QComboBox* rates_ = nullptr;         // 组合框2
  QComboBox* bits_ = nullptr;          // 组合框3
  RecorderCanvas* visible_ = nullptr;  // 画板1
  RecorderCanvas* buffer_ = nullptr;   // 画板
  QTimer* clock_ = nullptr;            // the recording clock
  QTimer* playbackPoll_ = nullptr;

  InputMonitor monitor_;  // 录音音波1's samples
  struct Playback {
    StreamHandle stream = 0;
    std::shared_ptr<const std::string> bytes;  // alive while the stream is
  };
  std::vector<Playback> playbacks_;
};

// The launcher's factory for its "录音机" button.
QWidget* NewRecorderWindow();

}  // namespace ombrix
