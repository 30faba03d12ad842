// "文本转语音": the user's text read aloud sentence by sentence while it is
// synthesised, and saved as one WAV file under the chosen name.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/tool_window.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QStatusBar;

namespace ombrix {

struct TtsJob;
struct TtsSettings;
class TtsWindowEvents;

class TtsWindow : public ToolWindow {
  Q_OBJECT
 public:
  TtsWindow();
  ~TtsWindow() override;

  // Items of 组合框1 (index = voice index of the speech service) and 组合框2, UTF-8.
  static const char* const kVoices[17];
  static const char* const kEncodings[6];
  // What the window says of voice `index` where it is picked (UTF-8 tip and
  // status text): the voices named after a region speak standard Mandarin
  // in a timbre of their own. Empty for the others.
  static QString VoiceNote(int index);

  // The voice, speed, volume and pitch the window shows (GBK texts).
  TtsSettings ChosenSettings() const;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void OnClosing() override;

 private:
  friend class TtsWindowEvents;

  void BuildControls();
  void Greet();
  void ApplySoundOption();
  void PlayOrSave();
  void Pause();
  void Stop();
  void FindSavedFile();
  // Reads the controls for a new run; false (after telling the user why)
  // when the text or the save name cannot be used.
  bool ReadJob(TtsJob& job);
  void SetRunning(bool running);
  void ShowStatus(const QString& text);
  void ShowVoiceNote(int index);

  QPlainTextEdit* text_ = nullptr;     // 编辑框1
  QLineEdit* saveName_ = nullptr;      // 编辑框2
  QCheckBox* soundOption_ = nullptr;   // 选择框2
  FlatButton* soundButton_ = nullptr;  // 超级按钮6
  FlatButton* play_ = nullptr;         // 超级按钮1
  FlatButton* pause_ = nullptr;        // 超级按钮2
  FlatButton* stop_ = nullptr;         // 超级按钮3
  FlatButton* findSaved_ = nullptr;    // 超级按钮4
  QGroupBox* settings_ = nullptr;      // 分组框1
  QComboBox* voices_ = nullptr;        // 组合框1
  QComboBox* encodings_ = nullptr;     // 组合框2
  QLineEdit* speed_ = nullptr;         // 编辑框_语速
  QLineEdit* pitch_ = nullptr;         // 编辑框_语调
  QSlider* volume_ = nullptr;          // 滑块条1
  QStatusBar* status_ = nullptr;       // 状态条1

  std::shared_ptr<TtsWindowEvents> events_;
  bool greetingDue_ = true;
  bool closing_ = false;
};

// The launcher's factory for its "文字转语音" button.
QWidget* NewTtsWindow();

// The voice settings other ways of speaking use (the selected text read
// aloud, the 朗读 of a translation): those of the text-to-speech window when
// it is open, else as it last showed them in this run, else the defaults.
TtsSettings ChosenTtsSettings();

}  // namespace ombrix
