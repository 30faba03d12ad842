#include "ui/desktop_session.h"

#include <QGuiApplication>
#include <QString>
#include <cstdlib>

namespace ombrix {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

DesktopSession DesktopSessionOf(const QString& platformName, const std::string& waylandDisplay,
                                const std::string& sessionType) {
  if (platformName.startsWith(QLatin1String("wayland"))) return DesktopSession::Wayland;
  // An X11 client on a Wayland desktop runs under Xwayland, which shows it
  // only its own kind of windows and keys.
  if (!waylandDisplay.empty() || sessionType == "wayland") return DesktopSession::Wayland;
  if (platformName == QLatin1String("xcb")) return DesktopSession::X11;
  return DesktopSession::Other;
}

DesktopSession CurrentDesktopSession() {
  return DesktopSessionOf(QGuiApplication::platformName(), Env("WAYLAND_DISPLAY"),
                          Env("XDG_SESSION_TYPE"));
}

}  // namespace ombrix
