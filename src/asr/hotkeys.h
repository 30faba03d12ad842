// System-wide hotkeys: keys that reach a window of ours whatever window (of
// any program) has the keyboard focus. A caller registers a key under an
// identifying text with a callback; the key is grabbed on the X server's
// root window, and a native event filter on Qt's X connection routes each
// press to the callback. Grabs hold whatever the NumLock and CapsLock
// states are. Where the platform has no global grabs (Wayland, offscreen),
// registration fails and the caller tells the user.
//
// Keys are named by Windows virtual-key codes (36 Home, 35 End, 65 A,
// 112 F1, ...), the codes KeyName() names and VirtualKeyFromQtKey() gives for
// a key event.
//
// Everything here runs on the window thread, and so do the callbacks.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ombrix {

// Modifier mask of RegisterWindowHotkey (the speech window passes 0).
inline constexpr unsigned kHotkeyAlt = 0x1;
inline constexpr unsigned kHotkeyControl = 0x2;
inline constexpr unsigned kHotkeyShift = 0x4;
inline constexpr unsigned kHotkeyWin = 0x8;

struct HotkeyEntry {
  QPointer<QWidget> window;  // the window the key was registered for (null once destroyed)
  const QWidget* windowKey;  // that window's address, also after it is gone
  std::string identText;     // GBK, as given
  int id;                    // HotkeyId(identText)
  std::function<void()> callback;
};

// The process-wide table, in registration order. Empty at start; grows by
// one row per successful registration, emptied by UnregisterAllHotkeys.
const std::vector<HotkeyEntry>& HotkeyTable();

// The id of an identifying text: the same for every registration under the
// same text (exact comparison), different for different texts; never 0.
int HotkeyId(const std::string& identText);

// Registers `key` (a virtual-key code) with `modifiers` for `window` under
// `identText` (GBK). First releases whatever key the same text held (its
// rows stay in the table). No window: FindProcessWindow of this process.
// A text of nothing but spaces is a programming error: a ShowNotice says so
// and the result is false. False, with the table unchanged, when the key
// cannot be grabbed: another program holds it, another of our registrations
// holds it, the key has no key on this keyboard, or the platform has no
// global grabs. The first row of an empty table hooks `window` (installs the
// event filter); rows for other windows while one is hooked are grabbed but
// never dispatched.
bool RegisterWindowHotkey(QWidget* window, unsigned modifiers, int key,
                          std::function<void()> callback, const std::string& identText);

// Releases every key in the table, unhooks the hooked window (when the table
// held anything) and empties the table. `window` is the hooked window.
void UnregisterAllHotkeys(QWidget* window);

// The dispatch of a hotkey press that arrived for `window` under `id`: when
// `window` is the hooked one, runs the callback of the FIRST row with that id
// and answers true (the press is consumed). False (the press goes on like
// any other event) when no row has that id, `window` is not the hooked one,
// or the window no longer exists.
bool HotkeyWindowProc(const QWidget* window, int id);

// The Chinese display name of a virtual-key code ("Home键", "F1键", "A键",
// "Break", ...); empty text for a code without one (keypad digits, Tab, ...).
std::string KeyName(int virtualKey);

// The virtual-key code of a Qt key event's key() and modifiers() (the keypad
// flag tells the keypad keys apart); 0 when the key has none.
int VirtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// One top-level window of this process, as FindProcessWindow sees it.
struct TopWindowInfo {
  QWidget* window = nullptr;
  std::int64_t processId = 0;
  std::int64_t threadId = 0;  // the thread the window belongs to
  std::string title;          // GBK, at most 255 bytes, whole characters
  std::string className;      // the Qt class name, at most 49 bytes
  bool visible = false;
};

// A fresh snapshot of the top-level windows of this process: those shown at
// some time in the order they were first shown, then the others.
std::vector<TopWindowInfo> WindowSnapshot();

// The first visible top-level window of `processId` whose title contains
// `titlePart` and whose class name contains `classPart` (GBK, case ignored,
// empty = any); null when none qualifies. Only this process's windows can be
// found: others are not widgets that a hotkey or a notice could use.
QWidget* FindProcessWindow(std::int64_t processId, const std::string& titlePart = {},
                           const std::string& classPart = {});

// Message-box styles of ShowNotice: a button set plus an icon.
inline constexpr unsigned kNoticeOk = 0x0;
inline constexpr unsigned kNoticeOkCancel = 0x1;
inline constexpr unsigned kNoticeYesNo = 0x4;
inline constexpr unsigned kNoticeError = 0x10;
inline constexpr unsigned kNoticeQuestion = 0x20;
inline constexpr unsigned kNoticeWarning = 0x30;
inline constexpr unsigned kNoticeInformation = 0x40;

// Shows `text` (GBK) through the prompts interface and gives the number of
// the button pressed minus 1: 0 for OK, 1 for Cancel, 5 for Yes, 6 for No.
// Defaults: information icon with an OK
// button; the caption "友情提醒" (an empty caption takes it too); the owner
// FindProcessWindow of this process. Other button sets show OK only.
int ShowNotice(const std::string& text, unsigned style = kNoticeInformation,
               const std::string& caption = {}, QWidget* owner = nullptr);

}  // namespace ombrix
