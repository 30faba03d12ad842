// The command line, for desktop shortcuts: `ombrix` opens the launcher,
// `ombrix --capture` starts "截屏识别" at once, `ombrix --tool NAME` opens one
// tool. A request meets the running instance when there is one
// (single_instance.h), so the same shortcut works whether or not Ombrix runs.
#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ombrix {

class SingleInstance;

struct StartRequest {
  // SpeakSelection, TranslateSelection: the selected text of any program
  // read aloud or translated (quick_actions.h).
  enum class Kind { Launcher, Capture, Tool, SpeakSelection, TranslateSelection };
  Kind kind = Kind::Launcher;
  std::string tool;  // Kind::Tool: one of ToolNames()

  bool operator==(const StartRequest&) const = default;
};

// A tool as the command line names it, and the launcher button that opens it.
struct ToolName {
  const char* name;     // "ocr"
  const char* button;   // "按钮3"
  const char* caption;  // "图片转文字"
};
const std::vector<ToolName>& ToolNames();

struct CommandLine {
  StartRequest request;
  bool help = false;  // --help: print Usage() and end
  std::string error;  // a mistake: print it and Usage(), end with status 2
};

// `arguments` without the program's name (Qt's own options already taken out).
CommandLine ParseCommandLine(const QStringList& arguments);
std::string Usage();
// For --help (usage on stdout, 0) and mistakes (the mistake and the usage on
// stderr, 2): the status to end with. -1: go on and start.
int EndBeforeStart(const CommandLine& line);

// What travels to the running instance: one line of text.
std::string EncodeRequest(const StartRequest& request);
std::optional<StartRequest> DecodeRequest(const std::string& line);

// Carries a request out in this instance. `atStart`: the launcher has just
// been created and nothing is on screen yet; otherwise the user started
// Ombrix again, and a plain start brings forward what is on screen.
void RunStartRequest(QWidget* launcher, const StartRequest& request, bool atStart);
// Carries out, with `launcher`, every request that later starts hand over.
void CarryOutLaterStarts(SingleInstance& instance, QWidget* launcher);

}  // namespace ombrix
