/*
 * Tests how OpenEngineFolder places engine libraries: it tries the temporary, runtime and data
 * folders in that order, and takes the first that belongs to the user, cannot have entries renamed
 * by others and passes the code-mapping check. A missing temporary folder is passed over. The
 * result is a 0700 folder named after the build under ombrix-<uid>, kept open as a descriptor.
 * When no place fits, the result has no descriptor, an empty path and a message naming each place.
 * A build's folder stays while any EngineFolder for it exists.
 */
#include "base/engine_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable folder give an empty set instead of
// throwing.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.insert(e.path().filename().string());
  return names;
}

// Says "no" for folders at or under any of `noexec`, as a noexec mount would.
ombrix::CodeMappingCheck NoexecUnder(std::vector<std::string> noexec) {
  // Recovers the directory's path from its descriptor through /proc/self/fd. Appending a slash to
  // both sides makes a root match itself and folders under it, but not a sibling such as tmp2.
  return [noexec](int dirFd) {
    const std::string where =
        fs::read_symlink("/proc/self/fd/" + std::to_string(dirFd)).string() + "/";
    for (const std::string& root : noexec)
      if (where.rfind(root + "/", 0) == 0) return false;
    return true;
  };
}

const std::string kBuild = "build-0123456789abcdef";

// Which place gets the engines, for each state of the temporary folder and
// the runtime folder; the data folder is always usable.
TEST(EngineFolderTest, FirstFitPlaceIsUsed) {
  // The order indexes modes[] below and must stay in step with it.
  enum Tmp { kFine, kNoexec, kOpenToOthers, kOpenWithSticky, kMissing, kOtherUsers };
  struct Case {
    const char* what;
    Tmp tmp;
    bool runtime;
    bool runtimeNoexec;
    const char* expected;  // "tmp", "run" or "data"
  };
  const Case cases[] = {
      {"usual", kFine, true, false, "tmp"},
      {"noexec tmp", kNoexec, true, false, "run"},
      {"noexec tmp, no runtime folder", kNoexec, false, false, "data"},
      {"noexec tmp and runtime folder", kNoexec, true, true, "data"},
      {"tmp others can rename in", kOpenToOthers, true, false, "run"},
      {"tmp others can rename in, no runtime folder", kOpenToOthers, false, false, "data"},
      {"shared tmp with the sticky bit", kOpenWithSticky, true, false, "tmp"},
      {"tmp missing", kMissing, true, false, "run"},
      {"another user's tmp", kOtherUsers, true, false, "run"},
  };
  for (const Case& c : cases) {
    if (c.tmp == kOtherUsers && ::geteuid() != 0) continue;  // only root can give a folder away
    ombrix::testkit::TempFolder root{"ombrix-engine-folder"};
    // 0777 is writable by others without the sticky bit; 01777 is the same with it. For the
    // missing case a folder is made but a path beside it is passed. The other user's folder is
    // 0755 and then given away.
    const mode_t modes[] = {0700, 0700, 0777, 01777, 0700, 0755};
    std::string tmp = root.Make("tmp", modes[c.tmp]);
    if (c.tmp == kMissing) tmp = (root.path() / "absent").string();
    if (c.tmp == kOtherUsers) {
      ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);
    }
    const std::string run = root.Make("run", 0700);
    const std::string data = (root.path() / "data" / "ombrix").string();
    std::vector<std::string> noexec;
    if (c.tmp == kNoexec) noexec.push_back(tmp);
    if (c.runtimeNoexec) noexec.push_back(run);

    const ombrix::EngineFolder folder =
        ombrix::OpenEngineFolder({tmp, c.runtime ? run : "", data}, kBuild, NoexecUnder(noexec));
    ASSERT_TRUE(folder.ok()) << c.what << ": " << folder.problem();
    const std::string expected = (root.path() / c.expected).string() + "/";
    EXPECT_EQ(folder.path().rfind(expected, 0), 0u) << c.what << ": " << folder.path();
    // The path ends in a slash, so its parent is the build folder itself, named kBuild.
    EXPECT_EQ(fs::path(folder.path()).parent_path().filename(), kBuild) << c.what;
    struct stat st {};
    ASSERT_EQ(::fstat(folder.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    // Folders passed over must stay empty; the missing and given-away folders are not listed.
    if (std::string(c.expected) != "tmp" && c.tmp != kMissing && c.tmp != kOtherUsers) {
      EXPECT_TRUE(Names(tmp).empty()) << c.what << ": nothing is left in a folder passed over";
    }
  }
}

TEST(EngineFolderTest, NoFitPlaceNamesEachAndWhatToChange) {
  ombrix::testkit::TempFolder root{"ombrix-engine-folder"};
  const std::string tmp = root.Make("tmp", 0777);
  const std::string run = root.Make("run", 0700);
  const std::string data = (root.path() / "data" / "ombrix").string();
  const ombrix::EngineFolder folder =
      ombrix::OpenEngineFolder({tmp, run, data}, kBuild, NoexecUnder({run, data}));
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(folder.fd(), -1);
  EXPECT_EQ(folder.path(), "");
  const std::string expected =
      "找不到可以存放并载入引擎库的文件夹：\n"
      "临时文件夹 " +
      tmp +
      "（TMPDIR）：其他用户可以在其中改名和删除（可写而没有粘滞位）\n"
      "运行时文件夹 " +
      run +
      "（XDG_RUNTIME_DIR）：所在分区不允许执行程序（以 noexec 挂载）\n"
      "数据文件夹 " +
      data + "：所在分区不允许执行程序（以 noexec 挂载）\n";
  // The message is checked as a prefix, and the TMPDIR hint may appear anywhere in it.
  EXPECT_EQ(folder.problem().substr(0, expected.size()), expected);
  EXPECT_NE(folder.problem().find("TMPDIR=~/.cache/ombrix-tmp"), std::string::npos)
      << folder.problem();
}

// A program holds its build's folder for as long as it runs; a start of
// another build removes it only afterwards.
TEST(EngineFolderTest, BuildFolderIsRemovedByAnotherBuildOnlyOnceUnused) {
  ombrix::testkit::TempFolder root{"ombrix-engine-folder"};
  const std::string tmp = root.Make("tmp", 0700);
  const fs::path own = root.path() / "tmp" / ("ombrix-" + std::to_string(::getuid()));
  const std::string older = "build-00000000000000aa";
  const std::string newer = "build-00000000000000bb";
  auto open = [&](const std::string& build) {
    return ombrix::OpenEngineFolder({tmp, "", ""}, build);
  };

  // Held through a pointer so its folder can be released at a chosen point, below.
  auto running = std::make_unique<ombrix::EngineFolder>(open(older));
  ASSERT_TRUE(running->ok()) << running->problem();
  std::ofstream(running->path() + "msc.dll") << "older engine";
  {
    const ombrix::EngineFolder upgraded = open(newer);
    ASSERT_TRUE(upgraded.ok());
    EXPECT_EQ(Names(own), (std::set<std::string>{older, newer}))
        << "the running build keeps its folder";
    // A second program of the running build finds its engines in place.
    const ombrix::EngineFolder again = open(older);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(fs::exists(again.path() + "msc.dll"));
    EXPECT_EQ(Names(own), (std::set<std::string>{older, newer}))
        << "an instance of the newer build still runs";
  }
  // Destroying the last holder of the older build lets the next open of the newer build remove its
  // folder.
  running.reset();
  const ombrix::EngineFolder later = open(newer);
  EXPECT_EQ(Names(own), (std::set<std::string>{newer}));
}

TEST(EngineFolderTest, BuildNameFollowsTheImages) {
  const std::string bass(1000, 'b');
  std::string bassChanged = bass;
  bassChanged[999] = 'c';
  // A name is "build-" followed by 16 lowercase hex digits, and the same images always give the
  // same name.
  const std::string name = ombrix::EngineBuildName(bass, "msc");
  EXPECT_EQ(name.size(), 22u);
  EXPECT_EQ(name.rfind("build-", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos) << name;
  EXPECT_EQ(ombrix::EngineBuildName(bass, "msc"), name);
  // The set drops duplicates, so six entries show that the name changes with one changed byte and
  // with their order. It also changes with where the bytes are split between the images:
  // bass+"m","sc" joins to the same bytes as bass,"msc".
  const std::set<std::string> others = {
      name,
      ombrix::EngineBuildName(bassChanged, "msc"),
      ombrix::EngineBuildName(bass, "msd"),
      ombrix::EngineBuildName(bass + "m", "sc"),
      ombrix::EngineBuildName("msc", bass),
      ombrix::EngineBuildName("", ""),
  };
  EXPECT_EQ(others.size(), 6u);
}

TEST(EngineFolderTest, CanMapCodeInAnOrdinaryFolder) {
  ombrix::testkit::TempFolder root{"ombrix-engine-folder"};
  const int fd = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ombrix::CanMapCode(fd));
  ::close(fd);
  EXPECT_TRUE(Names(root.path()).empty()) << "the probe leaves nothing behind";
}

}  // namespace
