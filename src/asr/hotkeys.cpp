/*
 * Keeps one process-wide hotkey table and id map, hands key grabs to X11KeyGrabs and routes each
 * grabbed press back through HotkeyWindowProc to the row's callback. Around that sit helpers that
 * name and translate virtual-key codes, list this process's top-level widgets and show notices.
 * RegisterWindowHotkey adds rows and hooks a window only on the first row. UnregisterAllHotkeys
 * releases every grab and clears the table, and HotkeyWindowProc answers only for the hooked
 * window. FindProcessWindow builds on WindowSnapshot and supplies the default window for
 * registration and the default owner for ShowNotice. GBK text is cut and case-folded byte by byte,
 * stepping over two-byte characters whose lead byte is 0x81 or above.
 */
#include "asr/hotkeys.h"

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <map>

#include "asr/x11_key_grabs.h"
#include "text/text.h"
#include "ui/prompts.h"
#include "ui/qttext.h"

namespace ombrix {

namespace {

// The shared state behind State(): table rows in registration order, the text-to-id map, the
// window whose presses are dispatched (null while nothing is hooked), and the grab object that
// holds the X grabs.
struct Hotkeys {
  std::vector<HotkeyEntry> table;
  std::map<std::string, int> ids;  // never shrinks: a text keeps its id for the run
  const QWidget* hooked = nullptr;
  X11KeyGrabs grabs;
};

// A function-local static: it is built on the first call and shared by every function here, so the
// table lives as long as the process rather than any window.
Hotkeys& State() {
  static Hotkeys state;
  return state;
}

// This is also true for an empty text, so an empty identifying text is rejected along with one
// made of spaces.
bool OnlySpaces(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// At most `limit` bytes of GBK text, never half a character.
std::string CutGbk(const std::string& text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    // A lead byte of 0x81 or more takes its trail byte with it, except in the last position, where
    // it counts alone. For example, "a" followed by one two-byte character with limit 2 stops at
    // end 1, since 1 + 2 exceeds 2, and gives "a".
    const std::size_t step =
        static_cast<unsigned char>(text[end]) >= 0x81 && end + 1 < text.size() ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return text.substr(0, end);
}

// ASCII letters folded to lower case; two-byte characters (whose second byte
// may look like a letter) left alone.
std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folded[i]);
    // Stepping over the trail byte keeps it from being folded when its value falls in 'A'..'Z'.
    if (byte >= 0x81 && i + 1 < folded.size()) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return folded;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  // An empty part matches every text, which is how FindProcessWindow's empty defaults accept any
  // title and class.
  return part.empty() || FindText(FoldCase(text), FoldCase(part)) > 0;
}

}  // namespace

const std::vector<HotkeyEntry>& HotkeyTable() { return State().table; }

int HotkeyId(const std::string& identText) {
  auto& ids = State().ids;
  const auto found = ids.find(identText);
  if (found != ids.end()) return found->second;
  // Ids are handed out as 1, 2, 3 in order of first sight. Since the map never loses an entry, its
  // size plus one is always unused, and an id is never 0.
  const int id = static_cast<int>(ids.size()) + 1;
  ids.emplace(identText, id);
  return id;
}

bool RegisterWindowHotkey(QWidget* window, unsigned modifiers, int key,
                          std::function<void()> callback, const std::string& identText) {
  Hotkeys& state = State();
  // Every row under this text gives up its grab before anything else is checked, even when this
  // registration then fails. The rows themselves stay in the table with their ids.
  for (const HotkeyEntry& entry : state.table) {
    if (entry.identText == identText) state.grabs.Release(entry.windowKey, entry.id);
  }
  // A null window falls back to the first visible top-level window of this process, which may
  // itself be null.
  if (window == nullptr) window = FindProcessWindow(static_cast<std::int64_t>(::getpid()));
  if (OnlySpaces(identText)) {
    ShowNotice(Gbk("热键的标识文本（第五个参数）不能为空！"));
    return false;
  }
  const int id = HotkeyId(identText);
  // A failed grab returns before the row is added, leaving the table as it was.
  if (!state.grabs.Grab(window, id, modifiers, key)) return false;
  state.table.push_back({QPointer<QWidget>(window), window, identText, id, std::move(callback)});
  // Only the registration that makes the table non-empty hooks a window. Later rows leave the
  // first window hooked, so presses for any other window are never dispatched.
  if (state.table.size() == 1) {
    state.hooked = window;
    state.grabs.Hook(
        [](const QWidget* target, int hotkeyId) { return HotkeyWindowProc(target, hotkeyId); });
  }
  return true;
}

void UnregisterAllHotkeys(QWidget* window) {
  (void)window;  // every row goes, whichever window it was registered for
  Hotkeys& state = State();
  // Each row's grab is released first. With an empty table nothing was hooked, so the early return
  // skips Unhook.
  for (const HotkeyEntry& entry : state.table) state.grabs.Release(entry.windowKey, entry.id);
  if (state.table.empty()) return;
  state.grabs.Unhook();
  state.hooked = nullptr;
  state.table.clear();
}

bool HotkeyWindowProc(const QWidget* window, int id) {
  Hotkeys& state = State();
  // A press for any window other than the hooked one is passed on unhandled.
  if (window != state.hooked) return false;
  // Re-registering under the same text adds another row with the same id, so several rows can
  // share an id; find_if takes the earliest.
  const auto entry = std::find_if(state.table.begin(), state.table.end(),
                                  [&](const HotkeyEntry& e) { return e.id == id; });
  if (entry == state.table.end()) return false;
  // A window destroyed without releasing its keys gets no more calls.
  if (entry->windowKey != nullptr && entry->window.isNull()) return false;
  // A copy: the callback may register or release keys and so change the table.
  const std::function<void()> callback = entry->callback;
  // A row with an empty callback still counts as handled.
  if (callback) callback();
  return true;
}

std::string KeyName(int vk) {
  // Digits and capital letters share their ASCII code with the virtual-key code, so the character
  // itself names the key.
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk)) + Gbk("键");
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk)) + Gbk("键");
  // Codes 112..127 are F1..F16, so 116 gives "F5键".
  if (vk >= 112 && vk <= 127) return "F" + std::to_string(vk - 111) + Gbk("键");
  static const std::map<int, const char*> names = {
      {3, "Break"},        {8, "退格键"},      {13, "回车键"},        {16, "Shift键"},
      {17, "Ctrl键"},      {18, "Alt键"},      {19, "Pause键"},       {20, "Caps Lock键"},
      {27, "Esc键"},       {32, "空格键"},     {33, "PageUp键"},      {34, "PageDown键"},
      {35, "End键"},       {36, "Home键"},     {37, "左光标键"},      {38, "上光标键"},
      {39, "右光标键"},    {40, "下光标键"},   {44, "PrtSc键"},       {45, "Ins键"},
      {46, "Del键"},       {91, "Win键"},      {93, "菜单键"},        {106, "乘号键"},
      {107, "加号键"},     {144, "NumLock键"}, {145, "ScrollLock键"}, {160, "左Shift键"},
      {161, "右Shift键"},  {162, "左Ctrl键"},  {163, "右Ctrl键"},     {164, "左Alt键"},
      {165, "右Alt键"},    {186, "分号键"},    {187, "等号键"},       {188, "逗号键"},
      {189, "减号键"},     {190, "圆点键"},    {191, "除号键"},       {192, "反撇号键"},
      {219, "左中括号键"}, {220, "斜杠键"},    {221, "右中括号键"},   {222, "单引号键"},
  };
  const auto found = names.find(vk);
  // A code missing from the table gives an empty string.
  return found == names.end() ? std::string() : Gbk(found->second);
}

int VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
  // With the keypad flag, digits map to 96..105 (Qt::Key_7 gives 103) and operator keys to their
  // keypad codes. Keypad Enter shares Return's 13.
  if (modifiers & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk:
        return 106;
      case Qt::Key_Plus:
        return 107;
      case Qt::Key_Minus:
        return 109;
      case Qt::Key_Period:
      case Qt::Key_Comma:
        return 110;
      case Qt::Key_Slash:
        return 111;
      case Qt::Key_Enter:
        return 13;
      default:
        break;  // keypad keys without NumLock act as the keys they show
    }
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;  // same codes as ASCII
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
  // F1..F24 map to 112..135, so Qt::Key_F5 gives 116.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
  static const std::map<int, int> keys = {
      {Qt::Key_Backspace, 8},
      {Qt::Key_Tab, 9},
      {Qt::Key_Backtab, 9},
      {Qt::Key_Clear, 12},
      {Qt::Key_Return, 13},
      {Qt::Key_Enter, 13},
      {Qt::Key_Shift, 16},
      {Qt::Key_Control, 17},
      {Qt::Key_Alt, 18},
      {Qt::Key_Pause, 19},
      {Qt::Key_CapsLock, 20},
      {Qt::Key_Escape, 27},
      {Qt::Key_Space, 32},
      {Qt::Key_PageUp, 33},
      {Qt::Key_PageDown, 34},
      {Qt::Key_End, 35},
      {Qt::Key_Home, 36},
      {Qt::Key_Left, 37},
      {Qt::Key_Up, 38},
      {Qt::Key_Right, 39},
      {Qt::Key_Down, 40},
      {Qt::Key_Select, 41},
      {Qt::Key_Printer, 42},
      {Qt::Key_Execute, 43},
      {Qt::Key_Print, 44},
      {Qt::Key_Insert, 45},
      {Qt::Key_Delete, 46},
      {Qt::Key_Help, 47},
      {Qt::Key_Meta, 91},
      {Qt::Key_Super_L, 91},
      {Qt::Key_Super_R, 92},
      {Qt::Key_Menu, 93},
      {Qt::Key_NumLock, 144},
      {Qt::Key_ScrollLock, 145},
      // Punctuation keys by what they show with and without Shift (US layout).
      {Qt::Key_Semicolon, 186},
      {Qt::Key_Colon, 186},
      {Qt::Key_Equal, 187},
      {Qt::Key_Plus, 187},
      {Qt::Key_Comma, 188},
      {Qt::Key_Less, 188},
      {Qt::Key_Minus, 189},
      {Qt::Key_Underscore, 189},
      {Qt::Key_Period, 190},
      {Qt::Key_Greater, 190},
      {Qt::Key_Slash, 191},
      {Qt::Key_Question, 191},
      {Qt::Key_QuoteLeft, 192},
      {Qt::Key_AsciiTilde, 192},
      {Qt::Key_BracketLeft, 219},
      {Qt::Key_BraceLeft, 219},
      {Qt::Key_Backslash, 220},
      {Qt::Key_Bar, 220},
      {Qt::Key_BracketRight, 221},
      {Qt::Key_BraceRight, 221},
      {Qt::Key_Apostrophe, 222},
      {Qt::Key_QuoteDbl, 222},
      // Shifted digits.
      {Qt::Key_ParenRight, '0'},
      {Qt::Key_Exclam, '1'},
      {Qt::Key_At, '2'},
      {Qt::Key_NumberSign, '3'},
      {Qt::Key_Dollar, '4'},
      {Qt::Key_Percent, '5'},
      {Qt::Key_AsciiCircum, '6'},
      {Qt::Key_Ampersand, '7'},
      {Qt::Key_Asterisk, '8'},
      {Qt::Key_ParenLeft, '9'},
  };
  const auto found = keys.find(key);
  // A key missing from the table gives 0.
  return found == keys.end() ? 0 : found->second;
}

std::vector<TopWindowInfo> WindowSnapshot() {
  std::vector<TopWindowInfo> snapshot;
  // Without a QApplication there are no widgets to list, so the snapshot is empty.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return snapshot;
  const std::int64_t process = ::getpid();
  const std::int64_t thread = ::gettid();  // widgets live on this, the window thread
  // Qt keeps top-level widgets unordered; their native windows are listed in
  // the order they were made, which puts the program's first window first.
  const QWidgetList widgets = QApplication::topLevelWidgets();
  std::vector<QWidget*> ordered;
  // The nested loops pair each native window with its widget, keeping the order of
  // topLevelWindows().
  for (QWindow* handle : QGuiApplication::topLevelWindows()) {
    for (QWidget* widget : widgets) {
      if (widget->windowHandle() == handle) ordered.push_back(widget);
    }
  }
  for (QWidget* widget : widgets) {  // never shown, so without a native window
    if (std::find(ordered.begin(), ordered.end(), widget) == ordered.end())
      ordered.push_back(widget);
  }
  for (QWidget* widget : ordered) {
    TopWindowInfo info;
    info.window = widget;
    info.processId = process;
    // A widget owned by another thread gets thread id 0.
    info.threadId = widget->thread() == QThread::currentThread() ? thread : 0;
    // The title and class name are cut to whole GBK characters, at most 255 and 49 bytes.
    info.title = CutGbk(FromQString(widget->windowTitle()), 255);
    info.className = CutGbk(widget->metaObject()->className(), 49);
    info.visible = widget->isVisible();
    snapshot.push_back(std::move(info));
  }
  return snapshot;
}

QWidget* FindProcessWindow(std::int64_t processId, const std::string& titlePart,
                           const std::string& classPart) {
  for (const TopWindowInfo& info : WindowSnapshot()) {
    // Only visible windows qualify, and with the default empty parts the first visible window of
    // the snapshot wins. A process id other than this process's never matches, because every
    // snapshot row carries getpid().
    if (info.processId == processId && info.visible &&
        ContainsIgnoringCase(info.title, titlePart) &&
        ContainsIgnoringCase(info.className, classPart)) {
      return info.window;
    }
  }
  return nullptr;
}

int ShowNotice(const std::string& text, unsigned style, const std::string& caption,
               QWidget* owner) {
  if (owner == nullptr) owner = FindProcessWindow(static_cast<std::int64_t>(::getpid()));
  const QString title = ToQString(caption.empty() ? Gbk("友情提醒") : caption);
  PromptIcon icon = PromptIcon::None;
  // The high nibble picks the icon, and an unknown value shows none.
  switch (style & 0xF0) {
    case kNoticeError:
      icon = PromptIcon::Error;
      break;
    case kNoticeQuestion:
      icon = PromptIcon::Question;
      break;
    case kNoticeWarning:
      icon = PromptIcon::Warning;
      break;
    case kNoticeInformation:
      icon = PromptIcon::Information;
      break;
    default:
      break;
  }
  // Results are the button numbers 1 OK, 2 Cancel, 6 Yes, 7 No, less one.
  switch (style & 0x0F) {
    // Question answers true for its first button, so OK gives 0 and Cancel 1; for Yes/No, Yes
    // gives 5 and No gives 6.
    case kNoticeOkCancel:
      return prompts().Question(owner, title, ToQString(text)) ? 0 : 1;
    case kNoticeYesNo:
      return prompts().Question(owner, title, ToQString(text)) ? 5 : 6;
    default:
      // kNoticeOk and any unknown button nibble show a plain message and count as OK.
      prompts().Message(owner, title, ToQString(text), icon);
      return 0;
  }
}

}  // namespace ombrix
