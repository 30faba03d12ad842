// "音频转换": converts one MP3, WAV or WMA file into another format with one
// of the machine's audio codecs.
#pragma once

#include <QWidget>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "converter/audio_converter.h"
#include "ui/tool_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace ombrix {

// What the window remembers for the rest of the run (GBK texts).
struct ConverterState {
  std::string inputPath;
  std::string outputPath;
  int selectedCodec = 0;  // list index; -1 after choosing a codec failed
};
ConverterState& converterState();

// `inputPath` up to and including its last "." followed by `extension`; the
// bare extension when there is no ".".
std::string ConverterOutputPath(std::string_view inputPath, std::string_view extension);
// How the input path is shown: from 80 bytes on, the leading folder, ".../"
// and the file name; shorter paths whole.
std::string ConverterLabelText(std::string_view inputPath);

class ConverterWindow : public ToolWindow {
  Q_OBJECT
 public:
  ConverterWindow();
  ~ConverterWindow() override;

  // True from the start of a conversion until its result has been shown.
  bool Converting() const { return converting_; }

 protected:
  void OnClosing() override;

 private:
  void FillCodecs();
  void CodecChosen(int position);
  void ChooseFile();
  void FormatClicked(QRadioButton* button, const char* extension);
  void Convert();
  // `reason` (GBK) says why a failed conversion failed.
  void Finished(int result, const std::string& reason);
  void Progressed(int percent);
  // Cancels a running conversion and waits for it; its partial file goes with it.
  void StopWorker();
  void SetBusy(bool busy);

  AudioConverter converter_;
  QPushButton* chooseButton_;
  QLabel* pathLabel_;
  QComboBox* codecBox_;
  QRadioButton* formatButtons_[3];
  QPushButton* convertButton_;
  QLineEdit* outputEdit_;
  // Below the design's controls, shown only while a conversion runs.
  QProgressBar* progressBar_;

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool converting_ = false;
  bool closing_ = false;
};

QWidget* NewConverterWindow();

}  // namespace ombrix
