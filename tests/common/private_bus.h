// A session bus of the test's own and the stand-in desktop portal on it.
// Nothing reaches the user's real bus: the bus listens on a socket in a
// private temporary folder and starts no services of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ombrix::testkit {

class PrivateSessionBus {
 public:
  // Starts dbus-daemon and makes it this process's session bus
  // ($DBUS_SESSION_BUS_ADDRESS); do so before Qt first opens the session bus.
  PrivateSessionBus();
  ~PrivateSessionBus();  // stops the daemon and removes its folder
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string folder_;
  std::string address_;
};

// ombrix_fake_portal (tests/common/fake_portal.cpp) on the session bus named
// by $DBUS_SESSION_BUS_ADDRESS, started with `args`; its log in a file of its own.
class FakePortal {
 public:
  FakePortal(const std::string& program, const std::vector<std::string>& args);
  ~FakePortal();  // stops it: the portal's name is free again
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ok() const { return ready_; }
  // The requests it has seen, one line each, in order.
  std::vector<std::string> Log() const;

 private:
  pid_t pid_ = -1;
  std::string log_;
  bool ready_ = false;
};

// Starts `argv` with stdout on a pipe, killed with the test process; the
// child's pid, and the pipe's read end in `out` (-1 on failure).
pid_t SpawnWithPipe(const std::vector<std::string>& argv, int* out);
// Reads one line from `fd` within `timeoutMs`; empty when none came.
std::string ReadLine(int fd, int timeoutMs);
// SIGTERM, then SIGKILL if it has not ended within a few seconds; reaps it.
void Stop(pid_t pid);

}  // namespace ombrix::testkit
