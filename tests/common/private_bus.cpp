/*
 * Starts helper programs as children and reads the first line each one writes to stdout through a
 * pipe. The bus constructor writes a dbus-daemon config into a fresh temporary folder, starts the
 * daemon and reads its address; the portal constructor starts the given program and waits for the
 * line "ready". Each child gets SIGTERM when the test process dies, and Stop ends a child with
 * SIGTERM, then SIGKILL, and reaps it. DBUS_SESSION_BUS_ADDRESS is set only once an address was
 * read.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ombrix::testkit {

pid_t SpawnWithPipe(const std::vector<std::string>& argv, int* out) {
  *out = -1;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; the dup2 copy onto stdout does not
  // carry the flag, so the child keeps only its stdout.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies leaves nothing running behind it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; the child has
    // then been reparented, getppid no longer matches, and it leaves at once.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The write end is closed in the parent in every case, so a reader sees end of file once the
  // child's stdout closes.
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // A timeout or error just loops until the deadline; waiting at least 1 ms keeps a deadline
    // that is nearly up from polling with 0.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char c;
    // End of file or a read error ends the wait early, and a line without its '\n' by the deadline
    // is dropped: only complete lines are returned.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 100 checks 50 ms apart give the process about five seconds to end on SIGTERM.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

PrivateSessionBus::PrivateSessionBus() {
  char folder[] = "/tmp/ombrix-bus-XXXXXX";
  // Without a folder nothing is spawned, address_ stays empty and ok() is false.
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  const std::string config = folder_ + "/session.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
           "  <listen>unix:dir="
        << folder_
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
  }
  int out = -1;
  // --print-address=1 makes the daemon write its address to fd 1, which is the pipe.
  pid_ = SpawnWithPipe(
      {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config, "--print-address=1"},
      &out);
  if (pid_ < 0) return;
  // Waits up to 10 s for the address line; when none comes the environment is left as it was.
  address_ = ReadLine(out, 10000);
  ::close(out);
  if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  Stop(pid_);
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

FakePortal::FakePortal(const std::string& program, const std::vector<std::string>& args) {
  char log[] = "/tmp/ombrix-portal-log-XXXXXX";
  // mkstemp creates the log file under a unique name; it is closed at once and the portal gets
  // only its path.
  const int fd = ::mkstemp(log);
  if (fd < 0) return;
  ::close(fd);
  log_ = log;
  std::vector<std::string> argv{program, "--log", log_};
  argv.insert(argv.end(), args.begin(), args.end());
  int out = -1;
  pid_ = SpawnWithPipe(argv, &out);
  if (pid_ < 0) return;
  // The portal counts as started only when its first line is exactly "ready" within 10 s.
  ready_ = ReadLine(out, 10000) == "ready";
  ::close(out);
}

FakePortal::~FakePortal() {
  Stop(pid_);
  if (!log_.empty()) ::unlink(log_.c_str());
}

std::vector<std::string> FakePortal::Log() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace ombrix::testkit
