/*
 * Starts the program: a help request is answered before any display is needed, then a display is
 * required, the Qt application is built and the command line is parsed. When an instance is
 * already running, the encoded request is handed over and this process ends. Otherwise the
 * process-wide objects are created, the launcher is built and shown unless its creation opened
 * another window in its place, and the event loop runs. FinishRun has to end the workers before
 * DestroyProcessObjects tears down what they use, and each stage is marked with TraceStartupStep.
 */
#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "base/display.h"
#include "base/engine_binding.h"
#include "base/startup_trace.h"
#include "sound/process_objects.h"
#include "ui/prompts.h"
#include "ui/qt_chinese.h"

namespace {

// A missing engine library or function: say which, then end.
[[noreturn]] void ShowFatalAndExit(const std::string& message) {
  // Written to stderr first, so the message is kept even when no dialog can be shown.
  std::fprintf(stderr, "ombrix: %s\n", message.c_str());
  if (QCoreApplication::instance()) {
    auto show = [&message] {
      ombrix::prompts().Message(nullptr, QStringLiteral("错误提示"),
                                QString::fromStdString(message), ombrix::PromptIcon::Error);
    };
    // The prompt is shown on the GUI thread; from any other thread the call blocks until the GUI
    // thread has run `show`, so the exit below comes after it.
    if (QThread::currentThread() == qApp->thread())
      show();
    else
      QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
  }
  // _Exit ends the process at once, without static destructors or atexit handlers; the status 3
  // sets this apart from the missing display's 2.
  std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  ombrix::TraceStartupStep("main");
  // The usage needs no display. (Other arguments are read once Qt has taken
  // its own, such as -platform, from the command line.)
  for (int i = 1; i < argc; ++i) {
    // A help flag anywhere among the arguments wins; the whole command line is still parsed so
    // EndBeforeStart can answer it and give the exit status.
    if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
    QStringList arguments;
    for (int k = 1; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
    return ombrix::EndBeforeStart(ombrix::ParseCommandLine(arguments));
  }
  if (const std::string missing = ombrix::MissingDisplayMessage("ombrix"); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  ombrix::TraceStartupStep("application");
  QApplication::setApplicationName(QStringLiteral("ombrix"));
  const ombrix::CommandLine command = ombrix::ParseCommandLine(QApplication::arguments().mid(1));
  // A negative result means go on starting; any other value is the status to end with.
  if (const int end = ombrix::EndBeforeStart(command); end >= 0) return end;  // mistakes
  ombrix::SingleInstance instance;
  // Same convention: a non-negative status ends this process once the encoded request has been
  // offered to an instance already running.
  if (const int end = instance.HandOverIfRunning(ombrix::EncodeRequest(command.request)); end >= 0)
    return end;
  ombrix::TraceStartupStep("single-instance");
  ombrix::InstallQtChinese();
  ombrix::TraceStartupStep("qt-chinese");
  ombrix::SetFatalEngineHandler(ShowFatalAndExit);

  ombrix::CreateProcessObjects();
  ombrix::TraceStartupStep("process-objects");
  int status = 0;
  {
    ombrix::ToolSet tools = ombrix::InstalledTools();
    ombrix::TraceStartupStep("installed-tools");
    ombrix::MainWindow launcher(std::move(tools));
    ombrix::TraceStartupStep("launcher-created");
    ombrix::WatchLauncherClose(launcher);
    ombrix::CarryOutLaterStarts(instance, &launcher);
    // The command-line request runs against the launcher only when its creation steps did not open
    // another window instead.
    if (launcher.ShowAtStart()) ombrix::RunStartRequest(&launcher, command.request, true);
    ombrix::TraceStartupStep("launcher-shown");
    status = QApplication::exec();
    // Workers still running use the process objects destroyed below.
    ombrix::FinishRun();
  }
  ombrix::DestroyProcessObjects();
  return status;
}
