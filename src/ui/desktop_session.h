// What kind of desktop the windows are on.
#pragma once

#include <string>

class QString;

namespace ombrix {

// How far the program can reach the desktop's screen and keyboard by itself.
// X11: a plain X11 session, where screen grabs and key grabs see everything.
// Wayland: the display server hides other programs from us (also from an X11
// client running under Xwayland), so the desktop's portals are asked instead.
// Other: no desktop behind the platform (offscreen, framebuffers); Qt grabs
// its own windows and nothing else can be had.
enum class DesktopSession { X11, Wayland, Other };

// From Qt's platform name, $WAYLAND_DISPLAY and $XDG_SESSION_TYPE.
DesktopSession DesktopSessionOf(const QString& platformName, const std::string& waylandDisplay,
                                const std::string& sessionType);
// The session this run is in (needs the application object).
DesktopSession CurrentDesktopSession();

}  // namespace ombrix
