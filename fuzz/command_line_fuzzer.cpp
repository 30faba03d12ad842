// The command line (any arguments, as a desktop shortcut or a script may
// pass them), held to a plain walk over the arguments; and the request it
// gives, which travels to a running instance as a line and must come back
// the same.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "fuzz_kit.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

bool IsTool(const std::string& name) {
  for (const ToolName& tool : ToolNames())
    if (name == tool.name) return true;
  return false;
}

// What the arguments ask, read one by one: -h and --help ask for the usage,
// --capture and --tool NAME (or --tool=NAME) for one request, given once;
// anything else is a mistake, and reading stops at the first one.
struct Plain {
  bool help = false;
  bool mistake = false;
  StartRequest request;
};

Plain PlainReading(const QStringList& arguments) {
  Plain plain;
  bool requested = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const std::string argument = arguments[i].toStdString();
    std::optional<StartRequest> wanted;
    if (argument == "-h" || argument == "--help") {
      plain.help = true;
      continue;
    }
    if (argument == "--capture") {
      wanted = StartRequest{StartRequest::Kind::Capture, {}};
    } else if (argument == "--tool" || argument.rfind("--tool=", 0) == 0) {
      std::string name;
      if (argument == "--tool") {
        if (i + 1 >= arguments.size()) {
          plain.mistake = true;
          return plain;
        }
        name = arguments[++i].toStdString();
      } else {
        name = argument.substr(7);
      }
      if (!IsTool(name)) {
        plain.mistake = true;
        return plain;
      }
      wanted = StartRequest{StartRequest::Kind::Tool, name};
    } else {
      plain.mistake = true;
      return plain;
    }
    if (requested) {
      plain.mistake = true;
      return plain;
    }
    requested = true;
    plain.request = *wanted;
  }
  return plain;
}

// The arguments that ask for `request` in the plainest form.
QStringList ArgumentsFor(const StartRequest& request) {
  switch (request.kind) {
    case StartRequest::Kind::Launcher:
      return {};
    case StartRequest::Kind::Capture:
      return {QStringLiteral("--capture")};
    case StartRequest::Kind::Tool:
      return {QStringLiteral("--tool"), QString::fromStdString(request.tool)};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Arguments are separated by zero bytes, as they are in a process's memory.
  QStringList arguments;
  while (!in.empty() && arguments.size() < 64) {
    const std::string_view text = in.Text();
    arguments.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  const CommandLine line = ParseCommandLine(arguments);
  const Plain plain = PlainReading(arguments);
  FUZZ_CHECK_EQ(!line.error.empty(), plain.mistake);
  if (!line.error.empty()) return 0;
  FUZZ_CHECK_EQ(line.help, plain.help);
  FUZZ_CHECK(line.request == plain.request);
  if (line.request.kind == StartRequest::Kind::Tool) {
    FUZZ_CHECK(IsTool(line.request.tool));
  } else {
    FUZZ_CHECK(line.request.tool.empty());
  }

  // To a running instance and back.
  const std::string encoded = EncodeRequest(line.request);
  FUZZ_CHECK(encoded.find('\n') == std::string::npos);
  const std::optional<StartRequest> decoded = DecodeRequest(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == line.request);
  // The same request written plainly is read the same.
  const CommandLine again = ParseCommandLine(ArgumentsFor(line.request));
  FUZZ_CHECK(again.error.empty());
  FUZZ_CHECK(again.request == line.request);
  return 0;
}
