#include "base/display.h"

#include <cstdlib>

namespace ombrix {

namespace {
bool IsSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

std::string MissingDisplayMessage(const char* programName) {
  // An explicit platform (offscreen, wayland, xcb with -display...) is the caller's choice.
  if (IsSet("QT_QPA_PLATFORM")) return {};
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return std::string(programName) +
         ": no display found (DISPLAY and WAYLAND_DISPLAY are unset); start it in a desktop "
         "session or under xvfb-run";
}

}  // namespace ombrix
