// Global hotkeys on a real X server (Xvfb): keys are pressed with xdotool
// while another client's window has the focus; a second X connection plays
// the other program that holds keys or takes them after we let go.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "asr/hotkeys.h"
#include "recording_prompts.h"
#include "text/text.h"

namespace ombrix {
namespace {

constexpr int kHome = 36;
constexpr int kEnd = 35;
constexpr int kF5 = 116;
constexpr int kF6 = 117;
constexpr int kF7 = 118;
constexpr int kF8 = 119;

// Another program on the same display.
class OtherClient {
 public:
  OtherClient() {
    int screen = 0;
    conn_ = xcb_connect(nullptr, &screen);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    symbols_ = xcb_key_symbols_alloc(conn_);
  }
  ~OtherClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
  }

  // A window of its own, mapped and given the keyboard focus.
  void TakeFocus() {
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(conn_, window_);
    Sync();
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    Sync();
  }
  bool HasFocus() {
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr), &std::free);
    return reply && reply->focus == window_;
  }
  // The keyboard's lock state as the server sees it.
  std::uint16_t Modifiers() {
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr), &std::free);
    return reply ? reply->mask : 0;
  }

  // Grabs a key without modifiers, as a program that wants it for itself;
  // false when someone else holds it.
  bool Grab(xcb_keysym_t sym) {
    xcb_generic_error_t* error =
        xcb_request_check(conn_, xcb_grab_key_checked(conn_, 1, root_, 0, Keycode(sym),
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }
  void Ungrab(xcb_keysym_t sym) {
    xcb_ungrab_key(conn_, Keycode(sym), root_, 0);
    Sync();
  }
  // Whether a press of the key reached this client within a second.
  bool SawPress(xcb_keysym_t sym) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const bool press = (event->response_type & 0x7F) == XCB_KEY_PRESS &&
                           reinterpret_cast<xcb_key_press_event_t*>(event)->detail == Keycode(sym);
        std::free(event);
        if (press) return true;
      }
      QTest::qWait(10);
    }
    return false;
  }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_keycode_t Keycode(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

void Press(const char* key) {
  ASSERT_EQ(QProcess::execute("xdotool", {"key", QString::fromLatin1(key)}), 0) << key;
}

class GlobalHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QString::fromUtf8("语音转文字"));
    window_->show();
    other_.TakeFocus();
  }
  void TearDown() override {
    UnregisterAllHotkeys(window_.get());
    window_.reset();
  }
  std::function<void()> Counter(int* count) {
    return [count] { ++*count; };
  }

  std::unique_ptr<QWidget> window_;
  OtherClient other_;
};

TEST_F(GlobalHotkeys, FireWhateverHasTheFocusAndWhateverTheLockKeys) {
  int starts = 0;
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kHome, Counter(&starts), Gbk("开始")));
  ASSERT_EQ(HotkeyTable().size(), 1u);
  EXPECT_EQ(HotkeyTable()[0].identText, Gbk("开始"));
  ASSERT_TRUE(other_.HasFocus());
  Press("Home");
  QTRY_COMPARE(starts, 1);

  Press("Num_Lock");
  ASSERT_NE(other_.Modifiers() & XCB_MOD_MASK_2, 0) << "NumLock did not come on";
  Press("Home");
  QTRY_COMPARE(starts, 2);
  Press("Caps_Lock");
  ASSERT_NE(other_.Modifiers() & XCB_MOD_MASK_LOCK, 0) << "CapsLock did not come on";
  Press("Home");
  QTRY_COMPARE(starts, 3);
  Press("Num_Lock");
  Press("Home");
  QTRY_COMPARE(starts, 4);
  Press("Caps_Lock");
  EXPECT_EQ(other_.Modifiers() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), 0);
  EXPECT_TRUE(other_.HasFocus());  // the focus never came to us

  // With a modifier the key is another combination: not ours.
  int stops = 0;
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kEnd, Counter(&stops), Gbk("停止")));
  Press("shift+Home");
  Press("End");
  QTRY_COMPARE(stops, 1);
  EXPECT_EQ(starts, 4);
}

TEST_F(GlobalHotkeys, ReRegisteringMovesTheKeyAndTheFirstRowAnswers) {
  int home = 0, f5 = 0, stops = 0;
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kHome, Counter(&home), Gbk("开始")));
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kEnd, Counter(&stops), Gbk("停止")));
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kF5, Counter(&f5), Gbk("开始")));
  ASSERT_EQ(HotkeyTable().size(), 3u);
  EXPECT_EQ(HotkeyTable()[0].id, HotkeyTable()[2].id);
  // X delivers in order: once End has arrived, a press of Home would have too.
  Press("Home");
  Press("End");
  QTRY_COMPARE(stops, 1);
  EXPECT_EQ(home, 0);
  // F5 runs under the id of "开始", whose first row is the Home one.
  Press("F5");
  QTRY_COMPARE(home, 1);
  EXPECT_EQ(f5, 0);
  // Home is free again: another program can have it.
  EXPECT_TRUE(other_.Grab(XK_Home));
  other_.Ungrab(XK_Home);
}

TEST_F(GlobalHotkeys, KeysHeldElsewhereAreRefused) {
  int starts = 0, stops = 0;
  ASSERT_TRUE(other_.Grab(XK_F7));
  EXPECT_FALSE(RegisterWindowHotkey(window_.get(), 0, kF7, Counter(&stops), Gbk("停止")));
  EXPECT_TRUE(HotkeyTable().empty());
  other_.Ungrab(XK_F7);
  EXPECT_TRUE(RegisterWindowHotkey(window_.get(), 0, kF7, Counter(&stops), Gbk("停止")));

  // Held by another registration of ours.
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kF6, Counter(&starts), Gbk("开始")));
  EXPECT_FALSE(RegisterWindowHotkey(window_.get(), 0, kF6, Counter(&stops), Gbk("停止")));
  EXPECT_EQ(HotkeyTable().size(), 2u);
  // "停止" released F7 before it failed on F6: it has no key now.
  Press("F7");
  Press("F6");
  QTRY_COMPARE(starts, 1);
  EXPECT_EQ(stops, 0);

  // A code that stands for no key.
  EXPECT_FALSE(RegisterWindowHotkey(window_.get(), 0, 0xE8, Counter(&stops), Gbk("停止")));
  EXPECT_EQ(HotkeyTable().size(), 2u);
}

TEST_F(GlobalHotkeys, UnregisterReleasesEveryKeyAndRegisteringHooksAgain) {
  int starts = 0, stops = 0;
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kHome, Counter(&starts), Gbk("开始")));
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kEnd, Counter(&stops), Gbk("停止")));
  UnregisterAllHotkeys(window_.get());
  EXPECT_TRUE(HotkeyTable().empty());
  // The keys are back with the X server: another program gets them.
  ASSERT_TRUE(other_.Grab(XK_Home));
  ASSERT_TRUE(other_.Grab(XK_End));
  Press("Home");
  EXPECT_TRUE(other_.SawPress(XK_Home));
  other_.Ungrab(XK_Home);
  other_.Ungrab(XK_End);
  EXPECT_EQ(starts + stops, 0);
  UnregisterAllHotkeys(window_.get());  // an empty table: nothing happens

  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kF8, Counter(&stops), Gbk("停止")));
  Press("F8");
  QTRY_COMPARE(stops, 1);
}

TEST_F(GlobalHotkeys, OnlyTheHookedWindowIsServed) {
  int mine = 0, theirs = 0;
  QWidget second;
  second.show();
  ASSERT_TRUE(RegisterWindowHotkey(window_.get(), 0, kHome, Counter(&mine), Gbk("开始")));
  // Registered for a second window while the first is hooked: the key is
  // taken, but its presses go on like any other event.
  ASSERT_TRUE(RegisterWindowHotkey(&second, 0, kEnd, Counter(&theirs), Gbk("停止")));
  EXPECT_FALSE(HotkeyWindowProc(&second, HotkeyId(Gbk("停止"))));
  Press("End");
  Press("Home");
  QTRY_COMPARE(mine, 1);
  EXPECT_EQ(theirs, 0);
}

TEST_F(GlobalHotkeys, ADestroyedWindowGetsNoCalls) {
  int starts = 0, stops = 0;
  auto doomed = std::make_unique<QWidget>();
  doomed->show();
  ASSERT_TRUE(RegisterWindowHotkey(doomed.get(), 0, kHome, Counter(&starts), Gbk("开始")));
  ASSERT_TRUE(RegisterWindowHotkey(doomed.get(), 0, kEnd, Counter(&stops), Gbk("停止")));
  Press("End");
  QTRY_COMPARE(stops, 1);
  doomed.reset();
  Press("Home");
  Press("End");
  QTest::qWait(300);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(stops, 1);
}

TEST_F(GlobalHotkeys, NoWindowGivenTakesTheProcessWindowAndBlankTextsAreRefused) {
  testkit::ScopedRecordingPrompts prompts;
  int starts = 0;
  EXPECT_FALSE(RegisterWindowHotkey(nullptr, 0, kHome, Counter(&starts), "  "));
  ASSERT_EQ(prompts->records.size(), 1u);
  EXPECT_EQ(prompts->records[0].title, QString::fromUtf8("友情提醒"));
  EXPECT_TRUE(other_.Grab(XK_Home));  // nothing was grabbed
  other_.Ungrab(XK_Home);

  ASSERT_TRUE(RegisterWindowHotkey(nullptr, 0, kHome, Counter(&starts), Gbk("开始")));
  EXPECT_EQ(HotkeyTable()[0].window, window_.get());
  Press("Home");
  QTRY_COMPARE(starts, 1);
}

}  // namespace
}  // namespace ombrix
