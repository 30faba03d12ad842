// InetFetch of a large body from a loopback server, against the curl program
// fetching the same address in the same run.
//
//   inet_bench            50 MB body, 11 rounds; prints the ratios and whether
//                         each target is met (exit status 1 when one is not)
//   inet_bench --quick    4 MB, 2 rounds: checks that both sides got the same
//                         bytes, prints the ratios, never fails on speed
//
// Time: each round runs `curl -s -o /dev/null <url>`, one InetFetch of the
// same address in this process (the target's figure), and a child of this
// program doing one InetFetch, which pays for a process start as curl does
// (shown for comparison); the best of the rounds counts. Memory: the child's
// peak resident size during the fetch (VmHWM, reset just before) minus its
// resident size before it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "net/inet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

char PatternByte(std::size_t i) { return static_cast<char>((i * 131 + (i >> 11) * 7) & 0xFF); }

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

// The child. "--fetch": one fetch and nothing else, timed from outside.
// "--measure": a warm-up fetch first (library start-up is not the fetch's
// memory), then one fetch, then "<bytes> <peak growth in bytes> <intact>".
int FetchChild(const std::string& url, bool measure) {
  if (!measure) return ombrix::InetFetch(url).empty() ? 1 : 0;
  ombrix::InetFetch(url + "?warm-up");
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKilobytes("VmRSS:");
  const std::string body = ombrix::InetFetch(url);
  const long peak = StatusKilobytes("VmHWM:");
  bool intact = true;
  for (std::size_t i = 0; i < body.size() && intact; ++i) intact = body[i] == PatternByte(i);
  std::printf("%zu %ld %d\n", body.size(), (peak - before) * 1024, intact ? 1 : 0);
  return 0;
}

// The environment without proxy settings, so that curl goes direct too.
std::vector<char*> DirectEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "_proxy") == 0) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Runs a program, returns its wall time and what it wrote on stdout.
double Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = DirectEnvironment();

  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (long n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (out != nullptr) *out = text;
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct ChildResult {
  std::size_t size = 0;
  long peak = 0;
  bool ok = false;
};

ChildResult Parse(const std::string& text) {
  ChildResult r;
  int ok = 0;
  std::sscanf(text.c_str(), "%zu %ld %d", &r.size, &r.peak, &ok);
  r.ok = ok == 1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--fetch") == 0) return FetchChild(argv[2], false);
  if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) return FetchChild(argv[2], true);
  const bool quick = argc >= 2 && std::strcmp(argv[1], "--quick") == 0;
  const std::size_t size = quick ? (4u << 20) : (50u << 20);
  const int rounds = quick ? 2 : 11;

  auto body = std::make_shared<std::string>(size, '\0');
  for (std::size_t i = 0; i < size; ++i) (*body)[i] = PatternByte(i);
  std::shared_ptr<const std::string> shared = body;
  LoopbackServer server;
  server.OnRequest([shared](const auto& request) {
    if (request.target.find("warm-up") != std::string::npos) return Reply::Status(200, "w");
    return Reply::Status(200, shared);
  });
  const std::string url = server.Url("/body");
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  if (::readlink(self.c_str(), exe, sizeof exe - 1) <= 0) return 2;

  // Same bytes on both sides before anything is timed.
  std::string out;
  if (Run({exe, "--measure", url}, &out) < 0) {
    std::printf("FAIL: the fetching child did not run\n");
    return 1;
  }
  const ChildResult checked = Parse(out);
  std::string curlOut;
  const double curlCheck =
      Run({"curl", "-s", "-o", "/dev/null", "-w", "%{size_download}", url}, &curlOut);
  if (!checked.ok || checked.size != size || curlCheck < 0 ||
      std::strtoull(curlOut.c_str(), nullptr, 10) != size) {
    std::printf("FAIL: InetFetch got %zu bytes (%s), curl got %s bytes, expected %zu\n",
                checked.size, checked.ok ? "intact" : "corrupt", curlOut.c_str(), size);
    return 1;
  }

  double curlBest = 1e9, childBest = 1e9, inProcessBest = 1e9;
  long peakWorst = checked.peak;
  for (int r = 0; r < rounds; ++r) {
    curlBest = std::min(curlBest, Run({"curl", "-s", "-o", "/dev/null", url}));
    childBest = std::min(childBest, Run({exe, "--fetch", url}));
    if (Run({exe, "--measure", url}, &out) > 0) peakWorst = std::max(peakWorst, Parse(out).peak);
    const auto start = Clock::now();
    const std::string got = ombrix::InetFetch(url);
    inProcessBest =
        std::min(inProcessBest, std::chrono::duration<double>(Clock::now() - start).count());
    if (got.size() != size) {
      std::printf("FAIL: in-process InetFetch got %zu bytes\n", got.size());
      return 1;
    }
  }

  const double timeRatio = inProcessBest / curlBest;
  const double memoryRatio = static_cast<double>(peakWorst) / static_cast<double>(size);
  std::printf("body %zu bytes, best of %d rounds\n", size, rounds);
  std::printf("curl -s -o /dev/null          %8.1f ms\n", curlBest * 1e3);
  std::printf("InetFetch in this process     %8.1f ms   ratio %.2f (target <= 1.2)\n",
              inProcessBest * 1e3, timeRatio);
  std::printf("InetFetch in a child process  %8.1f ms   ratio %.2f\n", childBest * 1e3,
              childBest / curlBest);
  std::printf("peak memory growth            %8.1f MB   ratio %.2f of the body (target <= 2.5)\n",
              static_cast<double>(peakWorst) / (1 << 20), memoryRatio);
  const bool met = timeRatio <= 1.2 && memoryRatio <= 2.5;
  if (quick) return 0;
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
