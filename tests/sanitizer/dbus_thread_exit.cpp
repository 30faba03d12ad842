// Linked into every program of the sanitizer build (the program itself, the
// tests, the benchmarks the tests start); never into the plain build.
//
// Qt's D-Bus support runs one thread of its own ("QDBusConnection"), started
// the first time anything asks for a bus: the accessibility bridge does so
// when a window first reports a change. At exit, Qt's global objects are
// destroyed and that thread is told to quit and waited for, but only until
// its event loop has ended: the thread then still has to leave, and its
// thread data (a block made inside Qt Core, with strings of Qt's D-Bus code
// under it) is freed by its own thread-local clean-up on the way out. When
// the leak check runs before that, the block is reported as leaked: 252
// bytes, now and then (4 of about 30 runs of a whole-program test under
// load). The stack of that block ends inside Qt, so no suppression can name
// it without naming all of Qt.
//
// This handler is registered before main, so it runs after every Qt global
// object has been destroyed and before the leak check (registered earlier
// still, when the sanitizer started): it waits, at most a second, until no
// such thread is left. A process that never used D-Bus returns at once.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

int DbusThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("QDBusConnection", 0) == 0) ++count;
  }
  closedir(tasks);
  return count;
}

void WaitForDbusThread() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (DbusThreads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[maybe_unused]] const bool registered = std::atexit(WaitForDbusThread) == 0;

}  // namespace
