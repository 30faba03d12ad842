// The X11 side of the global hotkeys: passive key grabs on the root window
// over Qt's own X connection, and the native event filter that turns a
// grabbed key press back into the registration it belongs to.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace ombrix {

class X11KeyGrabs {
 public:
  // Runs for each press of a grabbed key; true when it consumed the press.
  using Dispatch = std::function<bool(const QWidget* windowKey, int id)>;

  // True when the application runs on X11 (the xcb platform).
  static bool Available();

  // Grabs `virtualKey` with `modifiers` (kHotkey* mask) for (windowKey, id),
  // in all four NumLock and CapsLock states. False when the key has no
  // keycode here, the modifiers are unknown, another registration of ours
  // holds the same combination, or another client holds any of the four.
  bool Grab(const QWidget* windowKey, int id, unsigned modifiers, int virtualKey);
  // Releases what (windowKey, id) holds; nothing when it holds nothing.
  void Release(const QWidget* windowKey, int id);

  // Routes grabbed key presses to `dispatch` until Unhook().
  void Hook(Dispatch dispatch);
  void Unhook();

 private:
  struct Held {
    const QWidget* windowKey;
    int id;
    std::vector<std::uint8_t> keycodes;
    std::uint16_t mods;     // X modifier bits asked for
    std::uint16_t numLock;  // the NumLock bit when grabbed, left out when matching
    std::uint32_t root;
  };

  class Filter : public QAbstractNativeEventFilter {
   public:
    explicit Filter(X11KeyGrabs* owner) : owner_(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

   private:
    X11KeyGrabs* owner_;
  };

  bool HandleKeyPress(std::uint32_t rootWindow, std::uint8_t keycode, std::uint16_t state);

  std::vector<Held> held_;
  Dispatch dispatch_;
  Filter filter_{this};
  bool hooked_ = false;
};

}  // namespace ombrix
