// Global hotkeys without a display (offscreen platform): the key-name table,
// key codes from Qt key events, ids, the window search, the notice box, and
// registration failing where there are no global grabs.
#include "asr/hotkeys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QMainWindow>
#include <QWidget>
#include <memory>

#include "recording_prompts.h"
#include "text/text.h"
#include "ui/qttext.h"

namespace ombrix {
namespace {

using testkit::ScopedRecordingPrompts;

struct Named {
  int code;
  const char* name;  // UTF-8; "" for no name
};

// Every named code, and codes around them that have no name.
const Named kNamedKeys[] = {
    {3, "Break"},
    {8, "退格键"},
    {13, "回车键"},
    {16, "Shift键"},
    {17, "Ctrl键"},
    {18, "Alt键"},
    {19, "Pause键"},
    {20, "Caps Lock键"},
    {27, "Esc键"},
    {32, "空格键"},
    {33, "PageUp键"},
    {34, "PageDown键"},
    {35, "End键"},
    {36, "Home键"},
    {37, "左光标键"},
    {38, "上光标键"},
    {39, "右光标键"},
    {40, "下光标键"},
    {44, "PrtSc键"},
    {45, "Ins键"},
    {46, "Del键"},
    {91, "Win键"},
    {93, "菜单键"},
    {106, "乘号键"},
    {107, "加号键"},
    {144, "NumLock键"},
    {145, "ScrollLock键"},
    {160, "左Shift键"},
    {161, "右Shift键"},
    {162, "左Ctrl键"},
    {163, "右Ctrl键"},
    {164, "左Alt键"},
    {165, "右Alt键"},
    {186, "分号键"},
    {187, "等号键"},
    {188, "逗号键"},
    {189, "减号键"},
    {190, "圆点键"},
    {191, "除号键"},
    {192, "反撇号键"},
    {219, "左中括号键"},
    {220, "斜杠键"},
    {221, "右中括号键"},
    {222, "单引号键"},
    // No names: keypad digits and operators, Tab, F17, and codes out of range.
    {0, ""},
    {9, ""},
    {12, ""},
    {47, ""},
    {58, ""},
    {64, ""},
    {91 + 1, ""},
    {96, ""},
    {105, ""},
    {108, ""},
    {109, ""},
    {110, ""},
    {111, ""},
    {128, ""},
    {166, ""},
    {223, ""},
    {255, ""},
    {-1, ""},
    {100000, ""},
};

// Each row's code goes through KeyName and is compared with its expected name passed through Gbk,
// so the unnamed rows check that KeyName returns what Gbk gives for an empty name; streaming the
// code labels any failing row.
TEST(KeyName, EveryNamedCodeAndTheGapsBetween) {
  for (const Named& key : kNamedKeys) EXPECT_EQ(KeyName(key.code), Gbk(key.name)) << key.code;
}

// The three ranges are built, not listed: a digit or letter code is its own character plus the
// suffix, and codes 112 to 127 count function keys from code minus 111.
TEST(KeyName, DigitLetterAndFunctionKeyRanges) {
  for (int code = 48; code <= 57; ++code)
    EXPECT_EQ(KeyName(code), std::string(1, static_cast<char>(code)) + Gbk("键")) << code;
  for (int code = 65; code <= 90; ++code)
    EXPECT_EQ(KeyName(code), std::string(1, static_cast<char>(code)) + Gbk("键")) << code;
  for (int code = 112; code <= 127; ++code)
    EXPECT_EQ(KeyName(code), "F" + std::to_string(code - 111) + Gbk("键")) << code;
  // Spot checks of the range formula: 113 - 111 = 2 gives F2, and 127 - 111 = 16 gives F16, the
  // last named function key.
  EXPECT_EQ(KeyName(113), Gbk("F2键"));
  EXPECT_EQ(KeyName(127), Gbk("F16键"));
}

struct QtKeyCase {
  int qtKey;
  Qt::KeyboardModifiers modifiers;
  int virtualKey;
};

// A shifted symbol maps to the key it sits on (Exclam with Shift gives 49, the 1 key). Keypad
// digits and operators move to their own codes, 0 to 96 and 9 to 105. Home with the keypad flag
// stays 36.
TEST(VirtualKeyFromQtKey, KeysTheSpeechWindowSeesInItsKeyFields) {
  const QtKeyCase cases[] = {
      {Qt::Key_Home, Qt::NoModifier, 36},
      {Qt::Key_End, Qt::NoModifier, 35},
      {Qt::Key_F2, Qt::NoModifier, 113},
      {Qt::Key_F16, Qt::NoModifier, 127},
      {Qt::Key_A, Qt::ShiftModifier, 65},
      {Qt::Key_Z, Qt::NoModifier, 90},
      {Qt::Key_0, Qt::NoModifier, 48},
      {Qt::Key_0, Qt::KeypadModifier, 96},
      {Qt::Key_9, Qt::KeypadModifier, 105},
      {Qt::Key_Exclam, Qt::ShiftModifier, 49},
      {Qt::Key_Asterisk, Qt::KeypadModifier, 106},
      {Qt::Key_Asterisk, Qt::ShiftModifier, 56},
      {Qt::Key_Plus, Qt::KeypadModifier, 107},
      {Qt::Key_Minus, Qt::KeypadModifier, 109},
      {Qt::Key_Minus, Qt::NoModifier, 189},
      {Qt::Key_Shift, Qt::ShiftModifier, 16},
      {Qt::Key_Semicolon, Qt::NoModifier, 186},
      {Qt::Key_BraceRight, Qt::ShiftModifier, 221},
      {Qt::Key_Space, Qt::NoModifier, 32},
      {Qt::Key_Tab, Qt::NoModifier, 9},
      {Qt::Key_Home, Qt::KeypadModifier, 36},
      {Qt::Key_unknown, Qt::NoModifier, 0},
  };
  for (const QtKeyCase& c : cases)
    EXPECT_EQ(VirtualKeyFromQtKey(c.qtKey, c.modifiers), c.virtualKey) << std::hex << c.qtKey;
  // What the key field shows for a key the user typed.
  EXPECT_EQ(KeyName(VirtualKeyFromQtKey(Qt::Key_F2)), Gbk("F2键"));
  // Keypad 1 falls between 96 and 105 and so gets code 97, which lies inside the unnamed keypad
  // range; the key field then shows an empty name.
  EXPECT_EQ(KeyName(VirtualKeyFromQtKey(Qt::Key_1, Qt::KeypadModifier)), "");
}

// Ids depend only on the byte content of the text. A different word, or the same word with a
// trailing space, gets a different id, so the text is not trimmed before hashing.
TEST(HotkeyId, OneIdPerText) {
  const int start = HotkeyId(Gbk("开始"));
  EXPECT_NE(start, 0);
  EXPECT_EQ(HotkeyId(Gbk("开始")), start);
  EXPECT_EQ(HotkeyId(std::string(Gbk("开始"))), start);  // the text counts, not where it is kept
  EXPECT_NE(HotkeyId(Gbk("停止")), start);
  EXPECT_NE(HotkeyId(Gbk("开始 ")), start);
}

// The fixture owns every window a test makes, so windows from one test cannot show up in another
// test's window search.
class Windows : public ::testing::Test {
 protected:
  void TearDown() override {
    // Windows are deleted in the order they were made; the vector keeps its now empty pointers
    // until the fixture itself goes.
    for (auto& w : windows_) w.reset();
  }
  // The default type gives class name QWidget. Make<QMainWindow> gives a different class, which
  // the class filter in the search tests relies on.
  template <class W = QWidget>
  W* Make(const char* titleUtf8, bool show) {
    auto* w = new W;
    w->setWindowTitle(QString::fromUtf8(titleUtf8));
    if (show) w->show();
    windows_.emplace_back(w);
    return w;
  }
  std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(Windows, FindProcessWindowTakesTheFirstVisibleMatch) {
  const std::int64_t me = ::getpid();
  EXPECT_EQ(FindProcessWindow(me), nullptr);  // nothing shown yet
  QWidget* hidden = Make("语音转文字 hidden", false);
  EXPECT_EQ(FindProcessWindow(me), nullptr);
  QWidget* plain = Make("Ombrix", true);
  auto* speech = Make<QMainWindow>("语音转文字", true);
  // With no filters the first visible window in creation order wins. The hidden one made earlier
  // is skipped.
  EXPECT_EQ(FindProcessWindow(me), plain);
  // The title filter is a substring match: "转文" lies inside the speech window's title.
  EXPECT_EQ(FindProcessWindow(me, Gbk("转文")), speech);
  EXPECT_EQ(FindProcessWindow(me, {}, "mainwindow"), speech);  // case ignored
  EXPECT_EQ(FindProcessWindow(me, "OMBRIX", "qwidget"), plain);
  EXPECT_EQ(FindProcessWindow(me, Gbk("转文"), "QWidget"),
            nullptr);  // only the hidden one has both
  // A process id with no windows of this process finds nothing, even though matching windows
  // exist.
  EXPECT_EQ(FindProcessWindow(me + 1), nullptr);

  // The snapshot lists hidden windows too, with their process, thread, title and class, which is
  // why the hidden window can be checked here.
  const std::vector<TopWindowInfo> snapshot = WindowSnapshot();
  const auto info = std::find_if(snapshot.begin(), snapshot.end(),
                                 [&](const TopWindowInfo& i) { return i.window == hidden; });
  ASSERT_NE(info, snapshot.end());
  EXPECT_FALSE(info->visible);
  EXPECT_EQ(info->processId, me);
  EXPECT_NE(info->threadId, 0);
  EXPECT_EQ(info->title, Gbk("语音转文字 hidden"));
  EXPECT_EQ(info->className, "QWidget");
}

TEST_F(Windows, LongTitlesAreCutAtWholeCharacters) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "字";
  QWidget* w = Make(("a" + title).c_str(), true);
  for (const TopWindowInfo& info : WindowSnapshot()) {
    if (info.window != w) continue;
    // The title is stored with two bytes per CJK character. "a" plus 127 of them is 1 + 254 = 255
    // bytes, and a 128th character would pass that limit, so the cut falls before it rather than
    // through it.
    EXPECT_EQ(info.title.size(), 255u);  // "a" and 127 characters of two bytes
    EXPECT_EQ(ToQString(info.title), w->windowTitle().left(128));
  }
  // The search still matches inside the cut title.
  EXPECT_EQ(FindProcessWindow(::getpid(), Gbk("字字字")), w);
}

TEST_F(Windows, CaseIsIgnoredOnlyForLetters) {
  // The second byte of "癆" is "A": folding it would turn the character into "癮".
  QWidget* w = Make("癆 Speech", true);
  // Only ASCII letters are folded, so "SPEECH" matches "Speech". The first character's trailing
  // byte is left alone, and so it does not match the other character.
  EXPECT_EQ(FindProcessWindow(::getpid(), Gbk("癆 SPEECH")), w);
  EXPECT_EQ(FindProcessWindow(::getpid(), Gbk("癮")), nullptr);
}

// With no title, flags or owner given, a notice is an information box titled "友情提醒", owned by the
// visible process window, and returns 0.
TEST_F(Windows, ShowNoticeDefaultsAndResults) {
  ScopedRecordingPrompts prompts;
  QWidget* main = Make("Ombrix", true);
  EXPECT_EQ(ShowNotice(Gbk("注意")), 0);
  ASSERT_EQ(prompts->records.size(), 1u);
  EXPECT_EQ(prompts->records[0].kind, "message");
  EXPECT_EQ(prompts->records[0].title, QString::fromUtf8("友情提醒"));
  EXPECT_EQ(prompts->records[0].text, QString::fromUtf8("注意"));
  EXPECT_EQ(prompts->records[0].owner, main);
  EXPECT_EQ(prompts->records[0].icon, PromptIcon::Information);

  QWidget other;
  EXPECT_EQ(ShowNotice(Gbk("出错"), kNoticeError, Gbk("错误提示"), &other), 0);
  EXPECT_EQ(prompts->records[1].title, QString::fromUtf8("错误提示"));
  EXPECT_EQ(prompts->records[1].owner, &other);
  EXPECT_EQ(prompts->records[1].icon, PromptIcon::Error);

  // Answers are taken in order, one per question box. A yes/no box returns 5 for yes and 6 for no;
  // an OK/Cancel box returns 0 and 1. All four count as question prompts.
  prompts->questionAnswers = {true, false, true, false};
  EXPECT_EQ(ShowNotice("?", kNoticeYesNo | kNoticeQuestion), 5);
  EXPECT_EQ(ShowNotice("?", kNoticeYesNo), 6);
  EXPECT_EQ(ShowNotice("?", kNoticeOkCancel), 0);
  EXPECT_EQ(ShowNotice("?", kNoticeOkCancel), 1);
  EXPECT_EQ(prompts->OfKind("question").size(), 4u);
}

// Offscreen there is nothing to grab, so a valid registration fails quietly. Blank texts, whether
// empty or only spaces, fail with a notice each, owned by the given window, naming the fifth
// argument.
TEST_F(Windows, NoGlobalGrabsOffscreenAndBlankTextsRefused) {
  ScopedRecordingPrompts prompts;
  QWidget* window = Make("语音转文字", true);
  int calls = 0;
  EXPECT_FALSE(RegisterWindowHotkey(
      window, 0, 36, [&] { ++calls; }, Gbk("开始")));
  EXPECT_TRUE(HotkeyTable().empty());
  EXPECT_TRUE(prompts->records.empty());  // the caller tells the user, not the module

  for (const std::string& blank : {std::string(), std::string("   ")}) {
    EXPECT_FALSE(RegisterWindowHotkey(
        window, 0, 36, [&] { ++calls; }, blank));
  }
  ASSERT_EQ(prompts->records.size(), 2u);
  EXPECT_EQ(prompts->records[0].title, QString::fromUtf8("友情提醒"));
  EXPECT_TRUE(prompts->records[0].text.contains(QString::fromUtf8("第五个参数")));
  EXPECT_EQ(prompts->records[0].owner, window);
  EXPECT_TRUE(HotkeyTable().empty());
  // Nothing registered, so nothing to dispatch.
  EXPECT_FALSE(HotkeyWindowProc(window, HotkeyId(Gbk("开始"))));
  // Unregistering with an empty table does nothing, and no callback ever ran.
  UnregisterAllHotkeys(window);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ombrix
