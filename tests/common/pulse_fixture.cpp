/*
 * Runs a private pulseaudio daemon for tests. Start writes a startup script into a fresh temporary
 * folder that loads a null sink and a unix-socket protocol module, launches the daemon with an
 * environment whose home, runtime, config and state paths lie in that folder, polls until the
 * socket accepts connections, then sets PULSE_SERVER for this process. Pactl and MonitorRecorder
 * run pactl and parec as children against the same address; the recorder writes raw samples to a
 * file that its Stop reads back. The server's Stop restores the previous PULSE_SERVER and deletes
 * the folder. RunChild runs any program to its end and measures wall and CPU time.
 */
#include "pulse_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_files.h"

extern char** environ;

namespace ombrix::testkit {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string MakeTempFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  // A set, non-empty TMPDIR is used, else /tmp; mkdtemp replaces the XXXXXX in place, and "" is
  // returned on failure.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  return env;
}

// Replaces or adds NAME=value entries.
void Override(std::vector<std::string>* env, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    // The name keeps its '=', so "HOME=/x" removes only entries starting with "HOME=" and leaves
    // "HOMEDIR=…". An entry without '=' gives npos + 1, which is 0, so the name is empty and every
    // entry matches.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(*env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    env->push_back(entry);
  }
}

// fork + exec with the given environment; stdout and stderr go to the files
// given (or /dev/null). The child gets SIGTERM when the test process dies.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent gets the pid, or -1 when fork failed; everything below runs only in the child.
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl, no death signal would come; the child has been reparented by
  // then and leaves.
  if (::getppid() != parent) ::_exit(127);
  // stdout is truncated for each run while stderr is appended to, so several runs can share one
  // log.
  const int outFd = ::open(out.empty() ? "/dev/null" : out.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(err.empty() ? "/dev/null" : err.c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // When a file cannot be opened, the child keeps the descriptor it inherited.
  if (outFd >= 0) ::dup2(outFd, 1);
  if (errFd >= 0) ::dup2(errFd, 2);
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

// Waits for `pid` up to `limit`; kills it when it does not end.
int Reap(pid_t pid, std::chrono::milliseconds limit, struct rusage* usage = nullptr) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // wait4 also fills in resource usage for RunChild; EINTR only retries, and other errors give
    // -1.
    const pid_t done = ::wait4(pid, &status, WNOHANG, usage);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    // After the deadline the child is killed and reaped with a blocking wait, and -1 is returned
    // rather than its status.
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, usage);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

bool CanConnect(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf truncates to the array; Start checks the path length before this is reached.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // A successful connect, not the socket file's presence, is what counts as the daemon being up.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void RemoveTree(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

PulseServer::~PulseServer() { Stop(); }

bool PulseServer::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    Stop();
    return false;
  };
  // A second Start while the daemon runs changes nothing.
  if (running()) return true;
  folder_ = MakeTempFolder("ombrix-pulse");
  if (folder_.empty()) return fail("cannot create a temporary folder");
  const std::string socket = folder_ + "/native";
  // The socket path must fit a sockaddr_un.
  if (socket.size() >= sizeof(sockaddr_un::sun_path)) return fail("temporary path too long");
  {
    std::ofstream script(folder_ + "/server.pa");
    script << "load-module module-null-sink sink_name=" << sink() << " rate=" << kRate
           << " channels=" << kChannels << " format=s16le\n"
           << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
           << "set-default-sink " << sink() << "\n";
  }
  std::vector<std::string> env = CurrentEnvironment();
  // The daemon gets no usable session bus address and an empty DISPLAY, and all its files land in
  // the temporary folder.
  Override(
      &env,
      {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_, "XDG_CONFIG_HOME=" + folder_ + "/config",
       "PULSE_RUNTIME_PATH=" + folder_ + "/run", "PULSE_STATE_PATH=" + folder_ + "/state",
       "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY="});
  // -n loads no default script, so only server.pa's three lines configure it; --exit-idle-time=-1
  // keeps it running with no clients.
  pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
                "--realtime=no", "--high-priority=no", "--use-pid-file=no", "--log-target=stderr",
                "--log-level=error", "-F", folder_ + "/server.pa"},
               env, {}, folder_ + "/daemon.log");
  if (pid_ < 0) return fail("cannot start pulseaudio");
  const auto deadline = Clock::now() + 15s;
  while (!CanConnect(socket)) {
    int status = 0;
    // A daemon that ends during startup has been reaped here, so pid_ is cleared before fail calls
    // Stop, and its log becomes the error text.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("pulseaudio ended: " + ReadFile(folder_ + "/daemon.log"));
    }
    if (Clock::now() > deadline) return fail("pulseaudio did not come up");
    std::this_thread::sleep_for(20ms);
  }
  address_ = "unix:" + socket;
  // Saved so that Stop can restore the variable exactly, including whether it was set at all.
  const char* previous = std::getenv("PULSE_SERVER");
  hadServer_ = previous != nullptr;
  savedServer_ = previous ? previous : "";
  ::setenv("PULSE_SERVER", address_.c_str(), 1);
  return true;
}

void PulseServer::Stop() {
  // The environment is restored only when a daemon ran, but the folder is removed either way, so
  // Stop after a failed Start still cleans up.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    Reap(pid_, 5000ms);
    pid_ = -1;
    if (hadServer_)
      ::setenv("PULSE_SERVER", savedServer_.c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
  }
  RemoveTree(folder_);
  folder_.clear();
  address_.clear();
}

std::string PulseServer::Pactl(const std::vector<std::string>& args) const {
  if (!running()) return {};
  // Output goes to a file in the server's folder, which is read and then deleted.
  const std::string out = folder_ + "/pactl.out";
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = CurrentEnvironment();
  Override(&env, {"PULSE_SERVER=" + address_});
  const pid_t pid = Spawn(argv, env, out, {});
  // A failed start, a non-zero exit or a run past 10 s all give "".
  if (pid < 0 || Reap(pid, 10000ms) != 0) return {};
  std::string text = ReadFile(out);
  ::unlink(out.c_str());
  return text;
}

bool PulseServer::AddMicrophone(std::string* error) const {
  // A remap source over the sink's monitor is a source of its own, named ombrix_mic; neither of
  // the first two calls is checked, only what get-default-source reports afterwards.
  Pactl({"load-module", "module-remap-source", "source_name=ombrix_mic", "master=" + monitor(),
         "source_properties=device.description=TestMic"});
  Pactl({"set-default-source", "ombrix_mic"});
  if (Pactl({"get-default-source"}).find("ombrix_mic") != std::string::npos) return true;
  if (error) *error = "the test microphone source did not come up";
  return false;
}

MonitorRecorder::~MonitorRecorder() {
  if (pid_ > 0) Stop();
  RemoveTree(folder_);
}

std::size_t MonitorRecorder::RecordedBytes() const {
  // A missing file counts as 0 bytes.
  struct stat info {};
  return ::stat(file_.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

bool MonitorRecorder::Start(const PulseServer& server, const std::string& source) {
  if (!server.running() || pid_ > 0) return false;
  folder_ = MakeTempFolder("ombrix-record");
  if (folder_.empty()) return false;
  file_ = folder_ + "/monitor.raw";
  std::vector<std::string> env = CurrentEnvironment();
  Override(&env, {"PULSE_SERVER=" + server.address()});
  pid_ = Spawn({"parec", "--raw", "--format=s16le", "--rate=" + std::to_string(PulseServer::kRate),
                "--channels=" + std::to_string(PulseServer::kChannels), "--latency-msec=20", "-d",
                source.empty() ? server.monitor() : source},
               env, file_, folder_ + "/parec.log");
  if (pid_ < 0) return false;
  // The monitor delivers silence while nothing plays: data arriving means
  // that anything played from now on is caught.
  const auto deadline = Clock::now() + 10s;
  // 4 * 441 bytes is 441 stereo 16-bit frames (4 bytes each), 10 ms at 44100 Hz.
  while (RecordedBytes() < 4 * 441) {
    if (Clock::now() > deadline) {
      Stop();
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::int16_t> MonitorRecorder::Stop() {
  if (pid_ <= 0) return {};
  ::kill(pid_, SIGINT);
  // parec gets 5 s to end on SIGINT before Reap kills it.
  Reap(pid_, 5000ms);
  pid_ = -1;
  const std::string bytes = ReadFile(file_);
  // An odd trailing byte is dropped, e.g. 7 bytes give 3 samples; memcpy keeps host byte order.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  ChildRun run;
  std::vector<std::string> env = CurrentEnvironment();
  Override(&env, extraEnv);
  const auto started = Clock::now();
  const pid_t pid = Spawn(argv, env, {}, {});
  // If fork fails, status stays -1 and both times stay 0; a failed exec shows up as exit status
  // 127.
  if (pid < 0) return run;
  struct rusage usage {};
  // The limit is ten minutes; a child killed at the limit gets status -1.
  const int status = Reap(pid, 600000ms, &usage);
  run.wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  // User and system times are summed; microsecond parts above a second are carried correctly since
  // everything becomes microseconds.
  run.cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  // A child ended by a signal counts as -1, like one that could not be waited for.
  run.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace ombrix::testkit
