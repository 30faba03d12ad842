// Ombrix as a desktop shortcut starts it, on a real (virtual) display: a
// later start hands its request to the running Ombrix and ends, `--tool` and
// `--capture` open what they name there or in a first start, a mistake on
// the command line ends with status 2, a crash leaves nothing that blocks
// the next start, and two runs from one folder share its cache safely.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ocr_test_support.h"
#include "x11_client.h"

using namespace std::chrono_literals;
using ombrix::testkit::StartProgram;
using ombrix::testkit::WaitForExit;
namespace fs = std::filesystem;

namespace {

// A user's session: a private runtime folder and a folder to run from.
class Session {
 public:
  Session() {
    char name[] = "/tmp/ombrix-e2e-session-XXXXXX";
    root_ = ::mkdtemp(name);
    fs::create_directory(root_ + "/runtime");
    fs::permissions(root_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Session() {
    for (pid_t pid : started_) WaitForExit(pid, 0ms);  // kills what still runs
    fs::remove_all(root_);
  }
  std::vector<std::string> Env(const std::string& runtime = "/runtime") const {
    return {"XDG_RUNTIME_DIR=" + root_ + runtime, "OMBRIX_RUN_DIR=" + root_ + "/run"};
  }
  pid_t Start(const std::vector<std::string>& args, const std::string& runtime = "/runtime") {
    const pid_t pid = StartProgram(OMBRIX_PATH, args, Env(runtime));
    started_.push_back(pid);
    return pid;
  }
  // A start that is to end by itself: its status and what it said on stderr.
  std::pair<std::optional<int>, std::string> Run(const std::vector<std::string>& args) {
    std::string command = "env";
    for (const std::string& e : Env()) command += " '" + e + "'";
    command += std::string(" '") + OMBRIX_PATH + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const std::string err = root_ + "/stderr.txt";
    command = "timeout 30 " + command + " 2>'" + err + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!WIFEXITED(status)) return {std::nullopt, text};
    return {WEXITSTATUS(status), text};
  }
  const std::string& Root() const { return root_; }
  std::string SocketPath() const { return root_ + "/runtime/ombrix/ombrix.socket"; }
  std::string Cache() const { return root_ + "/run/缓存"; }

 private:
  std::string root_;
  std::vector<pid_t> started_;
};

bool Xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

std::string At(QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); }

TEST(SingleInstance, ALaterStartHandsItsRequestOverAndEnds) {
  ombrix::testkit::X11Client x11;
  ASSERT_TRUE(x11.connected());
  Session session;
  const pid_t first = session.Start({});
  ASSERT_TRUE(x11.WaitForWindow("Ombrix", 20s));

  auto [status, said] = session.Run({});
  EXPECT_EQ(status, std::optional<int>(0)) << said;
  QTest::qWait(300);
  EXPECT_EQ(x11.WindowsTitled("Ombrix").size(), 1u) << "never a second launcher";

  std::tie(status, said) = session.Run({"--tool", "ocr"});
  EXPECT_EQ(status, std::optional<int>(0)) << said;
  const auto ocr = x11.WaitForWindow("图片转文字", 10s);
  ASSERT_TRUE(ocr);
  EXPECT_TRUE(x11.WindowsTitled("Ombrix").empty()) << "the tool in the launcher's place";

  // A mistake is said, ends with 2, and reaches nobody.
  std::tie(status, said) = session.Run({"--tool", "bogus"});
  EXPECT_EQ(status, std::optional<int>(2));
  EXPECT_NE(said.find("没有叫“bogus”的工具"), std::string::npos) << said;
  EXPECT_NE(said.find("ocr（图片转文字）"), std::string::npos) << said;
  EXPECT_EQ(x11.WindowsTitled("图片转文字").size(), 1u);

  x11.RequestClose(*ocr);
  const auto launcher = x11.WaitForWindow("Ombrix", 10s);
  ASSERT_TRUE(launcher);
  x11.RequestClose(*launcher);
  EXPECT_EQ(WaitForExit(first, 20s), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(session.SocketPath())) << "the socket goes with the instance";
}

TEST(SingleInstance, WhatACrashLeavesBehindDoesNotBlockTheNextStart) {
  ombrix::testkit::X11Client x11;
  ASSERT_TRUE(x11.connected());
  Session session;
  const pid_t crashed = session.Start({});
  ASSERT_TRUE(x11.WaitForWindow("Ombrix", 20s));
  ::kill(crashed, SIGKILL);
  WaitForExit(crashed, 10s);
  ASSERT_TRUE(fs::is_socket(session.SocketPath())) << "left behind";
  ASSERT_TRUE(fs::is_directory(session.Cache())) << "left behind";

  const pid_t next = session.Start({"--tool", "ocr"});
  const auto ocr = x11.WaitForWindow("图片转文字", 20s);
  ASSERT_TRUE(ocr) << "the next start runs as the one instance";
  auto [status, said] = session.Run({});  // and takes requests
  EXPECT_EQ(status, std::optional<int>(0)) << said;
  x11.RequestClose(*ocr);
  const auto launcher = x11.WaitForWindow("Ombrix", 10s);
  ASSERT_TRUE(launcher);
  x11.RequestClose(*launcher);
  EXPECT_EQ(WaitForExit(next, 20s), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(session.Cache()));
}

TEST(SingleInstance, TwoRunsFromOneFolderLeaveItsCacheToTheLastOne) {
  ombrix::testkit::X11Client x11;
  ASSERT_TRUE(x11.connected());
  Session session;
  // Runs that do not find each other (another runtime folder each).
  const pid_t first = session.Start({}, "/runtime");
  const auto firstWindow = x11.WaitForWindow("Ombrix", 20s);
  ASSERT_TRUE(firstWindow);
  fs::create_directories(session.Root() + "/runtime2");
  fs::permissions(session.Root() + "/runtime2", fs::perms::owner_all, fs::perm_options::replace);
  const pid_t second = session.Start({}, "/runtime2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return x11.WindowsTitled("Ombrix").size() == 2; }, 20000));
  std::ofstream(session.Cache() + "/在用") << "a recording of the second run";

  x11.RequestClose(*firstWindow);
  EXPECT_EQ(WaitForExit(first, 20s), std::optional<int>(0));
  EXPECT_TRUE(fs::exists(session.Cache() + "/在用")) << "the second run still uses it";

  const auto left = x11.WindowsTitled("Ombrix");
  ASSERT_EQ(left.size(), 1u);
  x11.RequestClose(left[0]);
  EXPECT_EQ(WaitForExit(second, 20s), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(session.Cache())) << "the last one out deletes it";
}

TEST(CommandLine, CaptureStartsAtOnceAndTheRegionIsReadIntoTheImageWindow) {
  ombrix::testkit::X11Client x11;
  ASSERT_TRUE(x11.connected());
  Session session;
  const QStringList lines = {QStringLiteral("截屏区域里的中文句子"),
                             QStringLiteral("Hello Capture 2024")};
  QLabel text;
  text.setWindowFlag(Qt::FramelessWindowHint);
  text.setPixmap(QPixmap::fromImage(ombrix::testkit::TextPicture(lines, 30, {620, 180})));
  text.setGeometry(40, 560, 620, 180);
  text.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
  QGuiApplication::clipboard()->clear();

  const pid_t ombrix = session.Start({"--capture"});
  // The overlay: the program's own untitled window over the whole screen.
  ASSERT_TRUE(x11.WaitForWindow("ombrix", 20s));
  QTest::qWait(300);
  const QPoint from = text.geometry().topLeft() + QPoint(6, 8);
  const QPoint to = text.geometry().bottomRight() - QPoint(10, 12);
  ASSERT_TRUE(Xdotool("mousemove " + At(from) + " mousedown 1 mousemove " + At((from + to) / 2) +
                      " mousemove " + At(to) + " mouseup 1"));
  QTest::qWait(200);
  ASSERT_TRUE(Xdotool("mousemove " + At((from + to) / 2) + " click --repeat 2 --delay 80 1"));

  // The lines are shown in the image window and, as by default, put on the clipboard.
  const QString expected = lines.join(QLatin1Char('\n'));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == expected; }, 60000))
      << QGuiApplication::clipboard()->text().toStdString();
  EXPECT_TRUE(fs::exists(session.Cache() + "/图片/1.bmp"));
  const auto ocr = x11.WaitForWindow("图片转文字", 5s);
  ASSERT_TRUE(ocr);

  // Handed to the running instance, a capture starts there too.
  auto [status, said] = session.Run({"--capture"});
  EXPECT_EQ(status, std::optional<int>(0)) << said;
  const auto overlay = x11.WaitForWindow("ombrix", 10s);
  ASSERT_TRUE(overlay);
  // Mapped is not yet focused: a key typed in between goes to another window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return x11.HasKeyboardFocus(*overlay); }, 5000));
  ASSERT_TRUE(Xdotool("key Escape"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return x11.WindowsTitled("ombrix").empty(); }, 5000));

  x11.RequestClose(*ocr);
  const auto launcher = x11.WaitForWindow("Ombrix", 10s);
  ASSERT_TRUE(launcher);
  x11.RequestClose(*launcher);
  EXPECT_EQ(WaitForExit(ombrix, 20s), std::optional<int>(0));
}

}  // namespace
