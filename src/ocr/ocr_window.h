// The image-to-text window: a picture from a path, a web address, the file
// dialog, a drop or a region of the screen, and the lines found in it.
#pragma once

#include <QImage>
#include <QPointer>
#include <memory>
#include <string>

#include "base/jobs.h"
#include "ocr/ocr_request.h"
#include "ui/tool_window.h"

class QCheckBox;
class QScreen;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace ombrix {

class CaptureOverlay;
class PortalScreenshot;
class RecognitionJob;
struct PortalShot;

class OcrWindow : public ToolWindow {
  Q_OBJECT
 public:
  OcrWindow();
  ~OcrWindow() override;

  // Recognises the picture at ocrState().imageAddress and shows the lines,
  // or says why there are none. The work runs off the window thread; until
  // it is done 按钮1 stays disabled and RecognitionFinished() follows the
  // outcome. With the setting `OcrCopyResult` (on unless set to no) the lines
  // also go to the clipboard.
  void RunRecognition();
  bool Recognising() const { return recognising_; }

  // Shows `picture` in 图片框1, scaled to fit and keeping its proportions;
  // a null picture empties the box.
  void ShowPicture(const QImage& picture);
  // Brings the window back from its minimised state after a capture.
  void RestoreAfterCapture();

  // "截屏识别": minimises the window, takes the screen and opens the overlay
  // on it. On a plain X11 session the screen is grabbed directly; on Wayland,
  // or when that grab comes back blank, the desktop's screenshot portal is
  // asked, and a desktop that refuses or has none is said so plainly.
  void StartCapture();

  // How long the window waits after minimising before the screen is taken,
  // so that it is not in the picture itself.
  static constexpr int kMinimiseSettleMs = 250;

 Q_SIGNALS:
  void RecognitionFinished();

 protected:
  void OnClosing() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void OpenAndRecognize();
  void TakeScreen();
  void AskDesktopForScreen(bool grabWasBlank);
  void OnDesktopScreen(const PortalShot& shot, bool grabWasBlank);
  void OpenOverlay(const QImage& snapshot);
  void Tick();
  void StartJob(RecognitionRequest request, bool showPicture);
  void Finish(const std::string& answer, bool isRemote, const PictureNotes& notes);
  void ShowLines(const std::string& answer, const PictureNotes& notes);
  // Empties 图片框1 and shows the picture of the file at `path` (GBK) once a
  // worker has read it; nothing when it cannot be read.
  void ShowFileLater(const std::string& path);
  std::string AddressText() const;
  void SetAddressText(const std::string& text);
  void SetStatus(const std::string& text);

  QLabel* picture_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  QPushButton* captureButton_ = nullptr;
  QPlainTextEdit* address_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QCheckBox* keepLines_ = nullptr;
  QStatusBar* status_ = nullptr;
  QTimer* timer_ = nullptr;
  QPointer<CaptureOverlay> overlay_;
  QPointer<PortalScreenshot> portal_;  // while the desktop is asked for the screen
  bool capturePending_ = false;
  bool recognising_ = false;
  bool closing_ = false;
  std::unique_ptr<RecognitionJob> job_;
  JobHandle showJob_;    // a dropped picture being read for 图片框1
  QString captureNote_;  // why the capture being recognised was not kept in its file
  // What the running (or last) recognition was asked, for reading it again
  // with the embedded engine when the service fails.
  RecognitionRequest asked_;
};

QWidget* NewOcrWindow();

// The resolution of a capture of `screen`: its logical dots per inch times
// its scale (96 at 100 %, 192 at 200 %); 0 without a screen.
int ScreenDotsPerInch(const QScreen* screen);

}  // namespace ombrix
