#include "app/startup.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <vector>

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
#include "ui/prompts.h"
#include "ui/tool_window.h"

namespace ombrix {

namespace {

// Work that ending the run now would cut off.
struct Unfinished {
  QString what;              // "“录音机”正在录音"
  QPointer<QWidget> window;  // where it runs; none for a save that outlived its window
  bool endsByItself = false;
};

std::vector<Unfinished> UnfinishedWork() {
  std::vector<Unfinished> work;
  for (QWidget* window : OpenToolWindows()) {
    const auto* tool = qobject_cast<ToolWindow*>(window);
    if (tool == nullptr) continue;
    const ToolWork doing = tool->WorkInProgress();
    if (doing.doing.isEmpty()) continue;
    work.push_back({QStringLiteral("“%1”正在%2").arg(tool->windowTitle(), doing.doing), window,
                    doing.endsByItself});
  }
  // The speech of a text goes on being saved after its window has closed.
  if (const TtsRunner* runner = ExistingTtsRunner(); runner != nullptr && runner->Saving())
    work.push_back({QStringLiteral("“文本转语音”正在保存音频文件"), nullptr, true});
  return work;
}

// Once nothing is left unfinished, closes `window` again (the run then ends).
void CloseWhenFinished(QWidget* window) {
  auto* poll = new QTimer(window);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, window, [window, poll] {
    if (!UnfinishedWork().empty()) return;
    poll->deleteLater();
    window->setEnabled(true);
    window->close();
  });
  poll->start();
}

// Before the run ends (the cache goes with it): a recording, a conversion or
// a save still under way is asked about, and either waited for or stopped
// first. False when the run goes on for now.
bool AskBeforeEndingRun(QWidget* closing) {
  const std::vector<Unfinished> work = UnfinishedWork();
  if (work.empty()) return true;
  bool waitable = true;
  QStringList lines;
  for (const Unfinished& w : work) {
    lines << w.what;
    waitable = waitable && w.endsByItself;
  }
  const QString stop = QStringLiteral("停止并退出");
  const QString wait = QStringLiteral("完成后退出");
  const QString stay = QStringLiteral("不退出");
  QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("。\r\n");
  QStringList buttons;
  if (waitable) {
    text +=
        QStringLiteral("可以等它完成后自动退出，也可以现在停止并退出（没完成的文件不会留下）。");
    buttons = {wait, stop, stay};
  } else {
    text += QStringLiteral("现在退出会停止它，还没有保存的录音会丢掉。");
    buttons = {stop, stay};
  }
  const QString chosen =
      buttons.value(prompts().Choose(closing, QStringLiteral("提示信息"), text, buttons), stay);
  if (chosen == stay) return false;
  if (chosen == wait) {
    // The window stays, unusable, until the work is done; then the run ends.
    closing->setEnabled(false);
    CloseWhenFinished(closing);
    return false;
  }
  // Each window stops its work as its close does, before the cache goes; a
  // speech file still being saved is abandoned by the exit steps. No
  // launcher comes back meanwhile.
  SetLauncher(nullptr);
  for (const Unfinished& w : work)
    if (w.window) w.window->close();
  return true;
}

// Sees the launcher's close event before the launcher's own handler, which
// deletes the cache.
class LauncherCloseWatch final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      if (!MayEndRun(static_cast<QWidget*>(watched))) {
        event->ignore();
        return true;
      }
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
  SetEndOfRunCheck(&AskBeforeEndingRun);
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
