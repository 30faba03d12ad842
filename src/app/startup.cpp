#include "app/startup.h"

#include <QApplication>
#include <QEvent>

#include "app/launcher_events.h"
#include "app/settings_window.h"
#include "asr/asr_recognition.h"
#include "asr/asr_window.h"
#include "asr/hotkeys.h"
#include "base/jobs.h"
#include "converter/converter_window.h"
#include "ocr/ocr_window.h"
#include "recorder/recorder_window.h"
#include "remote/remote_tools.h"
#include "sound/capture.h"
#include "sound/process_objects.h"
#include "translate/translate_window.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"

namespace ombrix {

namespace {

// Sees the launcher's close event before the launcher's own handler, which
// deletes the cache.
class LauncherCloseWatch final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      BeginExit();
      CancelAsrRecognition();
      // The launcher's close ends the run (the launcher accepts every close).
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

ToolSet InstalledTools() {
  // The start-up read of the admin document belongs to the launcher's creation.
  SetAdminDocumentLoader(&LoadAdminInfo);
  InstallSettingsWindow();
  ToolSet tools;
  tools.tts = &NewTtsWindow;
  tools.asr = &NewAsrWindow;
  tools.ocr = &NewOcrWindow;
  tools.translate = &NewTranslateWindow;
  tools.converter = &NewConverterWindow;
  tools.recorder = &NewRecorderWindow;
  tools.about = &NewAboutWindow;
  tools.feedback = &NewFeedbackWindow;
  return tools;
}

void WatchLauncherClose(QWidget& launcher) {
  // Only the launcher's close (or the update window's, in its place) ends the
  // run: the last tool window to close, or to be deleted after its close, is
  // never taken for the end, whatever else is on screen at that moment.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  launcher.installEventFilter(new LauncherCloseWatch(&launcher));
}

void FinishRun() {
  BeginExit();  // also when the loop ended without the launcher's close
  StopCapture();
  UnregisterAllHotkeys(nullptr);
  EndAsrRecognition();
  ShutdownTtsRunner();
  // Jobs that windows left running end before the process does.
  FinishJobs();
}

}  // namespace ombrix
