// "语音转文字": hold the talk button (or press the start hotkey), speak,
// release (or press the stop hotkey), and the recording is recognised into
// the result box; a short WAV file can be uploaded instead.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/tool_window.h"
#include "ui/window_request.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ombrix {

class PortalShortcuts;
struct UploadRead;

class AsrWindow : public ToolWindow {
  Q_OBJECT
 public:
  AsrWindow();
  ~AsrWindow() override;

  // What the start and stop hotkeys do. The button records the same way but
  // recognises on a worker; the stop hotkey recognises on the window thread.
  void StartSpeaking();
  enum class RecognitionThread { Worker, Window };
  void StopSpeaking(RecognitionThread where);

  // A recording that runs: closing the window stops it.
  ToolWork WorkInProgress() const override {
    return recording_ ? ToolWork{QStringLiteral("录音"), false} : ToolWork{};
  }

  // The message shown when a start comes while a recognition still runs.
  static QString BusyText();
  // The message shown for an uploaded file that is not a WAV file.
  static QString NotWavText();
  // The message shown when the chosen path is no regular file but a `kind`
  // ("命名管道（FIFO）", "设备文件", ...).
  static QString NotAFileText(const QString& kind);
  // An uploaded file is being read (on a worker) and not yet recognised.
  bool ReadingUpload() const { return uploadRead_.Running(); }
  // What the window says when a recognition brought back no text at all,
  // after a recording or (`file`) an uploaded file.
  static QString NothingHeardText(bool file);
  // The tip of 组合框1: what the sample rate choice does.
  static QString SampleRateNote();
  // What the window says once per run where the desktop keeps global keys
  // from programs and offers no shortcuts of its own (`refused`: it has them
  // but said no): the keys need X11, and a desktop shortcut can run
  // `command` instead.
  static QString HotkeysNeedX11Text(const QString& command, bool refused);

  // The message for a WAV file whose samples cannot be recognised (`problem`
  // is a WavProblem), naming what the file holds.
  static QString UnusableWavText(int problem, int formatTag, int channels, int bits, int rate);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void OnClosing() override;

 private:
  void BuildControls();
  void RegisterHotkeys();
  void UseDesktopShortcuts();
  void TellHotkeysNeedX11(bool refused);
  void ChooseKey(QLineEdit* field, int virtualKey, bool start);
  bool RegisterKey(int virtualKey, bool start);
  void UploadFile();
  void Uploaded(UploadRead&& read);
  void CopyResult();
  void ShowReadingHint();
  void Refuse();
  void ShowSizes(qint64 kb, qint64 seconds);
  // `fromFile`: the audio is an uploaded file rather than a recording.
  void Recognise(std::string audio, RecognitionThread where, bool fromFile);
  void AppendResult(const QString& piece);

  QPlainTextEdit* result_ = nullptr;  // 编辑框1
  QLabel* hint_ = nullptr;            // 提示标签
  QLabel* estimate_ = nullptr;        // 标签2
  QLabel* size_ = nullptr;            // 标签1
  QLineEdit* startKey_ = nullptr;     // 编辑框3
  QLineEdit* stopKey_ = nullptr;      // 编辑框4
  QPushButton* talk_ = nullptr;       // 按钮1
  QPushButton* upload_ = nullptr;     // 按钮2
  QCheckBox* clearEach_ = nullptr;    // 选择框1
  QPushButton* copy_ = nullptr;       // 按钮3
  QLineEdit* pieceKb_ = nullptr;      // 编辑框2
  QComboBox* rate_ = nullptr;         // 组合框1
  QComboBox* language_ = nullptr;     // 组合框2
  QComboBox* accent_ = nullptr;       // 组合框3
  QComboBox* punctuation_ = nullptr;  // 组合框4
  QLineEdit* encoding_ = nullptr;     // 编辑框5

  bool hotkeysDue_ = true;
  // On Wayland the desktop watches the keys (or nothing does): the key
  // fields only show what it chose.
  bool desktopKeys_ = false;
  QString desktopKeysText_;  // what a key pressed in those fields is told
  QPointer<PortalShortcuts> shortcuts_;
  bool recording_ = false;     // this window started the capture that runs
  bool pressRefused_ = false;  // the button's press was refused: ignore its release
  bool separateNext_ = false;  // the next text starts a new line (after an upload)
  WindowRequest uploadRead_;   // the reading of an uploaded file
};

// The launcher's factory for its "语音转文字" button.
QWidget* NewAsrWindow();

// Waits for a recognition worker that still runs (tests, between cases).
void FinishAsrRecognition();
// The exit's part: a running recognition stops uploading at once, and its
// worker is waited for before the speech services are destroyed.
void EndAsrRecognition();

}  // namespace ombrix
