// What TtsWindow asks of the speech engine, seen by a stand-in engine that
// records every call: the login and greeting at opening, the farewell and
// logout at closing, and for each sentence a session whose parameters carry
// the window's settings, with the text in the encoding the session names and
// without the characters that cannot be spoken.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <sstream>

#include "base/engine_folder.h"
#include "fake_msc.h"
#include "find_child.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "text/text.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "tts_test_support.h"
#include "tts_window_fixture.h"
#include "ui/tool_window.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

decltype(&FakeMsc_Reset) g_reset = nullptr;
decltype(&FakeMsc_Log) g_log = nullptr;

// The stand-in goes where the service loads "msc.dll" from, before anything
// binds it; sound goes nowhere.
class FakeEngineEnvironment : public testkit::TtsEnvironment {
 public:
  FakeEngineEnvironment() : TtsEnvironment("dummy") {}
  void SetUp() override {
    TtsEnvironment::SetUp();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("MscAppId", "0123abcd", 1);
    const std::string library = DeploymentFolder() + "msc.dll";
    fs::copy_file(OMBRIX_FAKE_MSC, library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    g_reset = reinterpret_cast<decltype(g_reset)>(dlsym(handle, "FakeMsc_Reset"));
    g_log = reinterpret_cast<decltype(g_log)>(dlsym(handle, "FakeMsc_Log"));
    ASSERT_TRUE(g_reset && g_log);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeEngineEnvironment);

// The calls of the log whose lines start with `prefix`, the prefix cut off.
std::vector<std::string> Calls(const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream lines(g_log());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}
// The texts handed to QTTSTextPut, read as `encoding` (the name the window
// offers), back in UTF-8; "(invalid)" for bytes that are not such text.
std::vector<std::string> SpokenTexts(const std::string& encoding = "GBK") {
  const std::string from = encoding == "UNICODE"  ? "UTF-16LE"
                           : encoding == "UTF8"   ? "UTF-8"
                           : encoding == "GB2312" ? "GBK"
                                                  : encoding;
  std::vector<std::string> out;
  for (const std::string& call : Calls("QTTSTextPut session=sid-1 text=")) {
    std::string bytes = call.substr(0, call.rfind(" length="));
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    std::string text(bytes.size() * 4 + 4, '\0');
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char* o = text.data();
    std::size_t outLeft = text.size();
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.push_back(ok ? text.substr(0, text.size() - outLeft) : "(invalid)");
  }
  return out;
}

const char* const kInitialParams =
    "engine_type=,voice_name=xiaoyan,speed=50,volume=50,pitch=50,"
    "tts_res_path=fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024,rdn=,rcn=,text_encoding=GB2312,"
    "sample_rate=,background_sound=,aue=,ttp=,speed_increase=1,effect=";

std::string WithValue(std::string params, const std::string& key, const std::string& value) {
  const auto at = params.find("," + key + "=") + key.size() + 2;
  const auto end = params.find(',', at);
  return params.replace(at, end - at, value);
}

using testkit::Find;

class TtsWindowEngineCallsTest : public testkit::TtsWindowFixture {
 protected:
  void SetUp() override {
    TtsWindowFixture::SetUp();
    g_reset();
    Open();
  }
  // Play/save with the window's current settings; the parameters of each
  // session it began.
  std::vector<std::string> PlayAndCollect() {
    g_reset();
    QTest::mouseClick(Find(window_, "超级按钮1"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([this] { return Find(window_, "超级按钮1")->isEnabled(); }, 10000));
    return Calls("QTTSSessionBegin params=");
  }
};

TEST_F(TtsWindowEngineCallsTest, OpeningLogsInAndGreetsClosingSaysGoodbyeAndLogsOut) {
  // SetUp reset the log after opening: open a second window to watch it.
  g_reset();
  window_->close();
  QTest::qWait(20);
  EXPECT_THAT(SpokenTexts(), ElementsAre("期待你的再次使用"));
  EXPECT_EQ(Calls("MSPLogout").size(), 1u);
  const std::string closing = g_log();
  EXPECT_LT(closing.find("QTTSTextPut"), closing.find("MSPLogout")) << "farewell, then logout";
  EXPECT_TRUE(launcher_->isVisible());

  g_reset();
  window_ = new TtsWindow;
  window_->show();
  QTest::qWait(20);
  EXPECT_THAT(Calls("MSPLogin "), ElementsAre("user= password= params=appid=0123abcd"));
  EXPECT_THAT(SpokenTexts(), ElementsAre("欢迎使用文字转语音软件"));
  const std::string opening = g_log();
  EXPECT_LT(opening.find("MSPLogin"), opening.find("QTTSTextPut")) << "login, then greeting";
}

TEST_F(TtsWindowEngineCallsTest, EachSentenceIsASessionWithTheInitialSettings) {
  Find<QPlainTextEdit>(window_, "编辑框1")->setPlainText(QStringLiteral("你好。世界"));
  const std::vector<std::string> sessions = PlayAndCollect();
  EXPECT_THAT(sessions, ElementsAre(kInitialParams, kInitialParams));
  EXPECT_THAT(SpokenTexts(), ElementsAre("你好。", "世界。"));
  EXPECT_EQ(Calls("QTTSSessionEnd session=sid-1").size(), 2u);
  // The stand-in gives no audio: the window says so instead of "saved".
  EXPECT_EQ(Find<QStatusBar>(window_, "状态条1")->currentMessage(),
            QStringLiteral("没有合成出语音，音频文件没有保存"));
}

TEST_F(TtsWindowEngineCallsTest, EachSettingChangesOnlyItsOwnValue) {
  Find<QPlainTextEdit>(window_, "编辑框1")->setPlainText(QStringLiteral("你好"));
  struct Case {
    const char* name;
    std::function<void(QWidget*)> set;
    const char* key;
    const char* value;
  };
  const auto encoding = [](int index) {
    return [index](QWidget* w) { Find<QComboBox>(w, "组合框2")->setCurrentIndex(index); };
  };
  const Case cases[] = {
      {"GBK", encoding(1), "text_encoding", "GBK"},
      {"BIG5", encoding(2), "text_encoding", "BIG5"},
      {"UNICODE", encoding(3), "text_encoding", "UNICODE"},
      {"GB18030", encoding(4), "text_encoding", "GB18030"},
      {"UTF8", encoding(5), "text_encoding", "UTF8"},
      {"voice 4", [](QWidget* w) { Find<QComboBox>(w, "组合框1")->setCurrentIndex(4); },
       "voice_name", "donaldduck"},
      {"voice 16", [](QWidget* w) { Find<QComboBox>(w, "组合框1")->setCurrentIndex(16); },
       "voice_name", "john"},
      {"speed", [](QWidget* w) { Find<QLineEdit>(w, "编辑框_语速")->setText("80"); }, "speed",
       "80"},
      {"pitch", [](QWidget* w) { Find<QLineEdit>(w, "编辑框_语调")->setText("20"); }, "pitch",
       "20"},
      {"volume", [](QWidget* w) { Find<QSlider>(w, "滑块条1")->setValue(100); }, "volume", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Find<QComboBox>(window_, "组合框1")->setCurrentIndex(0);
    Find<QComboBox>(window_, "组合框2")->setCurrentIndex(0);
    Find<QLineEdit>(window_, "编辑框_语速")->setText("50");
    Find<QLineEdit>(window_, "编辑框_语调")->setText("50");
    Find<QSlider>(window_, "滑块条1")->setValue(50);
    c.set(window_);
    EXPECT_THAT(PlayAndCollect(), ElementsAre(WithValue(kInitialParams, c.key, c.value)));
    const std::string encoding =
        std::string(c.key) == "text_encoding" ? c.value : std::string("GB2312");
    EXPECT_THAT(SpokenTexts(encoding), ElementsAre("你好。"))
        << "the typed text, in the encoding the session names";
  }
}

TEST_F(TtsWindowEngineCallsTest, CharactersThatCannotBeSpokenAreLeftOutAndTheUserIsTold) {
  Find<QPlainTextEdit>(window_, "编辑框1")->setPlainText(QStringLiteral("你好😀。世界𠮷"));
  prompts_->records.clear();
  PlayAndCollect();
  EXPECT_THAT(SpokenTexts(), ElementsAre("你好。", "世界。")) << "no \"?\" in their place";
  const auto messages = prompts_->OfKind("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("提示信息"));
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("语音里略过了它们：😀𠮷")))
      << messages[0].text.toStdString();

  // Nothing left to speak: refused, and nothing runs.
  Find<QPlainTextEdit>(window_, "编辑框1")->setPlainText(QStringLiteral("😀😀"));
  prompts_->records.clear();
  g_reset();
  QTest::mouseClick(Find(window_, "超级按钮1"), Qt::LeftButton);
  ASSERT_EQ(prompts_->OfKind("message").size(), 1u);
  EXPECT_TRUE(
      prompts_->OfKind("message")[0].text.startsWith(QStringLiteral("文字里没有能朗读的字符")));
  EXPECT_TRUE(Calls("QTTSSessionBegin").empty());
  EXPECT_TRUE(Find(window_, "超级按钮1")->isEnabled());
}

TEST_F(TtsWindowEngineCallsTest, SpeedAndPitchTakeOnlyNumbersTheEngineUnderstands) {
  for (const char* name : {"编辑框_语速", "编辑框_语调"}) {
    auto* edit = Find<QLineEdit>(window_, name);
    edit->clear();
    QTest::keyClicks(edit, "1a5-0");
    // Letters and signs are refused; a number beyond 100 the engine clamps.
    EXPECT_EQ(edit->text(), QStringLiteral("150")) << name;
    edit->clear();
    QTest::keyClicks(edit, "100");
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
  }
}

}  // namespace
}  // namespace ombrix
