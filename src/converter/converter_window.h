// "音频转换": converts one audio file into an MP3, WMA, WAV, FLAC or Ogg
// file with one of the machine's audio codecs.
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
  int selectedCodec = 0;     // list index; -1 after choosing a codec failed
  bool outputTyped = false;  // outputPath is what the user typed, not derived from the input
};
ConverterState& converterState();

// `inputPath` with its file name's extension (after the name's last ".")
// replaced by `extension`, or ".extension" added to a name without one; the
// bare extension when no file is chosen yet.
std::string ConverterOutputPath(std::string_view inputPath, std::string_view extension);
// `path` with its file name's extension replaced by `extension`, or with
// ".extension" added when the name has none.
std::string WithExtension(std::string_view path, std::string_view extension);
// The output file a name typed by the user stands for: a name without a
// folder lies beside the input.
std::string TypedOutputPath(std::string_view typed, std::string_view inputPath);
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
  // A conversion that runs: closing the window stops it.
  ToolWork WorkInProgress() const override {
    return converting_ ? ToolWork{QStringLiteral("转换"), true} : ToolWork{};
  }

 protected:
  void OnClosing() override;

 private:
  void FillCodecs();
  void CodecChosen(int position);
  void ChooseFile();
  void FormatClicked(QRadioButton* button, const char* extension);
  void OutputTyped(const QString& text);
  // The typed name taken in: its folder made whole, and the format its
  // extension names shown and given a codec it can hold.
  void TakeTypedOutput();
  // Checks the format button of the extension of `outputPath`, or none when
  // the format has no button.
  void ShowFormatOf(const std::string& outputPath);
  // Chooses the codec files like `outputPath` are expected to hold, unless
  // the codec chosen already fits them.
  void FitCodecTo(const std::string& outputPath);
  void ShowOutput(const std::string& outputPath);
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
