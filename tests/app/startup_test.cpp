// The remote channel wired into the real launcher: the launcher is up at once
// whatever the admin server does; a newer published version then puts the
// update window in the launcher's place, and ending the run there keeps the
// cache folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/launcher_events.h"
#include "app/main_window.h"
#include "base/folders.h"
#include "loopback_server.h"
#include "recording_prompts.h"
#include "remote/remote_tools.h"
#include "remote/update_window.h"

namespace fs = std::filesystem;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

namespace {

TEST(RemoteStartup, UpdateWindowReplacesTheLauncherAndClosingItKeepsTheCache) {
  ombrix::testkit::ScopedRecordingPrompts prompts;
  LoopbackServer site;
  site.Script(Reply::Status(200,
                            "<ADMIN文字转语音>最新版本=\"5.1\"更新地址=\"https://a.example\""
                            "</ADMIN文字转语音>"));
  setenv("AdminDocumentUrl", site.Url("/u/r/raw/master/admin").c_str(), 1);
  ombrix::SetAdminDocumentLoader(&ombrix::LoadAdminInfo);
  {
    ombrix::MainWindow launcher(ombrix::ToolSet{});
    EXPECT_TRUE(launcher.ShowAtStart());
    launcher.show();
    EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));
    ombrix::UpdateWindow* update = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* u = qobject_cast<ombrix::UpdateWindow*>(w)) update = u;
          return update != nullptr;
        },
        20000));
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(launcher.isHidden());
    QTimer::singleShot(0, update, [update] { update->close(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
  }
  EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder())) << "the run ended through the update window";
  fs::remove_all(ombrix::RunDirectory());
  ombrix::SetAdminDocumentLoader(nullptr);
  unsetenv("AdminDocumentUrl");
}

// An admin server that never answers, or trickles its document a byte a
// second, once kept the launcher from appearing for half a minute or for ever.
TEST(RemoteStartup, TheLauncherIsUpAtOnceWhateverTheAdminServerDoes) {
  ombrix::testkit::ScopedRecordingPrompts prompts;
  const std::string document =
      "<ADMIN文字转语音>最新版本=\"5.1\"更新地址=\"https://a.example\"</ADMIN文字转语音>";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n";
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {
      {"silent", Reply::Silence()},
      {"trickling a byte a second",
       Reply::Raw(head + document).Trickle(1, std::chrono::milliseconds(1000), head.size())},
  };
  ombrix::SetAdminDocumentLoader(&ombrix::LoadAdminInfo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer site;
    site.Script(c.reply);
    setenv("AdminDocumentUrl", site.Url("/u/r/raw/master/admin").c_str(), 1);
    QElapsedTimer clock;
    clock.start();
    {
      ombrix::MainWindow launcher(ombrix::ToolSet{});
      ASSERT_TRUE(launcher.ShowAtStart());
      launcher.show();
      EXPECT_LT(clock.elapsed(), 3000) << "the launcher is shown within 3 s";
      EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));
      ASSERT_TRUE(site.WaitForRequests(1));
      EXPECT_TRUE(ombrix::AdminInfoLoading());
      // The launcher answers meanwhile.
      QTest::mouseClick(launcher.findChild<QWidget*>(QStringLiteral("超级按钮3")), Qt::LeftButton);
      ASSERT_EQ(prompts->records.size(), 1u);
      EXPECT_EQ(prompts->records[0].text, QStringLiteral("正在读取最新版本信息，请稍后再试。"));
      prompts->records.clear();
      clock.restart();
    }
    // The server would hold the read for half a minute or more.
    EXPECT_LT(clock.elapsed(), 3000) << "the launcher goes without waiting for the read";
    QTest::qWait(100);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_EQ(qobject_cast<ombrix::UpdateWindow*>(w), nullptr);
  }
  fs::remove_all(ombrix::RunDirectory());
  ombrix::SetAdminDocumentLoader(nullptr);
  unsetenv("AdminDocumentUrl");
}

}  // namespace
