// Peak memory of the readers of outside input at their limits and past them:
// each input is read once at its limit and once far past it, each reading in
// a child process of its own (after a warm-up, so that loading libraries is
// not counted), and the growth of its peak resident size (VmHWM, reset just
// before) is set against the limit itself.
//
//   limits_bench          answers past their limits of 3 GB, files past theirs of
//                         40 MB, the longest sound an upload takes at 384 kHz;
//                         exit status 1 when a reading grows the process by more
//                         than 1 GB, or one past its limit by more than the same
//                         reading at its limit or twice the limit
//   limits_bench --quick  the same readings with smaller inputs past the limits
//                         and a 16 kHz upload; never fails on the figures
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asr/asr_logic.h"
#include "asr/wav_upload.h"
#include "base/settings.h"
#include "loopback_server.h"
#include "net/inet.h"
#include "remote/about_window.h"
#include "remote/admin_info.h"
#include "remote/feedback_store.h"
#include "translate/translate_client.h"

extern char** environ;

namespace {

using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

constexpr double kMb = 1024.0 * 1024.0;
constexpr long long kMostGrowth = 1024LL * 1024 * 1024;

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  return -1;
}

// How much the peak resident size grows while `read` runs.
long long PeakGrowth(const std::function<void()>& read) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKilobytes("VmRSS:");
  read();
  return (StatusKilobytes("VmHWM:") - before) * 1024LL;
}

struct Row {
  std::string reader;
  std::size_t limit = 0;
  long long atLimit = 0;
  std::string past;  // what was read past the limit
  long long pastLimit = 0;
};

void Print(const Row& row) {
  std::printf("%-34s limit %7.1f MB  at it +%7.1f MB (%.2fx)  past it (%s) +%7.1f MB (%.2fx)\n",
              row.reader.c_str(), row.limit / kMb, row.atLimit / kMb,
              row.atLimit / double(row.limit), row.past.c_str(), row.pastLimit / kMb,
              row.pastLimit / double(row.limit));
}

Reply Filled(std::uint64_t size, char byte, bool chunked) {
  Reply reply = Reply::Generated(200, size, [byte](std::uint64_t, char* out, std::size_t n) {
    std::fill(out, out + n, byte);
  });
  if (chunked) reply.Chunked(256 * 1024);
  return reply;
}

// A body of exactly `size` bytes: `head`, filler, `tail`.
std::string Exactly(std::size_t size, const std::string& head, char filler,
                    const std::string& tail) {
  return head + std::string(size - head.size() - tail.size(), filler) + tail;
}

std::string SizeName(std::uint64_t bytes) {
  return bytes >= (1ull << 30) ? std::to_string(bytes >> 30) + " GB"
                               : std::to_string(bytes >> 20) + " MB";
}

// A WAV file of `seconds` of stereo 64-bit float noise at `rate`.
void WriteFloatWav(const std::string& path, int rate, int seconds) {
  const std::uint64_t frames = std::uint64_t(rate) * seconds;
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 16);
  std::ofstream out(path, std::ios::binary);
  const auto le = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  le(36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  le(16, 4);
  le(3, 2);  // IEEE float
  le(2, 2);
  le(rate, 4);
  le(std::uint64_t(rate) * 16, 4);
  le(16, 2);
  le(64, 2);
  out.write("data", 4);
  le(dataBytes, 4);
  std::vector<double> block(2 * 4096);
  std::uint32_t seed = 1;
  for (std::uint64_t done = 0; done < frames; done += 4096) {
    for (double& v : block) {
      seed = seed * 1664525u + 1013904223u;
      v = (seed >> 8) / double(1u << 24) - 0.5;
    }
    const std::uint64_t n = std::min<std::uint64_t>(4096, frames - done);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 16));
  }
}

// One reading: what it reads at its limit or past it. `prepare` makes the
// input (not measured) and returns the reading itself, which is measured and
// says whether it read as it should (the figures are no figures otherwise).
using Measured = std::function<bool()>;
struct Reading {
  const char* name;
  std::size_t limit;
  std::function<std::string(bool quick)> past;  // what is read past the limit
  std::function<Measured(bool past, bool quick)> prepare;
};

std::string Folder() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp");
}

std::uint64_t FarAnswer(bool quick) { return quick ? 256ull << 20 : 3ull << 30; }
std::size_t FarFile(bool quick) { return quick ? 8u << 20 : 40u << 20; }
int UploadRate(bool quick) { return quick ? 16000 : 384000; }
constexpr int kUploadSeconds = 50;

// A server of the child's own, warmed up: libcurl and its TLS library loaded.
LoopbackServer& Server() {
  static LoopbackServer server;
  static const bool warm = [] {
    server.Script(Reply::Status(200, "warm"));
    ombrix::InetFetch(server.Url("/warm"));
    return true;
  }();
  (void)warm;
  return server;
}

std::vector<Reading> Readings() {
  return {
      {"admin document", ombrix::kLargestAdminDocumentBytes,
       [](bool quick) { return SizeName(FarAnswer(quick)) + ", chunked"; },
       [](bool past, bool quick) -> Measured {
         if (past) {
           Server().Script(Filled(FarAnswer(quick), 'x', true));
           return [] { return !ombrix::FetchAdminInfo(Server().Url("/admin")).problem.empty(); };
         }
         Server().Script(Reply::Status(200, Exactly(ombrix::kLargestAdminDocumentBytes,
                                                    "<ADMIN文字转语音>最新版本=\"5.0\"关于软件=\"",
                                                    'x', "\"</ADMIN文字转语音>")));
         return [] {
           return ombrix::FetchAdminInfo(Server().Url("/admin")).aboutText.size() >
                  ombrix::kLargestAdminDocumentBytes / 2;
         };
       }},
      {"about window's texts", ombrix::kLargestAdminDocumentBytes,
       [](bool) { return std::string("20 MB, shown cut"); },
       [](bool past, bool) -> Measured {
         auto longest = std::make_shared<std::string>();
         const std::size_t size = past ? 20u << 20 : ombrix::kLargestAdminDocumentBytes;
         while (longest->size() + 2 <= size) *longest += "\xB3\xA4";  // 长
         return [longest] {
           ombrix::AboutWindow window(*longest, *longest);
           window.show();
           window.grab();
           window.Tick();
           window.grab();
           return true;
         };
       }},
      {"translation answer", ombrix::kLargestTranslationAnswerBytes,
       [](bool quick) { return SizeName(FarAnswer(quick)) + ", chunked"; },
       [](bool past, bool quick) -> Measured {
         const ombrix::TranslationService service{Server().Url("/api"), "0a1b2c3d4e5f6789", "s"};
         if (past) {
           Server().Script(Filled(FarAnswer(quick), 'a', true));
           return [service] {
             return ombrix::AskTranslation(service, "hello", "auto", "EN").tooLarge;
           };
         }
         Server().Script(
             Reply::Status(200, Exactly(ombrix::kLargestTranslationAnswerBytes,
                                        "{\"translation\":[\"", 'a', "\"],\"errorCode\":\"0\"}")));
         // Decoded, as the window shows it.
         return [service] {
           const ombrix::TranslationReply reply =
               ombrix::AskTranslation(service, "hello", "auto", "EN");
           return ombrix::DecodedFirstTranslation(reply.answer).size() >
                  ombrix::kLargestTranslationAnswerBytes / 2;
         };
       }},
      {"feedback store", ombrix::kLargestFeedbackStoreBytes,
       [](bool quick) { return SizeName(FarAnswer(quick)) + ", announced"; },
       [](bool past, bool quick) -> Measured {
         if (past) {
           Server().Script(Filled(FarAnswer(quick), ' ', false));
           return [] {
             std::string problem;
             ombrix::ReadFeedbackBlock(Server().Url("/store"), nullptr, nullptr, &problem);
             return !problem.empty();
           };
         }
         std::string entries;
         const std::string entry =
             "txt={tel=\"qq12345\",data=\"" + std::string(180, 'm') + "\"};\r\n";
         while (entries.size() + entry.size() + 40 < ombrix::kLargestFeedbackStoreBytes)
           entries += entry;
         Server().Script(Reply::Status(200, Exactly(ombrix::kLargestFeedbackStoreBytes,
                                                    "<feedback>" + entries, ' ', "</feedback>")));
         // Listed, as the window lists the store.
         return [] {
           return ombrix::ParseFeedbackEntries(ombrix::ReadFeedbackBlock(Server().Url("/store")))
                      .size() > 1000;
         };
       }},
      {"any other answer", ombrix::kLargestAnswerBytes,
       [](bool quick) { return SizeName(FarAnswer(quick)) + ", chunked"; },
       [](bool past, bool quick) -> Measured {
         Server().Script(past ? Filled(FarAnswer(quick), 'z', true)
                              : Filled(ombrix::kLargestAnswerBytes, 'z', false));
         return [past] {
           const std::size_t got = ombrix::InetFetch(Server().Url("/any")).size();
           return past ? got == 0 : got == ombrix::kLargestAnswerBytes;
         };
       }},
      {"settings file", ombrix::kLargestSettingsFile,
       [](bool quick) { return SizeName(FarFile(quick)); },
       [](bool past, bool quick) -> Measured {
         const std::string path = Folder() + "/ombrix-limits-bench.ini";
         ::setenv("OMBRIX_CONFIG", path.c_str(), 1);
         ::unsetenv("LinkCaption");
         std::ofstream(path) << Exactly(past ? FarFile(quick) : ombrix::kLargestSettingsFile,
                                        "# padding\n", '#', "\nLinkCaption=found\n");
         return [path, past] {
           const std::string value = ombrix::Setting("LinkCaption");
           std::remove(path.c_str());
           return past ? value.empty() : value == "found";
         };
       }},
      {"speech upload, 64-bit stereo", 0,
       [](bool) { return std::string("150 s at 16 kHz: refused by its header"); },
       [](bool past, bool quick) -> Measured {
         const std::string path = Folder() + "/ombrix-limits-bench.wav";
         // Past the limit, at 16 kHz: a longer sound is refused from its header
         // whatever its rate, and the file stays small.
         WriteFloatWav(path, past ? 16000 : UploadRate(quick),
                       past ? 3 * kUploadSeconds : kUploadSeconds);
         // Read as the speech window reads an upload.
         return [path, past] {
           std::ifstream in(path, std::ios::binary);
           in.seekg(0, std::ios::end);
           const auto fileSize = static_cast<std::uint64_t>(in.tellg());
           ombrix::WavLayout layout;
           std::string pcm;
           bool tooLong = false;
           if (ombrix::ReadWavLayout(in, fileSize, layout) == ombrix::WavProblem::None) {
             tooLong = ombrix::FileTooLong(ombrix::SpeechWavBytes(layout));
             if (!tooLong) ombrix::ConvertWavSamples(in, layout, ombrix::kAsrAudioRate, pcm);
           }
           std::remove(path.c_str());
           return past ? tooLong : pcm.size() > kUploadSeconds * 16000u * 2 * 9 / 10;
         };
       }},
  };
}

// The child: one reading, after the warm-up, and "<growth> <ok>" on stdout.
int MeasureOne(const std::string& name, bool past, bool quick) {
  for (const Reading& reading : Readings()) {
    if (name != reading.name) continue;
    Server();
    const Measured read = reading.prepare(past, quick);
    bool ok = false;
    const long long growth = PeakGrowth([&] { ok = read(); });
    std::printf("%lld %d\n", growth, ok ? 1 : 0);
    return 0;
  }
  return 2;
}

// Runs this program as the child for one reading; false when it failed.
bool Measure(const char* self, const std::string& name, bool past, bool quick, long long* growth) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> args = {self, "--measure", name, past ? "past" : "at"};
  if (quick) args.emplace_back("--quick");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (long n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  int ok = 0;
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lld %d", growth, &ok) == 2 && ok == 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
    return MeasureOne(argv[2], std::strcmp(argv[3], "past") == 0, quick);

  bool checks = true;
  bool met = true;
  for (const Reading& reading : Readings()) {
    Row row;
    row.reader = reading.name;
    row.limit = reading.limit;
    row.past = reading.past(quick);
    const bool at = Measure("/proc/self/exe", reading.name, false, quick, &row.atLimit);
    const bool past = Measure("/proc/self/exe", reading.name, true, quick, &row.pastLimit);
    if (row.limit == 0) {
      // The upload's limit is its length: set against the file it reads.
      row.limit = 44 + static_cast<std::size_t>(UploadRate(quick)) * kUploadSeconds * 16;
      row.reader += " at " + std::to_string(UploadRate(quick) / 1000) + " kHz, 50 s";
    }
    if (!at || !past) std::printf("not as expected: %s\n", reading.name);
    checks = checks && at && past;
    Print(row);
    // An answer that does not announce its size grows its buffer by doubling
    // up to the limit: past it, at most twice the limit.
    met = met && row.atLimit < kMostGrowth && row.pastLimit < kMostGrowth &&
          row.pastLimit <= std::max<long long>(row.atLimit, 2LL * row.limit) + 16LL * 1024 * 1024;
  }
  std::printf(
      "readings as expected: %s; every reading under 1 GB, none past its limit above it "
      "at the limit or twice the limit: %s\n",
      checks ? "yes" : "NO", met ? "yes" : "NO");
  if (!checks) return 1;
  return quick || met ? 0 : 1;
}
