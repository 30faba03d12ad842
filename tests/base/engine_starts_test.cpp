// Whole starts of the engine deployment, each in a child process of its own:
// a child picks its engine folder afresh from the environment it is given, as
// a new start of the program does, deploys and loads an engine, and says what
// it found on its error output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/engine_binding.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using ombrix::testkit::ReadFile;
using ombrix::testkit::WriteFile;

const std::string kUid = std::to_string(::getuid());

struct Outcome {
  int status = -1;   // exit status, -1 when the child did not exit
  std::string said;  // its error output
};

// Runs `start` in a child process with `env` set (an empty value unsets).
// The child ends with status 0 when `start` returns.
Outcome Start(const std::vector<std::pair<std::string, std::string>>& env,
              const std::function<void()>& start) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    for (const auto& [name, value] : env) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    start();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  ::close(pipeFds[1]);
  Outcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    outcome.said.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

// Inside a child: a failed expectation ends it with status 1 and the reason.
void Require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.insert(e.path().filename().string());
  return names;
}

// Deploys the fixture library and calls it: 42 only when our own image was loaded.
void LoadFixture() {
  ombrix::DeployLibrary("fixture.dll", ReadFile(FIXTURE_ENGINE_PATH));
  auto answer = ombrix::EngineFunction<int (*)()>("fixture.dll", "fixture_answer");
  Require(answer() == 42, "the fixture engine answered " + std::to_string(answer()));
}

// After an upgrade, the folder holds the earlier build's engines: directly in
// it (as programs before per-build folders left them) and in another build's
// folder. The real embedded engine is loaded, and exports what it should.
TEST(EngineStartsTest, EnginesOfAnotherBuildAreNeverLoaded) {
  if (ombrix::BassImage().empty()) GTEST_SKIP() << "the audio engine is not part of this build";
  ombrix::testkit::TempFolder tmp{"ombrix-starts"};
  const fs::path own = tmp.Make("ombrix-" + kUid);
  // A library with other exports in place of "bass.dll", as an older build's would be.
  fs::copy_file(FIXTURE_ENGINE_PATH, own / "bass.dll");
  const fs::path other = tmp.Make("ombrix-" + kUid + "/build-0123456789abcdef");
  fs::copy_file(FIXTURE_ENGINE_PATH, other / "bass.dll");

  const Outcome o = Start({{"TMPDIR", tmp.path()}}, [] {
    ombrix::DeployLibrary("bass.dll", ombrix::BassImage());
    Require(ombrix::EngineSymbol("bass.dll", "BASS_Init") != nullptr, "no BASS_Init");
    const std::string folder = ombrix::DeploymentFolder();
    Require(ReadFile(folder + "bass.dll") == ombrix::BassImage(),
            "deployed " + folder + "bass.dll differs");
  });
  EXPECT_EQ(o.status, 0) << o.said;
  EXPECT_FALSE(fs::exists(other)) << "another build's folder that no program uses stays";
}

// Folders of other builds go when no running program holds them, and stay
// while one does; what is not a build's folder is left alone.
TEST(EngineStartsTest, OtherBuildsFoldersAreRemovedOnlyWhenNotInUse) {
  ombrix::testkit::TempFolder tmp{"ombrix-starts"};
  const fs::path own = tmp.Make("ombrix-" + kUid);
  const fs::path idle = tmp.Make("ombrix-" + kUid + "/build-00000000000000aa");
  WriteFile(idle / "msc.dll", "an older engine");
  const fs::path busy = tmp.Make("ombrix-" + kUid + "/build-00000000000000bb");
  WriteFile(busy / "msc.dll", "an engine in use");
  tmp.Make("ombrix-" + kUid + "/single-instance");
  WriteFile(own / "bass.dll", "left by a program from before build folders");
  const std::set<std::string> unrelated = {"single-instance", "bass.dll"};

  // A program of that build is running: it holds the folder's lock.
  const int running = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  ASSERT_EQ(::flock(running, LOCK_SH), 0);

  std::string ownBuild;
  auto start = [&] {
    const Outcome o = Start({{"TMPDIR", tmp.path()}}, [] {
      LoadFixture();
      std::fprintf(stderr, "%s", ombrix::DeploymentFolder().c_str());
    });
    EXPECT_EQ(o.status, 0) << o.said;
    ownBuild = fs::path(o.said).parent_path().filename().string();
  };
  start();
  EXPECT_FALSE(fs::exists(idle));
  EXPECT_EQ(ReadFile(busy / "msc.dll"), "an engine in use");
  for (const std::string& name : unrelated) EXPECT_TRUE(fs::exists(own / name)) << name;

  // That program has ended: the next start removes its folder, and keeps its own.
  ::close(running);
  start();
  EXPECT_FALSE(fs::exists(busy));
  std::set<std::string> expected = unrelated;
  expected.insert(ownBuild);
  EXPECT_EQ(Names(own), expected);
  EXPECT_TRUE(fs::exists(own / ownBuild / "fixture.dll"));
}

// A temporary folder where others may rename entries (writable by them, no
// sticky bit) is not used: the engines go to the runtime folder, else the
// data folder, and nothing is made in it.
TEST(EngineStartsTest, TmpdirOthersCanRenameInIsNotUsed) {
  struct Case {
    const char* what;
    bool runtime;
    const char* expectedUnder;
  };
  const Case cases[] = {
      {"with a runtime folder", true, "run"},
      {"without a runtime folder", false, "data"},
  };
  for (const Case& c : cases) {
    ombrix::testkit::TempFolder tmp{"ombrix-starts"};
    const fs::path open = tmp.Make("open", 0777);
    tmp.Make("run");
    tmp.Make("data");
    const std::string runtime = c.runtime ? (tmp.path() / "run").string() : "";
    const Outcome o = Start(
        {{"TMPDIR", open}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_DATA_HOME", tmp.path() / "data"}},
        [] {
          LoadFixture();
          std::fprintf(stderr, "%s", ombrix::DeploymentFolder().c_str());
        });
    EXPECT_EQ(o.status, 0) << c.what << ": " << o.said;
    EXPECT_EQ(o.said.rfind((tmp.path() / c.expectedUnder).string() + "/", 0), 0u)
        << c.what << ": " << o.said;
    EXPECT_TRUE(Names(open).empty()) << c.what;
  }
}

// Between the check of the folder and the loading of an engine, the folder's
// name is made to lead elsewhere (renamed away, another folder put in its
// place with a library in it). What is written and loaded is still ours.
TEST(EngineStartsTest, FolderSwappedAfterTheCheckIsNotLoadedFrom) {
  ombrix::testkit::TempFolder tmp{"ombrix-starts"};
  const fs::path top = tmp.path() / ("ombrix-" + kUid);
  const fs::path moved = tmp.path() / "moved";
  const Outcome o = Start({{"TMPDIR", tmp.path()}}, [&] {
    const std::string folder = ombrix::DeploymentFolder();
    Require(folder.rfind(top.string() + "/", 0) == 0, "folder " + folder);
    fs::rename(top, moved);
    fs::create_directories(folder);
    WriteFile(fs::path(folder) / "fixture.dll", "planted, not a library");
    LoadFixture();
    std::fprintf(stderr, "%s", folder.substr(top.string().size()).c_str());
  });
  ASSERT_EQ(o.status, 0) << o.said;
  EXPECT_EQ(ReadFile(top.string() + o.said + "fixture.dll"), "planted, not a library");
  EXPECT_EQ(ReadFile(moved.string() + o.said + "fixture.dll"), ReadFile(FIXTURE_ENGINE_PATH));
}

// Someone else holds the usual name "ombrix-<uid>": every start uses the same
// folder of ours instead of leaving a new one behind each time.
TEST(EngineStartsTest, SquattedNameCostsOneFolderAcrossStarts) {
  struct Case {
    const char* what;
    bool needsRoot;
    void (*squat)(const fs::path& name, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"symlink to another folder", false,
       [](const fs::path& n, const fs::path& e) { fs::create_directory_symlink(e, n); }},
      {"folder open to others", false,
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0777);
       }},
      {"another user's folder", true,
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0700);
         (void)::chown(n.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    ombrix::testkit::TempFolder tmp{"ombrix-starts"};
    const fs::path name = tmp.path() / ("ombrix-" + kUid);
    c.squat(name, tmp.Make("elsewhere"));
    std::set<std::string> folders;
    for (int run = 0; run < 3; ++run) {
      const Outcome o = Start({{"TMPDIR", tmp.path()}}, [] {
        LoadFixture();
        std::fprintf(stderr, "%s", ombrix::DeploymentFolder().c_str());
      });
      EXPECT_EQ(o.status, 0) << c.what << ": " << o.said;
      EXPECT_NE(o.said.rfind(name.string() + "/", 0), 0u) << c.what << ": " << o.said;
      folders.insert(o.said);
    }
    EXPECT_EQ(folders.size(), 1u) << c.what;
    EXPECT_EQ(Names(tmp.path()).size(), 3u)
        << c.what << ": the name, elsewhere and one folder of ours";
  }
}

// --- a temporary folder mounted noexec ---------------------------------------

// Makes `folders` noexec mounts in a mount namespace of this (child) process:
// as root directly, as anyone else inside a user namespace of their own.
bool MountNoexec(const std::vector<fs::path>& folders) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const fs::path& f : folders) {
    if (::mount("tmpfs", f.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700") != 0)
      return false;
  }
  return true;
}

bool CanMountNoexec() {
  ombrix::testkit::TempFolder probe{"ombrix-starts"};
  const fs::path folder = probe.Make("mnt");
  return Start({}, [&] { Require(MountNoexec({folder}), "no noexec mount"); }).status == 0;
}

TEST(EngineStartsTest, NoexecTmpdirFallsBackToAFolderThatAllowsLoading) {
  if (!CanMountNoexec()) GTEST_SKIP() << "no way to make a noexec mount here";
  struct Case {
    const char* what;
    bool runtime;
    const char* expectedUnder;
  };
  const Case cases[] = {
      {"to the runtime folder", true, "run"},
      {"to the data folder", false, "data"},
  };
  for (const Case& c : cases) {
    ombrix::testkit::TempFolder tmp{"ombrix-starts"};
    const fs::path noexec = tmp.Make("noexec");
    tmp.Make("run");
    tmp.Make("data");
    const std::string runtime = c.runtime ? (tmp.path() / "run").string() : "";
    const Outcome o = Start(
        {{"TMPDIR", noexec}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_DATA_HOME", tmp.path() / "data"}},
        [&] {
          Require(MountNoexec({noexec}), "mount");
          LoadFixture();
          std::fprintf(stderr, "%s", ombrix::DeploymentFolder().c_str());
        });
    EXPECT_EQ(o.status, 0) << c.what << ": " << o.said;
    EXPECT_EQ(o.said.rfind((tmp.path() / c.expectedUnder).string() + "/", 0), 0u)
        << c.what << ": " << o.said;
  }
}

TEST(EngineStartsTest, NoFolderAllowsLoadingSaysWhatToChange) {
  if (!CanMountNoexec()) GTEST_SKIP() << "no way to make a noexec mount here";
  ombrix::testkit::TempFolder tmp{"ombrix-starts"};
  const fs::path noexec = tmp.Make("noexec");
  const fs::path data = tmp.Make("data");
  const Outcome o =
      Start({{"TMPDIR", noexec}, {"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", data}}, [&] {
        Require(MountNoexec({noexec, data}), "mount");
        LoadFixture();
      });
  EXPECT_EQ(o.status, 3) << o.said;
  // Names the library, each folder tried and why, and the setting to change.
  for (const std::string& part :
       {std::string("fixture.dll"),
        noexec.string() + "（TMPDIR）：所在分区不允许执行程序（以 noexec 挂载）",
        std::string("运行时文件夹（XDG_RUNTIME_DIR）：未设置"),
        (data / "ombrix").string() + "：所在分区不允许执行程序", std::string("TMPDIR=")})
    EXPECT_NE(o.said.find(part), std::string::npos) << part << "\n" << o.said;
  EXPECT_EQ(o.said.find("failed to map segment"), std::string::npos) << o.said;
}

}  // namespace
