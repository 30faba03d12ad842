// Kill tests: a file written by a process that is killed (SIGKILL) at a
// random moment must afterwards be the old file or the new one, whole, and
// whatever the writer left beside it must be a file of ours that the next
// run removes.
//
// The test program runs itself again as the writer: `writerTest` names a test
// of the same program, called DISABLED_<something> so that the suite never
// runs it, which writes in a loop and calls WriterStarted() as it begins. The
// whole process group of the writer (with any program it started, such as an
// encoder) is killed at the moment asked.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ombrix::testkit {

inline constexpr const char* kKillReadyFd = "OMBRIX_KILL_READY_FD";
// The descriptor the writer tells its start on.
inline constexpr int kReadyFd = 97;

// In the writer: whether this process is one (the writer test is run for
// nothing otherwise).
inline bool IsKilledWriter() { return std::getenv(kKillReadyFd) != nullptr; }

// In the writer: the writing starts now.
inline void WriterStarted() {
  const char* named = std::getenv(kKillReadyFd);
  if (named == nullptr) return;
  const int fd = std::atoi(named);
  const char byte = 's';
  (void)!::write(fd, &byte, 1);
  ::close(fd);
}

// `count` moments drawn evenly from [0, longest), from `seed` (which a test
// prints, so that a failing table can be run again).
inline std::vector<std::chrono::microseconds> RandomMoments(int count,
                                                            std::chrono::microseconds longest,
                                                            unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> within(0, longest.count() - 1);
  std::vector<std::chrono::microseconds> moments;
  for (int i = 0; i < count; ++i) moments.emplace_back(within(random));
  return moments;
}

// Whether a process of group `group` still runs (a killed one whose parent
// has not reaped it yet runs no more).
inline bool GroupRuns(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool runs = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ppid pgrp ...: the name may hold anything but ends at the last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    rest >> state >> parent >> processGroup;
    if (processGroup == group && state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

// Runs the writer test `writerTest` of this program with `environment`
// ("NAME=value") added, waits until it has started writing, lets it write
// for `after`, and kills its process group. True when the writer was still
// running when it was killed.
inline bool KillWriterAfter(const std::string& writerTest,
                            const std::vector<std::string>& environment,
                            std::chrono::microseconds after) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kKillReadyFd) + "=" + std::to_string(kReadyFd));
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + writerTest;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: the kill reaches the programs it starts too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    return false;
  }
  // Its start, or its end (the pipe closes) when it never starts.
  pollfd wait{ready[0], POLLIN, 0};
  char byte = 0;
  const bool started = ::poll(&wait, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (started) std::this_thread::sleep_for(after);
  int status = 0;
  const bool running = ::waitpid(child, &status, WNOHANG) == 0;
  if (!running) return false;
  ::kill(-child, SIGKILL);
  ::waitpid(child, &status, 0);
  // The programs it started die with it; none may still be writing when the
  // test looks at the file.
  for (int i = 0; i < 500 && GroupRuns(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return started;
}

}  // namespace ombrix::testkit
