// What AudioPlayer asks of the engine, seen through a recording stand-in
// deployed as "bass.dll" before the player is made (a file already there is
// loaded as it is).
#include "sound/audio_player.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "pulse_fixture.h"
#include "text/text.h"

namespace ombrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The deployment folder lives under TMPDIR; this process gets a fresh one,
// with the stand-in already in place.
class FakeEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = std::string(::testing::TempDir()) + "player_fake.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ::setenv("TMPDIR", folder.c_str(), 1);
    std::filesystem::copy_file(OMBRIX_FAKE_BASS, DeploymentFolder() + "bass.dll");
  }
  void TearDown() override { testkit::RemoveTree(folder); }
  static inline std::string folder;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeEngineEnvironment);

class PlayerCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen((DeploymentFolder() + "bass.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    take_ = reinterpret_cast<void (*)(std::vector<std::string>*)>(
        ::dlsym(library_, "FakeBass_TakeCalls"));
    setResult_ = reinterpret_cast<void (*)(std::uint64_t)>(::dlsym(library_, "FakeBass_SetResult"));
    ASSERT_NE(take_, nullptr);
    ASSERT_NE(setResult_, nullptr);
    Calls();
    setResult_(1);
  }
  void TearDown() override {
    if (library_) ::dlclose(library_);
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    take_(&calls);
    return calls;
  }
  static std::string Pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
  }

  void* library_ = nullptr;
  void (*take_)(std::vector<std::string>*) = nullptr;
  void (*setResult_)(std::uint64_t) = nullptr;
};

TEST_F(PlayerCalls, InitPassesItsArgumentsWithDefaults) {
  AudioPlayer player;
  EXPECT_TRUE(player.Init());
  int window = 0;
  setResult_(0);
  EXPECT_FALSE(player.Init(2, 22050, 0, &window));
  EXPECT_THAT(Calls(), ElementsAre("BASS_Init(-1, 44100, 0, (nil), (nil))",
                                   "BASS_Init(2, 22050, 0, " + Pointer(&window) + ", (nil))"));
}

// The source is chosen in a fixed order: an existing file, else the bytes,
// else the address; nothing at all makes no call.
TEST_F(PlayerCalls, CreateStreamChoosesItsSource) {
  AudioPlayer player;
  const std::string dir = FakeEngineEnvironment::folder + "/缓存";
  std::filesystem::create_directories(dir);
  const std::string fileUtf8 = dir + "/句子 1.wav";
  ASSERT_TRUE(testkit::WriteFile(fileUtf8, "RIFF"));
  const std::string file = Utf8ToGbk(fileUtf8);  // callers hold GBK paths
  const std::string missing = Utf8ToGbk(dir + "/没有.wav");
  const std::string folderPath = Utf8ToGbk(dir);
  const std::string data = "some audio bytes";
  const std::string urlUtf8 = "http://127.0.0.1:9/声音.mp3";
  const std::string urlGbk = Utf8ToGbk(urlUtf8);

  struct Case {
    const char* name;
    std::string path, bytes, address;
    std::uint64_t offset;
    std::string expected;  // "" : no call
  };
  const std::string memoryCall = "BASS_StreamCreateFile(1, " + Pointer(data.data()) + ", 4, 16, 0)";
  const std::vector<Case> cases = {
      {"nothing", "", "", "", 0, ""},
      {"file over data and address", file, data, urlGbk, 7,
       "BASS_StreamCreateFile(0, \"" + fileUtf8 + "\", 7, 0, 0)"},
      {"missing file: data", missing, data, urlGbk, 4, memoryCall},
      {"folder is no file: data", folderPath, data, "", 4, memoryCall},
      {"data only", "", data, "", 4, memoryCall},
      {"missing file, no data: address", missing, "", urlGbk, 9,
       "BASS_StreamCreateURL(\"" + urlUtf8 + "\", 9, 0, (nil), (nil))"},
      {"missing file only", missing, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    // Data is passed by reference so the engine reads the caller's bytes.
    const std::string& bytes = c.bytes.empty() ? c.bytes : data;
    const StreamHandle handle = player.CreateStream(c.path, bytes, c.address, c.offset);
    const auto calls = Calls();
    if (c.expected.empty()) {
      EXPECT_EQ(handle, 0u) << c.name;
      EXPECT_THAT(calls, IsEmpty()) << c.name;
    } else {
      EXPECT_EQ(handle, 1u) << c.name;
      EXPECT_THAT(calls, ElementsAre(c.expected)) << c.name;
    }
  }
  // The engine's answer comes back unchanged, failure included.
  setResult_(0);
  EXPECT_EQ(player.CreateStream("", data), 0u);
  setResult_(77);
  EXPECT_EQ(player.CreateStream("", data), 77u);
}

TEST_F(PlayerCalls, PlayRefusesHandleZeroAndRestartsByDefault) {
  AudioPlayer player;
  EXPECT_FALSE(player.Play(0));
  EXPECT_FALSE(player.Play(0, false));
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_TRUE(player.Play(5));
  EXPECT_TRUE(player.Play(5, false));
  setResult_(0);
  EXPECT_FALSE(player.Play(6));
  EXPECT_THAT(Calls(), ElementsAre("BASS_ChannelPlay(5, 1)", "BASS_ChannelPlay(5, 0)",
                                   "BASS_ChannelPlay(6, 1)"));
}

// Every other operation is one call with its arguments (positions in bytes,
// mode 0) and hands back the engine's answer unchanged.
TEST_F(PlayerCalls, OperationsPassThrough) {
  AudioPlayer player;
  for (const std::uint64_t answer : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}}) {
    setResult_(answer);
    EXPECT_EQ(player.Pause(3), answer != 0);
    EXPECT_EQ(player.Stop(3), answer != 0);
    EXPECT_EQ(player.SetPosition(3, 0x123456789ull), answer != 0);
    EXPECT_EQ(player.IsActive(3), static_cast<int>(answer));
    EXPECT_EQ(player.FreeStream(3), answer != 0);
    EXPECT_EQ(player.GetPosition(3), answer);
    EXPECT_THAT(Calls(),
                ElementsAre("BASS_ChannelPause(3)", "BASS_ChannelStop(3)",
                            "BASS_ChannelSetPosition(3, 4886718345, 0)", "BASS_ChannelIsActive(3)",
                            "BASS_StreamFree(3)", "BASS_ChannelGetPosition(3, 0)"));
  }
  setResult_(UINT64_MAX);
  EXPECT_EQ(player.GetPosition(0), UINT64_MAX);
  // Handle 0 is the engine's to refuse for everything but Play.
  EXPECT_THAT(Calls(), ElementsAre("BASS_ChannelGetPosition(0, 0)"));
}

TEST_F(PlayerCalls, MakingAndDroppingPlayersCallsNothing) {
  { AudioPlayer a; }
  {
    AudioPlayer b;
    AudioPlayer c;
  }
  EXPECT_THAT(Calls(), IsEmpty());
  // The stand-in placed before the first player was kept, not replaced.
  EXPECT_EQ(testkit::ReadFile(DeploymentFolder() + "bass.dll"),
            testkit::ReadFile(OMBRIX_FAKE_BASS));
}

}  // namespace
}  // namespace ombrix
