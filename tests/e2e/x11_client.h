// A small X11 client for whole-program tests: find a program's top-level
// window by title, ask it to close as a window manager would, and start and
// reap the program under test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace ombrix::testkit {

class X11Client {
 public:
  X11Client();  // connects to $DISPLAY
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool connected() const { return conn_ != nullptr; }
  // A mapped top-level window whose title (UTF-8) is `title`, waiting up to `timeout`.
  std::optional<unsigned> WaitForWindow(const std::string& title,
                                        std::chrono::milliseconds timeout);
  std::vector<std::string> VisibleTitles();
  // The mapped top-level windows titled `title`, now.
  std::vector<unsigned> WindowsTitled(const std::string& title);
  // Whether keys typed now go to `window` (the input focus is on it or inside it).
  bool HasKeyboardFocus(unsigned window);
  // Sends WM_DELETE_WINDOW, as a window manager's close button does.
  void RequestClose(unsigned window);

 private:
  xcb_connection_t* conn_ = nullptr;
  unsigned root_ = 0;
};

// Starts `program` with `args` and extra environment entries ("NAME=value").
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {});
// Exit status, or nullopt when it has not ended within `timeout` (it is then killed).
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace ombrix::testkit
