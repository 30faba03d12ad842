/*
 * Tests where libraries are deployed and how they are bound. PrivateFolderUnder returns a 0700
 * folder named ombrix-<uid> under the given parent. If that name is a symlink, a folder open to
 * others or a plain file, it returns another folder directly under the parent. DeployLibrary
 * writes an image only when its name is absent, and EngineFunction and EngineSymbol bind exports
 * from the deployed file, exiting with status 3 when either is missing. The fixture's tests set
 * TMPDIR once, before the first DeploymentFolder call.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/display.h"
#include "base/engine_binding.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using ombrix::testkit::ReadFile;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ombrix-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern's writable buffer is passed.
    path_ = ::mkdtemp(pattern.data());
  }
  // Removes the folder and everything in it, so each test leaves nothing under the system
  // temporary folder.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// lstat reports a symlink's own mode rather than its target's; 07777 keeps the permission, setuid,
// setgid and sticky bits.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DeploymentFolderTest, IsPrivateAndReusedAcrossCalls) {
  TempDir tmp;
  const std::string first = ombrix::PrivateFolderUnder(tmp.path().string() + "/");
  EXPECT_EQ(first, tmp.path().string() + "/ombrix-" + std::to_string(::getuid()) + "/");
  EXPECT_EQ(ModeOf(first), 0700u);
  // The same folder comes back with or without a trailing slash on the parent.
  EXPECT_EQ(ombrix::PrivateFolderUnder(tmp.path().string()), first);
}

TEST(DeploymentFolderTest, SquattedNamesAreNotTrusted) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& squatted, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"symlink to another folder",
       [](const fs::path& s, const fs::path& e) { fs::create_symlink(e, s); }},
      {"folder open to others",
       [](const fs::path& s, const fs::path&) {
         fs::create_directory(s);
         ::chmod(s.c_str(), 0777);
       }},
      {"plain file", [](const fs::path& s, const fs::path&) { std::ofstream(s) << "x"; }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path squatted = tmp.path() / ("ombrix-" + std::to_string(::getuid()));
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    c.prepare(squatted, elsewhere);
    const std::string chosen = ombrix::PrivateFolderUnder(tmp.path().string());
    EXPECT_NE(chosen, squatted.string() + "/") << c.what;
    EXPECT_EQ(ModeOf(chosen.substr(0, chosen.size() - 1)), 0700u) << c.what;
    // The chosen path ends in a slash, so the first parent_path only drops the empty file name;
    // this checks that the folder sits directly in tmp.
    EXPECT_EQ(fs::path(chosen).parent_path().parent_path(), tmp.path()) << c.what;
  }
}

// These run in the process's own deployment folder, which TMPDIR places in a
// temporary folder of the test (set before the first use).
class DeployTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held on the heap so the folder outlives each test and is removed once, in TearDownTestSuite.
    tmp_ = new TempDir;
    setenv("TMPDIR", tmp_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  static TempDir* tmp_;
};
TempDir* DeployTest::tmp_ = nullptr;

TEST_F(DeployTest, WritesOnlyWhenMissingAndKeepsWhatIsThere) {
  const std::string folder = ombrix::DeploymentFolder();
  const std::string own = tmp_->path().string() + "/ombrix-" + std::to_string(::getuid()) + "/";
  ASSERT_EQ(folder.rfind(own, 0), 0u) << folder;
  // Twelve bytes with a NUL after the first two, so the length is given explicitly and the bytes
  // past the NUL must also be written.
  const std::string image("MZ\0image-one", 12);
  ombrix::DeployLibrary("one.dll", image);
  EXPECT_EQ(ReadFile(folder + "one.dll"), image);

  ombrix::DeployLibrary("one.dll", "a different image");
  EXPECT_EQ(ReadFile(folder + "one.dll"), image) << "an existing file is never replaced";

  std::ofstream(folder + "two.dll") << "older version";
  ombrix::DeployLibrary("two.dll", image);
  EXPECT_EQ(ReadFile(folder + "two.dll"), "older version");

  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  // Only one.dll and two.dll are expected, so a leftover temporary file would raise the count.
  EXPECT_EQ(entries, 2);
}

TEST_F(DeployTest, BindsDeployedLibraryByExportName) {
  ombrix::DeployLibrary("fixture.dll", ReadFile(FIXTURE_ENGINE_PATH));
  auto answer = ombrix::EngineFunction<int (*)()>("fixture.dll", "fixture_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(ombrix::EngineFunction<int (*)()>("fixture.dll", "fixture_answer"), answer);
}

TEST_F(DeployTest, MissingFunctionOrLibraryIsFatalAndNamesBoth) {
  ombrix::DeployLibrary("fixture.dll", ReadFile(FIXTURE_ENGINE_PATH));
  // EXPECT_EXIT runs the call in a child process, and the message must name the library before the
  // export.
  EXPECT_EXIT(ombrix::EngineSymbol("fixture.dll", "no_such_function"), ::testing::ExitedWithCode(3),
              "fixture\\.dll.*no_such_function");
  EXPECT_EXIT(ombrix::EngineSymbol("absent.dll", "BASS_Init"), ::testing::ExitedWithCode(3),
              "absent\\.dll.*BASS_Init");
}

TEST_F(DeployTest, EmbeddedEnginesAreSharedObjects) {
  int embedded = 0;
  for (std::string_view image : {ombrix::BassImage(), ombrix::MscImage()}) {
    if (image.empty()) continue;  // engine not built in this configuration
    ++embedded;
    // The literal is split because a hex escape takes every hex digit that follows, and E is one.
    EXPECT_EQ(image.substr(0, 4), std::string_view("\x7F"
                                                   "ELF",
                                                   4));
  }
  if (embedded == 0) GTEST_SKIP() << "no engine is embedded in this build";
}

// The engine folder is named after these digests, worked out at build time: a
// digest that did not follow its image would let a rebuilt engine load an
// older build's file.
TEST_F(DeployTest, ImageDigestsAreTheImagesSha256) {
  const std::pair<std::string_view, std::string_view> engines[] = {
      {ombrix::BassImage(), ombrix::BassImageDigest()},
      {ombrix::MscImage(), ombrix::MscImageDigest()}};
  for (const auto& [image, digest] : engines) {
    if (image.empty()) {
      EXPECT_TRUE(digest.empty());
      continue;
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-shot SHA-256: EVP_Digest returns 1 on success and sets length to 32.
    ASSERT_EQ(EVP_Digest(image.data(), image.size(), hash, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    // Two lowercase hex digits per byte, 64 characters in all.
    for (unsigned int i = 0; i < length; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", hash[i]);
      hex += two;
    }
    EXPECT_EQ(digest, hex);
  }
  EXPECT_NE(ombrix::BassImageDigest(), ombrix::MscImageDigest());
}

TEST(DisplayTest, NoDisplayGivesOneLine) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool missing;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true},
      {":0", nullptr, nullptr, false},
      {nullptr, "wayland-0", nullptr, false},
      {nullptr, nullptr, "offscreen", false},
      {"", "", "", true},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable. The last case sets all three to empty strings, which must
    // also count as no display.
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    set("QT_QPA_PLATFORM", c.platform);
    const std::string msg = ombrix::MissingDisplayMessage("ombrix");
    EXPECT_EQ(!msg.empty(), c.missing);
    EXPECT_EQ(msg.find('\n'), std::string::npos);
  }
}

}  // namespace
