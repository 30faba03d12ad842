// One instance per user, in one process: the command line, the request line
// between instances, the private folder, the lock and its socket (also a
// stale one), handing over and taking over, and what a request opens in the
// launcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalSocket>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <thread>

#include "app/command_line.h"
#include "app/launcher_events.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "base/folders.h"
#include "ocr/capture_overlay.h"
#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "recording_prompts.h"
#include "remote/update_window.h"

namespace fs = std::filesystem;
using ombrix::CommandLine;
using ombrix::SingleInstance;
using ombrix::StartRequest;
using Kind = ombrix::StartRequest::Kind;

namespace {

// A folder of the test's own, private or not.
class Folder {
 public:
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder with mode 0700. The
  // chmod then sets the requested mode, so a 0755 folder can play a runtime folder that others may
  // enter.
  explicit Folder(mode_t mode = 0700) {
    char name[] = "/tmp/ombrix-instance-XXXXXX";
    path_ = ::mkdtemp(name);
    ::chmod(path_.c_str(), mode);
  }
  // Removes the folder together with whatever the instance code created in it, such as its socket,
  // lock and subfolders.
  ~Folder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a crashed instance leaves: a socket file nobody listens on.
void LeaveStaleSocket(const std::string& path) {
  // Binding a Unix socket to a path creates the socket file. Closing it without ever listening
  // leaves the file in place with nothing accepting on it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Confirms that a socket-type file really exists at the path. The later checks then meet a stale
  // socket rather than no file at all.
  ASSERT_TRUE(fs::is_socket(path));
}

// True only when something accepts a connection within two seconds. A socket file that nobody
// listens on is refused, so it gives false.
bool Answers(const std::string& socketPath) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath));
  return socket.waitForConnected(2000);
}

// Each case is parsed on its own. Where two options conflict, a case still lists the request kept
// from the first one, e.g. Tool "tts", but a request is compared only when no error is expected.
TEST(CommandLine, RequestsAndMistakes) {
  const struct {
    QStringList args;
    StartRequest request;
    bool help;
    // Compared exactly with line.error, so a case with "" demands that the parse report no error
    // at all.
    const char* error;  // empty: none
  } cases[] = {
      {{}, {}, false, ""},
      {{"--capture"}, {Kind::Capture, {}}, false, ""},
      {{"--tool", "ocr"}, {Kind::Tool, "ocr"}, false, ""},
      {{"--tool=asr"}, {Kind::Tool, "asr"}, false, ""},
      {{"--tool", "settings"}, {Kind::Tool, "settings"}, false, ""},
      {{"--help"}, {}, true, ""},
      {{"-h"}, {}, true, ""},
      {{"--tool", "bogus"}, {}, false, "没有叫“bogus”的工具。"},
      {{"--tool", "OCR"}, {}, false, "没有叫“OCR”的工具。"},
      {{"--tool"}, {}, false, "--tool 后面要写工具的名称。"},
      {{"--tool="}, {}, false, "没有叫“”的工具。"},
      {{"--capture", "--tool", "ocr"},
       {Kind::Capture, {}},
       false,
       "只能给出 --capture 和 --tool 中的一个。"},
      {{"--tool", "tts", "--tool", "asr"},
       {Kind::Tool, "tts"},
       false,
       "--tool 只能给出一次，一次只打开一个工具。"},
      {{"--tool=tts", "--capture"},
       {Kind::Tool, "tts"},
       false,
       "只能给出 --capture 和 --tool 中的一个。"},
      {{"--capture", "--capture"}, {Kind::Capture, {}}, false, "--capture 只能给出一次。"},
      {{"--captur"}, {}, false, "不认识的参数“--captur”。"},
      {{"ocr"}, {}, false, "不认识的参数“ocr”。"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ombrix::ParseCommandLine(c.args);
    const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(line.error, c.error) << what;
    EXPECT_EQ(line.help, c.help) << what;
    if (line.error.empty()) {
      EXPECT_TRUE(line.request == c.request) << what;
    }
  }
  // Every tool the usage names can be asked for, and every one is named there.
  const std::string usage = ombrix::Usage();
  // Ties Usage() and ToolNames() to the parser. Each tool's name must appear in the usage followed
  // by its caption in full-width parentheses, and "--tool <name>" must parse without error.
  for (const ombrix::ToolName& tool : ombrix::ToolNames()) {
    EXPECT_NE(usage.find(std::string(tool.name) + "（" + tool.caption + "）"), std::string::npos)
        << tool.name;
    EXPECT_TRUE(ombrix::ParseCommandLine({QStringLiteral("--tool"), QString::fromUtf8(tool.name)})
                    .error.empty());
  }
}

// Encoding then decoding must give back an equal request for the plain start, capture and a tool.
// The second loop requires that empty, truncated, unknown, over-long and unrelated lines all
// decode to nothing.
TEST(CommandLine, RequestLinesGoBothWaysAndNothingElseIsARequest) {
  for (const StartRequest& request :
       {StartRequest{}, StartRequest{Kind::Capture, {}}, StartRequest{Kind::Tool, "recorder"}}) {
    const auto decoded = ombrix::DecodeRequest(ombrix::EncodeRequest(request));
    ASSERT_TRUE(decoded.has_value()) << ombrix::EncodeRequest(request);
    EXPECT_TRUE(*decoded == request);
  }
  for (const char* line :
       {"", "tool", "tool ", "tool bogus", "capture now", "Launcher", "rm -rf /"})
    EXPECT_FALSE(ombrix::DecodeRequest(line).has_value()) << line;
}

// With XDG_RUNTIME_DIR pointing at a private folder, InstanceFolder must create "ombrix" inside
// it. lstat does not follow a symlink, so the entry must itself be a directory with mode exactly
// 0700.
TEST(InstanceFolder, OnlyAFolderNobodyElseCanEnter) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = saved ? saved : "";
  Folder runtime(0700);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string folder = ombrix::InstanceFolder();
  EXPECT_EQ(folder, runtime.path() + "/ombrix");
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder open to others is not used: the private temporary one is.
  Folder open(0755);
  setenv("XDG_RUNTIME_DIR", open.path().c_str(), 1);
  const std::string fallback = ombrix::InstanceFolder();
  EXPECT_EQ(fallback.rfind(open.path(), 0), std::string::npos);
  ASSERT_FALSE(fallback.empty());
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // Puts the variable back; if it was unset before, it is now set to the empty string.
  setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

// A stale socket file at the instance's path must not stop Claim. Afterwards the same path answers
// connections, and the lock file grants nothing to group or others.
TEST(SingleInstance, AStaleSocketNeverBlocksAStartAndALaterStartHandsOver) {
  Folder folder;
  SingleInstance first(folder.path());
  LeaveStaleSocket(first.SocketPath());
  ASSERT_FALSE(Answers(first.SocketPath()));
  ASSERT_TRUE(first.Claim());
  EXPECT_TRUE(Answers(first.SocketPath()));
  struct stat st {};
  ASSERT_EQ(::stat(first.LockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  std::vector<std::string> received;
  QObject::connect(&first, &SingleInstance::Requested, &first,
                   [&](const std::string& line) { received.push_back(line); });

  // A later start, as a second process would: its own lock file handle.
  SingleInstance second(folder.path());
  // A second object on the same folder acts as a later process. Its Claim fails while the first
  // one holds the lock.
  EXPECT_FALSE(second.Claim());
  int status = -1;
  bool becameFirst = true;
  std::string error;
  // HandOver blocks until its request is delivered, so it runs on another thread. The main thread
  // turns the event loop in qWaitFor, letting the first instance accept the connection and emit
  // Requested. becameFirst starts true so that HandOver must clear it.
  std::thread later([&] { status = second.HandOver("tool ocr", &error, &becameFirst); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
  // status, error and becameFirst are written by the thread; they are read only after the join.
  later.join();
  EXPECT_EQ(status, 0) << error;
  EXPECT_FALSE(becameFirst);
  EXPECT_EQ(received, std::vector<std::string>{"tool ocr"});
}

// Destroying the first instance removes its socket file and releases its lock. The waiting second
// then has nobody to hand over to, takes the place itself, reports becameFirst and answers on its
// own socket.
TEST(SingleInstance, AStartWaitingOnAnInstanceThatEndsTakesItsPlace) {
  Folder folder;
  auto first = std::make_unique<SingleInstance>(folder.path());
  ASSERT_TRUE(first->Claim());
  SingleInstance second(folder.path());
  ASSERT_FALSE(second.Claim());
  first.reset();  // its socket goes, and its lock
  EXPECT_FALSE(fs::exists(folder.path() + "/ombrix.socket"));
  std::string error;
  bool becameFirst = false;
  EXPECT_EQ(second.HandOver("launcher", &error, &becameFirst), 0) << error;
  EXPECT_TRUE(becameFirst);
  EXPECT_TRUE(Answers(second.SocketPath()));
}

// The first instance's event loop does not run while HandOver waits, so nothing handles the
// request. With a 500 ms limit HandOver must return 1 with the "no answer" message and leave
// becameFirst false.
TEST(SingleInstance, AnInstanceThatNeverAnswersIsReportedNotTakenForDone) {
  Folder folder;
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.Claim());  // and never runs its event loop below
  SingleInstance second(folder.path());
  ASSERT_FALSE(second.Claim());
  std::string error;
  bool becameFirst = false;
  EXPECT_EQ(second.HandOver("launcher", &error, &becameFirst, std::chrono::milliseconds(500)), 1);
  EXPECT_FALSE(becameFirst);
  EXPECT_EQ(error, "正在运行的 Ombrix 没有回应，请稍后再试。");

  // When the instance gets to its requests again, the one its caller gave
  // up on is not carried out; a later one is.
  std::vector<std::string> received;
  QObject::connect(&first, &SingleInstance::Requested, &first,
                   [&](const std::string& line) { received.push_back(line); });
  // Runs the event loop for 300 ms, so the first instance finally handles the connection left
  // pending. The request that its caller gave up on must not come out as Requested.
  QTest::qWait(300);
  EXPECT_TRUE(received.empty()) << received.front();
  int status = -1;
  // A new hand-over with the default wait must still be delivered, so giving up on one request
  // leaves the instance serving later ones.
  std::thread later([&] { status = second.HandOver("tool ocr", &error, &becameFirst); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
  later.join();
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(received, std::vector<std::string>{"tool ocr"});
}

// What a local peer sends is read as a request only when it is one whole
// line within the limit, and its deadline (when it names one) is still ahead.
TEST(SingleInstance, OnlyAWholeLineWithinTheLimitIsARequest) {
  using Verdict = ombrix::InstanceMessage::Verdict;
  // "launcher " has 9 characters, so with it in front this string fills a line to exactly
  // kLongestInstanceLine before the newline. One more 'x' makes the line Refused.
  const std::string longest(ombrix::kLongestInstanceLine - 9, 'x');
  const struct {
    std::string received;
    Verdict verdict;
    const char* line;
  } cases[] = {
      {"", Verdict::Incomplete, ""},
      {"tool ocr", Verdict::Incomplete, ""},
      {"tool ocr\n", Verdict::Request, "tool ocr"},
      {" \ttool ocr \r\nlauncher\n", Verdict::Request, "tool ocr"},
      {"by 2000 capture\n", Verdict::Request, "capture"},
      {"by 1000 capture\n", Verdict::Late, ""},
      {"by -5 capture\n", Verdict::Late, ""},
      {"by x capture\n", Verdict::Refused, ""},
      {"by  capture\n", Verdict::Refused, ""},
      {"by 2000\n", Verdict::Refused, ""},
      {"by 99999999999999999999 capture\n", Verdict::Refused, ""},
      {"launcher " + longest + "\n", Verdict::Request, ""},
      {"launcher " + longest + "x\n", Verdict::Refused, ""},
      // A long line that arrives with its end at once is no request either.
      {"launcher" + std::string(5000, ' ') + "\n", Verdict::Refused, ""},
      {std::string(ombrix::kLongestInstanceLine, 'x'), Verdict::Incomplete, ""},
      {std::string(ombrix::kLongestInstanceLine + 1, 'x'), Verdict::Refused, ""},
  };
  for (const auto& c : cases) {
    // The second argument, 1000, serves as the current time. "by 2000" lies ahead and yields the
    // command after it, while "by 1000" and "by -5" are Late. Leading blanks and a trailing "\r"
    // are trimmed, and only the first line counts. Without a newline, data is Incomplete up to
    // kLongestInstanceLine characters and Refused past it.
    const ombrix::InstanceMessage message = ombrix::ReadInstanceMessage(c.received, 1000);
    EXPECT_EQ(message.verdict, c.verdict) << c.received.substr(0, 40);
    // The line is compared only where the case names one, so the longest-line case checks its
    // verdict alone.
    if (c.verdict == Verdict::Request && *c.line)
      EXPECT_EQ(message.line, c.line) << c.received.substr(0, 40);
  }
}

TEST(SingleInstance, ALongLineSentWholeIsDroppedNotCutToARequest) {
  Folder folder;
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.Claim());
  std::vector<std::string> received;
  QObject::connect(&first, &SingleInstance::Requested, &first,
                   [&](const std::string& line) { received.push_back(line); });
  QLocalSocket peer;
  peer.connectToServer(QString::fromStdString(first.SocketPath()));
  ASSERT_TRUE(peer.waitForConnected(2000));
  // 8 + 5000 + 1 = 5009 bytes arrive in a single write. That is too long, as the matching
  // ReadInstanceMessage case shows, so the instance must close the connection rather than emit
  // "launcher".
  peer.write(QByteArray("launcher") + QByteArray(5000, ' ') + "\n");
  ASSERT_TRUE(peer.waitForBytesWritten(2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000))
      << "the connection is dropped";
  EXPECT_TRUE(received.empty()) << received.front();
}

class LauncherRequests : public ::testing::Test {
 protected:
  // Each test starts from an empty run directory, no admin document loader and fresh shared OCR
  // state. The launcher gets an OCR tool and a plain 200 by 100 ToolWindow for translate, and tts
  // is left unset.
  void SetUp() override {
    fs::remove_all(ombrix::RunDirectory());
    ombrix::SetAdminDocumentLoader(nullptr);
    ombrix::ocrState() = ombrix::OcrState{};
    ombrix::ToolSet tools;
    tools.ocr = &ombrix::NewOcrWindow;
    tools.translate = [] { return new ombrix::ToolWindow(QStringLiteral("有道翻译"), 200, 100); };
    launcher_ = new ombrix::MainWindow(tools);
  }
  // Every window is first wrapped in a QPointer. If deleting one window deletes another, that
  // pointer reads null, and deleting null does nothing, so no window is deleted twice.
  void TearDown() override {
    // Deleting one window may delete another (the image window its overlay).
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows) delete w.data();
    fs::remove_all(ombrix::RunDirectory());
  }
  // The visible top-level widgets; ShownTitled picks one of them by its exact title.
  std::vector<QWidget*> Shown() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) shown.push_back(w);
    return shown;
  }
  QWidget* ShownTitled(const char* title) {
    for (QWidget* w : Shown())
      if (w->windowTitle() == QString::fromUtf8(title)) return w;
    return nullptr;
  }

  // Records the message boxes the code would show; tests expect none.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QPointer<ombrix::MainWindow> launcher_;
};

// A tool request opens only that tool's window. A later plain request restores the minimized tool
// instead of showing the launcher over it. A request for tts, which SetUp leaves unset, shows the
// launcher.
TEST_F(LauncherRequests, AToolOpensInTheLaunchersPlaceAndAPlainStartBringsItForward) {
  ombrix::RunStartRequest(launcher_, {Kind::Tool, "translate"}, true);
  QWidget* tool = ShownTitled("有道翻译");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(Shown().size(), 1u) << "the launcher stays hidden";

  tool->showMinimized();
  ombrix::RunStartRequest(launcher_, {}, false);
  EXPECT_FALSE(tool->isMinimized());
  EXPECT_EQ(Shown(), std::vector<QWidget*>{tool}) << "no second window over it";

  // A tool this build lacks shows the launcher rather than nothing.
  tool->close();
  launcher_->hide();
  ombrix::RunStartRequest(launcher_, {Kind::Tool, "tts"}, false);
  EXPECT_EQ(Shown(), std::vector<QWidget*>{launcher_.data()});
}

// With a newer version announced, the update window holds the launcher's
// place: a second start showed the launcher beside it.
TEST_F(LauncherRequests, TheUpdateWindowComesForwardInsteadOfTheLauncherOrATool) {
  // An announced newer version lets the update window hold the launcher's place. Each of the three
  // requests must show only that window, restore it from minimized, and raise no message.
  ombrix::AdminInfo info;
  info.latestVersion = "9.0";
  info.updateAddresses = "https://pan.example/s/1";
  launcher_->hide();
  auto* update = new ombrix::UpdateWindow(info, [] {});
  update->Start();
  update->showMinimized();
  for (const StartRequest& request :
       {StartRequest{}, StartRequest{Kind::Tool, "translate"}, StartRequest{Kind::Capture, {}}}) {
    SCOPED_TRACE(ombrix::EncodeRequest(request));
    ombrix::RunStartRequest(launcher_, request, false);
    EXPECT_EQ(Shown(), std::vector<QWidget*>{update});
    EXPECT_FALSE(update->isMinimized());
  }
  EXPECT_TRUE(prompts_->records.empty());
}

// A capture request opens the image window minimized, keeps the launcher hidden, and within five
// seconds shows a CaptureOverlay. It must also have stored a screen snapshot in the shared OCR
// state.
TEST_F(LauncherRequests, CaptureOpensTheImageWindowAndStartsTheCaptureAtOnce) {
  ombrix::RunStartRequest(launcher_, {Kind::Capture, {}}, true);
  auto* ocr = qobject_cast<ombrix::OcrWindow*>(ShownTitled("图片转文字"));
  ASSERT_NE(ocr, nullptr);
  EXPECT_TRUE(ocr->isMinimized());
  EXPECT_FALSE(launcher_->isVisible());
  ombrix::CaptureOverlay* overlay = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : Shown())
          if (auto* o = qobject_cast<ombrix::CaptureOverlay*>(w)) overlay = o;
        return overlay != nullptr;
      },
      5000));
  EXPECT_FALSE(ombrix::ocrState().screenSnapshot.isNull());
  overlay->close();
  EXPECT_TRUE(prompts_->records.empty());
}

}  // namespace
