// Both programs start on a real (virtual) display, show their window and end
// cleanly when it is closed; without a display they say so and fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "x11_client.h"

using namespace std::chrono_literals;
using ombrix::testkit::StartProgram;
using ombrix::testkit::WaitForExit;

namespace {

// One program under test: its executable path and the exact title of the window it must show.
struct Program {
  const char* path;
  const char* title;
};

class StartTest : public ::testing::TestWithParam<Program> {};

TEST_P(StartTest, ShowsItsWindowAndExitsCleanlyWhenClosed) {
  ombrix::testkit::X11Client x11;
  ASSERT_TRUE(x11.connected()) << "needs an X server (run under xvfb-run)";
  // The run folder is passed through OMBRIX_RUN_DIR and removed at the end.
  const auto runDir = std::filesystem::temp_directory_path() / "ombrix-e2e-start";
  std::filesystem::create_directories(runDir);
  const pid_t pid = StartProgram(GetParam().path, {}, {"OMBRIX_RUN_DIR=" + runDir.string()});
  ASSERT_GT(pid, 0);
  const auto window = x11.WaitForWindow(GetParam().title, 20s);
  // WaitForExit with a zero timeout kills and reaps the program at once, so a failed start leaves
  // no process behind.
  if (!window) {
    WaitForExit(pid, 0ms);
    FAIL() << "no window titled " << GetParam().title;
  }
  // Closes the window as a window manager's close button would; a clean end means exit status 0
  // within 20 seconds.
  x11.RequestClose(*window);
  EXPECT_EQ(WaitForExit(pid, 20s), std::optional<int>(0));
  std::filesystem::remove_all(runDir);
}

// Runs the same start-and-close test for both programs.
INSTANTIATE_TEST_SUITE_P(Programs, StartTest,
                         ::testing::Values(Program{OMBRIX_PATH, "Ombrix"},
                                           Program{WAVMP3_PATH, "WAV文件与MP3文件互转"}));

TEST(NoDisplayTest, SaysSoInOneLineAndFails) {
  for (const char* program : {OMBRIX_PATH, WAVMP3_PATH}) {
    const auto err = std::filesystem::temp_directory_path() / "ombrix-e2e-nodisplay.txt";
    // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset, the program has no display to
    // open; stderr goes to a file for checking.
    const std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") +
                            program + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    // A death by signal fails here, so only a normal nonzero exit passes.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(err);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(err);
    EXPECT_NE(text.find("no display"), std::string::npos) << text;
    // Exactly one newline means the whole complaint is a single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // The usage needs no display.
  const std::string cmd =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") + OMBRIX_PATH + "' --help";
  // popen reads the usage from stdout, and pclose gives its exit status, which must be 0 even
  // without a display.
  FILE* help = popen(cmd.c_str(), "r");
  ASSERT_NE(help, nullptr);
  std::string usage;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) usage.append(buffer, n);
  EXPECT_EQ(pclose(help), 0) << usage;
  EXPECT_NE(usage.find("用法：ombrix"), std::string::npos) << usage;
}

}  // namespace
