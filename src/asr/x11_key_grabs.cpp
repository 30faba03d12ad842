/*
 * Maps virtual-key codes to X keysyms and then to this keyboard's keycodes, grabs each keycode on
 * the root window in every CapsLock and NumLock combination, and records each registration in
 * held_. Grab checks every request and undoes all of its grabs if the server refuses any one.
 * Release ungrabs by (windowKey, id) with the masks rebuilt from what Grab stored. Hook installs
 * the native event filter, which hands key presses to HandleKeyPress; that matches the window, the
 * modifiers with the lock bits removed, and the keycode against held_, then calls the dispatch
 * callback. All of it runs over Qt's own X connection, so it works only on the xcb platform.
 */
#include "asr/x11_key_grabs.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "asr/hotkeys.h"

namespace ombrix {

namespace {

// One table row: a virtual-key code and the keysyms grabbed for it, with second 0 when there is
// only one.
struct KeySyms {
  int virtualKey;
  xcb_keysym_t first;
  xcb_keysym_t second;  // a key that Windows gives one code for both sides of
};

// The keys a virtual-key code stands for (letters, digits and function keys
// follow a rule and are not listed).
constexpr KeySyms kKeys[] = {
    {3, XK_Break, 0},
    {8, XK_BackSpace, 0},
    {9, XK_Tab, 0},
    {12, XK_Clear, 0},
    {13, XK_Return, 0},
    {16, XK_Shift_L, XK_Shift_R},
    {17, XK_Control_L, XK_Control_R},
    {18, XK_Alt_L, XK_Alt_R},
    {19, XK_Pause, 0},
    {20, XK_Caps_Lock, 0},
    {27, XK_Escape, 0},
    {32, XK_space, 0},
    {33, XK_Prior, 0},
    {34, XK_Next, 0},
    {35, XK_End, 0},
    {36, XK_Home, 0},
    {37, XK_Left, 0},
    {38, XK_Up, 0},
    {39, XK_Right, 0},
    {40, XK_Down, 0},
    {41, XK_Select, 0},
    {42, XK_Print, 0},
    {43, XK_Execute, 0},
    {44, XK_Print, 0},
    {45, XK_Insert, 0},
    {46, XK_Delete, 0},
    {47, XK_Help, 0},
    {91, XK_Super_L, 0},
    {92, XK_Super_R, 0},
    {93, XK_Menu, 0},
    {106, XK_KP_Multiply, 0},
    {107, XK_KP_Add, 0},
    {108, XK_KP_Separator, 0},
    {109, XK_KP_Subtract, 0},
    {110, XK_KP_Decimal, 0},
    {111, XK_KP_Divide, 0},
    {144, XK_Num_Lock, 0},
    {145, XK_Scroll_Lock, 0},
    {160, XK_Shift_L, 0},
    {161, XK_Shift_R, 0},
    {162, XK_Control_L, 0},
    {163, XK_Control_R, 0},
    {164, XK_Alt_L, 0},
    {165, XK_Alt_R, 0},
    {186, XK_semicolon, 0},
    {187, XK_equal, 0},
    {188, XK_comma, 0},
    {189, XK_minus, 0},
    {190, XK_period, 0},
    {191, XK_slash, 0},
    {192, XK_grave, 0},
    {219, XK_bracketleft, 0},
    {220, XK_backslash, 0},
    {221, XK_bracketright, 0},
    {222, XK_apostrophe, 0},
};

// Digits, letters, numpad keys and function keys are computed rather than listed: 'Q' (81) gives
// XK_a + 16, which is XK_q; 96 to 105 give XK_KP_0 to XK_KP_9; 112 to 135 give F1 to F24. Any
// other code is looked up in kKeys, and an unknown one yields an empty list, which makes Grab
// fail.
std::vector<xcb_keysym_t> KeySymsOf(int vk) {
  if (vk >= '0' && vk <= '9') return {static_cast<xcb_keysym_t>(XK_0 + (vk - '0'))};
  if (vk >= 'A' && vk <= 'Z') return {static_cast<xcb_keysym_t>(XK_a + (vk - 'A'))};
  if (vk >= 96 && vk <= 105) return {static_cast<xcb_keysym_t>(XK_KP_0 + (vk - 96))};
  if (vk >= 112 && vk <= 135) return {static_cast<xcb_keysym_t>(XK_F1 + (vk - 112))};
  for (const KeySyms& k : kKeys) {
    if (k.virtualKey != vk) continue;
    if (k.second != 0) return {k.first, k.second};
    return {k.first};
  }
  return {};
}

// Null when there is no GUI application or it does not run on X11.
xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The root window of the screen the program was started on.
xcb_window_t Root(xcb_connection_t* connection) {
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  // A null display name makes xcb_parse_display read DISPLAY; when that fails, screen 0 is used.
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  // The host string is allocated by xcb_parse_display and is not needed here.
  std::free(host);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen) return it.data->root;
  }
  // A screen number beyond the listed screens falls back to the first one.
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Frees the key-symbol table on every return path of Grab.
struct SymbolsDeleter {
  void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
using Symbols = std::unique_ptr<xcb_key_symbols_t, SymbolsDeleter>;

// The keycode array from xcb ends at XCB_NO_SYMBOL and is malloc'd, hence the free; a null result
// gives an empty list. Duplicates are dropped so each keycode is grabbed once.
std::vector<xcb_keycode_t> KeycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
  std::vector<xcb_keycode_t> codes;
  xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, sym);
  for (xcb_keycode_t* c = found; c && *c != XCB_NO_SYMBOL; ++c) {
    if (std::find(codes.begin(), codes.end(), *c) == codes.end()) codes.push_back(*c);
  }
  std::free(found);
  return codes;
}

// The modifier bit that NumLock sets in this keyboard map (usually Mod2).
std::uint16_t NumLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
  const std::vector<xcb_keycode_t> numLock = KeycodesOf(symbols, XK_Num_Lock);
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
      &std::free);
  // Without a reply or a NumLock key the result is 0, and LockVariants then builds only two masks.
  if (!reply || numLock.empty()) return 0;
  const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
  const int perModifier = reply->keycodes_per_modifier;
  // The map has eight rows (Shift, Lock, Control, Mod1 to Mod5), each keycodes_per_modifier long,
  // with 0 in unused slots; the first row holding a NumLock keycode gives the bit, e.g. row 4
  // gives 1 << 4 = 0x10.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t code = map[modifier * perModifier + i];
      if (code != 0 && std::find(numLock.begin(), numLock.end(), code) != numLock.end())
        return static_cast<std::uint16_t>(1u << modifier);
    }
  }
  return 0;
}

// Key-event state also carries pointer-button bits above these, which are masked off so a hotkey
// still matches while a mouse button is held.
constexpr std::uint16_t kModifierBits = 0xFF;  // Shift, Lock, Control, Mod1 to Mod5

// A passive grab matches only its exact modifier state, so each combination is grabbed with
// CapsLock and NumLock on and off: two masks, or four when NumLock has a bit. Control (0x04) with
// NumLock at 0x10 gives 0x04, 0x06, 0x14 and 0x16.
std::vector<std::uint16_t> LockVariants(std::uint16_t mods, std::uint16_t numLock) {
  std::vector<std::uint16_t> masks = {mods, static_cast<std::uint16_t>(mods | XCB_MOD_MASK_LOCK)};
  if (numLock != 0) {
    masks.push_back(static_cast<std::uint16_t>(mods | numLock));
    masks.push_back(static_cast<std::uint16_t>(mods | numLock | XCB_MOD_MASK_LOCK));
  }
  return masks;
}

}  // namespace

bool X11KeyGrabs::Available() {
  return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb") && Connection();
}

bool X11KeyGrabs::Grab(const QWidget* windowKey, int id, unsigned modifiers, int virtualKey) {
  xcb_connection_t* connection = Available() ? Connection() : nullptr;
  if (!connection) return false;
  // A modifier bit outside the four known ones makes the grab fail instead of being dropped.
  if ((modifiers & ~(kHotkeyAlt | kHotkeyControl | kHotkeyShift | kHotkeyWin)) != 0) return false;
  std::uint16_t mods = 0;
  if (modifiers & kHotkeyAlt) mods |= XCB_MOD_MASK_1;
  if (modifiers & kHotkeyControl) mods |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kHotkeyShift) mods |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kHotkeyWin) mods |= XCB_MOD_MASK_4;

  Symbols symbols(xcb_key_symbols_alloc(connection));
  if (!symbols) return false;
  // A virtual key with two keysyms, such as 16 for both Shift keys, gathers the keycodes of both
  // into one list.
  std::vector<xcb_keycode_t> keycodes;
  for (xcb_keysym_t sym : KeySymsOf(virtualKey)) {
    for (xcb_keycode_t code : KeycodesOf(symbols.get(), sym)) {
      if (std::find(keycodes.begin(), keycodes.end(), code) == keycodes.end())
        keycodes.push_back(code);
    }
  }
  if (keycodes.empty()) return false;
  // Our own connection may grab a combination twice without an error from
  // the server, so a clash between two of our registrations is caught here.
  for (const Held& held : held_) {
    if (held.mods != mods) continue;
    for (std::uint8_t code : keycodes) {
      if (std::find(held.keycodes.begin(), held.keycodes.end(), code) != held.keycodes.end())
        return false;
    }
  }

  const xcb_window_t root = Root(connection);
  // Stored in Held, so Release and HandleKeyPress use the bit that was grabbed with, even if the
  // keyboard map changes later.
  const std::uint16_t numLock = NumLockMask(connection, symbols.get());
  const std::vector<std::uint16_t> masks = LockVariants(mods, numLock);
  // All requests are queued before the first check waits for a reply, so the checks do not cost
  // one round trip each.
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : keycodes) {
    for (std::uint16_t mask : masks) {
      // Not owner_events: the press goes to the grab, never to the focused
      // window, so the key does its hotkey work and nothing else.
      cookies.push_back(xcb_grab_key_checked(connection, 0, root, mask, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
    }
  }
  // An error on any single request fails the whole registration; each error is malloc'd by xcb and
  // must be freed.
  bool refused = false;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  if (refused) {
    // Ungrabbing releases only our own grabs: whatever the other client
    // holds stays with it.
    for (xcb_keycode_t code : keycodes) {
      for (std::uint16_t mask : masks) xcb_ungrab_key(connection, code, root, mask);
    }
    // Ungrabs get no reply, so they are flushed here to reach the server now.
    xcb_flush(connection);
    return false;
  }
  // Keycodes are kept as 8-bit values to compare directly with the detail field of a key event.
  held_.push_back({windowKey, id, std::vector<std::uint8_t>(keycodes.begin(), keycodes.end()), mods,
                   numLock, root});
  return true;
}

// Removes every entry for (windowKey, id). When the X connection is gone the entries are still
// dropped, with no ungrab sent; the masks are rebuilt from the stored mods and numLock so they
// equal those Grab sent.
void X11KeyGrabs::Release(const QWidget* windowKey, int id) {
  xcb_connection_t* connection = Available() ? Connection() : nullptr;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->windowKey != windowKey || it->id != id) {
      ++it;
      continue;
    }
    if (connection) {
      for (std::uint8_t code : it->keycodes) {
        for (std::uint16_t mask : LockVariants(it->mods, it->numLock))
          xcb_ungrab_key(connection, code, it->root, mask);
      }
    }
    it = held_.erase(it);
  }
  // One flush sends all the ungrabs queued above.
  if (connection) xcb_flush(connection);
}

// A second call replaces the callback without installing the filter twice; without a
// QCoreApplication the callback is stored but no filter is installed.
void X11KeyGrabs::Hook(Dispatch dispatch) {
  dispatch_ = std::move(dispatch);
  if (!hooked_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->installNativeEventFilter(&filter_);
    hooked_ = true;
  }
}

void X11KeyGrabs::Unhook() {
  if (hooked_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(&filter_);
  hooked_ = false;
  // With no callback, HandleKeyPress returns false and no press is consumed.
  dispatch_ = nullptr;
}

bool X11KeyGrabs::HandleKeyPress(std::uint32_t rootWindow, std::uint8_t keycode,
                                 std::uint16_t state) {
  for (const Held& held : held_) {
    if (held.root != rootWindow) continue;
    // State 0x16 (Control, CapsLock, NumLock at 0x10) becomes 0x04 here and matches a Control
    // grab; the first entry matching window, modifiers and keycode decides.
    const std::uint16_t pressed = state & kModifierBits & ~(XCB_MOD_MASK_LOCK | held.numLock);
    if (pressed != held.mods) continue;
    if (std::find(held.keycodes.begin(), held.keycodes.end(), keycode) == held.keycodes.end())
      continue;
    // Copies: the callback may register or release keys, changing held_.
    const Dispatch dispatch = dispatch_;
    const QWidget* windowKey = held.windowKey;
    const int id = held.id;
    // The press is consumed only when a callback exists and returns true.
    return dispatch && dispatch(windowKey, id);
  }
  return false;
}

bool X11KeyGrabs::Filter::nativeEventFilter(const QByteArray& eventType, void* message,
                                            qintptr* result) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit of response_type marks an event sent by another client; it is masked off so such
  // presses are matched as well.
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  const auto* press = static_cast<const xcb_key_press_event_t*>(message);
  // For a passive grab on the root window, the event window is that root, which is what Held.root
  // is compared with.
  if (!owner_->HandleKeyPress(press->event, press->detail, press->state)) return false;
  if (result) *result = 0;
  // Returning true keeps Qt from delivering the grabbed press any further.
  return true;
}

}  // namespace ombrix
