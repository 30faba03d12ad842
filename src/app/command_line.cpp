#include "app/command_line.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "app/quick_actions.h"
#include "app/single_instance.h"
#include "ocr/ocr_window.h"
#include "remote/update_window.h"
#include "ui/tool_window.h"

namespace ombrix {

namespace {

const ToolName* FindTool(const std::string& name) {
  for (const ToolName& tool : ToolNames())
    if (name == tool.name) return &tool;
  return nullptr;
}

std::string ToolList() {
  std::string list;
  for (const ToolName& tool : ToolNames()) {
    if (!list.empty()) list += "、";
    list += std::string(tool.name) + "（" + tool.caption + "）";
  }
  return list;
}

// The update window, once open, holds the launcher's place for the rest of
// the run (closing it ends the run).
QWidget* UpdateWindowOpen() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<UpdateWindow*>(widget) != nullptr &&
        (widget->isVisible() || widget->isMinimized()))
      return widget;
  return nullptr;
}

// The window the user is working in: a dialog waiting for an answer, the
// update window, the launcher, or the tool window open in its place.
QWidget* WindowOnScreen(QWidget* launcher) {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* update = UpdateWindowOpen()) return update;
  if (launcher != nullptr && launcher->isVisible()) return launcher;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<ToolWindow*>(widget) != nullptr && widget->isVisible()) return widget;
  return nullptr;
}

void BringForward(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

OcrWindow* OpenOcrWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* ocr = qobject_cast<OcrWindow*>(widget); ocr != nullptr && ocr->isVisible())
      return ocr;
  return nullptr;
}

// Opens a tool through its launcher button, exactly as a click would; false
// when this build has no such tool.
bool PressButton(QWidget* launcher, const char* button) {
  auto* press = launcher->findChild<QAbstractButton*>(QString::fromUtf8(button));
  if (press == nullptr || !press->isEnabled()) return false;
  press->click();
  return true;
}

// Runs `action` once the request in hand has been answered: speaking holds
// the window thread's loop, and a later start waits for its answer.
void Later(QWidget* launcher, std::function<void(QWidget*)> action) {
  QTimer::singleShot(0, launcher, [guard = QPointer<QWidget>(launcher), action] {
    if (guard) action(guard);
  });
}

// The requests that are one word on the command line and in a request line,
// in the order the usage lists them.
struct RequestWord {
  StartRequest::Kind kind;
  const char* option;  // "--capture"
  const char* line;    // "capture"
};
constexpr RequestWord kRequestWords[] = {
    {StartRequest::Kind::Capture, "--capture", "capture"},
    {StartRequest::Kind::SpeakSelection, "--speak-selection", "speak-selection"},
    {StartRequest::Kind::TranslateSelection, "--translate-selection", "translate-selection"},
};

// The option of a request kind, and its place in the usage.
std::pair<std::string, int> OptionOf(StartRequest::Kind kind) {
  int place = 0;
  for (const RequestWord& word : kRequestWords) {
    if (word.kind == kind) return {word.option, place};
    ++place;
  }
  return {"--tool", place};
}

}  // namespace

const std::vector<ToolName>& ToolNames() {
  static const std::vector<ToolName> names = {
      {"tts", "按钮1", "文字转语音"},     {"asr", "按钮2", "语音转文字"},
      {"ocr", "按钮3", "图片转文字"},     {"translate", "按钮4", "有道翻译"},
      {"converter", "按钮5", "音频转换"}, {"recorder", "按钮6", "录音机"},
      {"about", "超级按钮1", "关于软件"}, {"feedback", "超级按钮2", "使用留言"},
      {"settings", "超级按钮4", "设置"},
  };
  return names;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  bool requested = false;
  const auto request = [&](StartRequest wanted) {
    if (requested) {
      // Say what was given twice: two tools are not "--capture and --tool".
      auto first = OptionOf(line.request.kind);
      auto second = OptionOf(wanted.kind);
      if (second.second < first.second) std::swap(first, second);
      if (wanted.kind != line.request.kind)
        line.error = "只能给出 " + first.first + " 和 " + second.first + " 中的一个。";
      else if (wanted.kind == StartRequest::Kind::Tool)
        line.error = "--tool 只能给出一次，一次只打开一个工具。";
      else
        line.error = first.first + " 只能给出一次。";
      return;
    }
    requested = true;
    line.request = std::move(wanted);
  };
  for (qsizetype i = 0; i < arguments.size() && line.error.empty(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
      line.help = true;
    } else if (const auto word = std::find_if(
                   std::begin(kRequestWords), std::end(kRequestWords),
                   [&](const RequestWord& w) { return argument == QLatin1String(w.option); });
               word != std::end(kRequestWords)) {
      request({word->kind, {}});
    } else if (argument == QLatin1String("--tool") ||
               argument.startsWith(QLatin1String("--tool="))) {
      QString name;
      if (argument == QLatin1String("--tool")) {
        if (i + 1 >= arguments.size()) {
          line.error = "--tool 后面要写工具的名称。";
          break;
        }
        name = arguments[++i];
      } else {
        name = argument.mid(7);
      }
      const std::string utf8 = name.toStdString();
      if (FindTool(utf8) == nullptr) {
        line.error = "没有叫“" + utf8 + "”的工具。";
        break;
      }
      request({StartRequest::Kind::Tool, utf8});
    } else {
      line.error = "不认识的参数“" + argument.toStdString() + "”。";
    }
  }
  return line;
}

std::string Usage() {
  return "用法：ombrix [--capture | --speak-selection | --translate-selection |\n"
         "              --tool 名称]\n"
         "  （不带参数）           打开启动窗口\n"
         "  --capture              立即截屏识别，结果显示在“图片转文字”窗口\n"
         "  --speak-selection      朗读选中的文字（没有选中的就朗读剪贴板）；正在朗读时停止\n"
         "  --translate-selection  翻译选中的文字（没有选中的就翻译剪贴板）\n"
         "  --tool 名称            打开一个工具：" +
         ToolList() +
         "\n"
         "Ombrix 已经在运行时，请求交给正在运行的 Ombrix，不会再开一个。\n";
}

int EndBeforeStart(const CommandLine& line) {
  if (!line.error.empty()) {
    std::fprintf(stderr, "ombrix: %s\n%s", line.error.c_str(), Usage().c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  return -1;
}

std::string EncodeRequest(const StartRequest& request) {
  switch (request.kind) {
    case StartRequest::Kind::Launcher:
      return "launcher";
    case StartRequest::Kind::Tool:
      return "tool " + request.tool;
    default:
      for (const RequestWord& word : kRequestWords)
        if (word.kind == request.kind) return word.line;
  }
  return "launcher";
}

std::optional<StartRequest> DecodeRequest(const std::string& line) {
  if (line == "launcher") return StartRequest{};
  for (const RequestWord& word : kRequestWords)
    if (line == word.line) return StartRequest{word.kind, {}};
  if (line.rfind("tool ", 0) == 0 && FindTool(line.substr(5)) != nullptr)
    return StartRequest{StartRequest::Kind::Tool, line.substr(5)};
  return std::nullopt;
}

void RunStartRequest(QWidget* launcher, const StartRequest& request, bool atStart) {
  if (launcher == nullptr) return;
  const auto showLauncher = [&] {
    if (atStart) {
      launcher->show();
    } else if (QWidget* window = WindowOnScreen(launcher)) {
      BringForward(window);
    } else {
      BringForward(launcher);
    }
  };
  // A newer version was announced: its window stays in front, and no tool
  // opens beside it (the launcher is not used again in this run).
  if (!atStart && UpdateWindowOpen() != nullptr) {
    BringForward(WindowOnScreen(launcher));
    return;
  }
  switch (request.kind) {
    case StartRequest::Kind::Launcher:
      showLauncher();
      return;
    case StartRequest::Kind::Tool: {
      const ToolName* tool = FindTool(request.tool);
      // The settings open over the launcher, which stays where it is.
      if (tool != nullptr && std::string(tool->name) == "settings") showLauncher();
      if (tool == nullptr || !PressButton(launcher, tool->button)) showLauncher();
      return;
    }
    case StartRequest::Kind::Capture:
      if (!PressButton(launcher, "按钮3")) {
        showLauncher();
        return;
      }
      if (OcrWindow* ocr = OpenOcrWindow()) ocr->StartCapture();
      return;
    // These open no tool: the launcher shows at a first start, as it would
    // for a plain one, so that the run can be ended; later, what is on
    // screen stays.
    case StartRequest::Kind::SpeakSelection:
      if (atStart) launcher->show();
      Later(launcher, &SpeakSelection);
      return;
    case StartRequest::Kind::TranslateSelection:
      if (atStart) launcher->show();
      Later(launcher, &TranslateSelection);
      return;
  }
}

}  // namespace ombrix

namespace ombrix {

void CarryOutLaterStarts(SingleInstance& instance, QWidget* launcher) {
  QObject::connect(&instance, &SingleInstance::Requested, launcher,
                   [launcher](const std::string& line) {
                     if (const std::optional<StartRequest> request = DecodeRequest(line))
                       RunStartRequest(launcher, *request, false);
                   });
}

}  // namespace ombrix
