// The remote channel wired into the real launcher: a newer published version
// puts the update window in the launcher's place, and ending the run there
// keeps the cache folder.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "folders.h"
#include "loopback_server.h"
#include "main_window.h"
#include "recording_prompts.h"
#include "remote_tools.h"
#include "update_window.h"

namespace fs = std::filesystem;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

namespace {

TEST(RemoteStartup, UpdateWindowReplacesTheLauncherAndClosingItKeepsTheCache) {
  ombrix::testkit::ScopedRecordingPrompts prompts;
  LoopbackServer site;
  // The loopback site is scripted to answer with status 200 and a document announcing version 5.1,
  // newer than the running one, plus an update address.
  site.Script(Reply::Status(200, "<ADMIN文字转语音>最新版本=\"5.1\"更新地址=\"https://a.example\""
                                 "</ADMIN文字转语音>"));
  setenv("AdminDocumentUrl", site.Url("/u/r/raw/master/admin").c_str(), 1);
  ombrix::InstallRemoteChannel();
  {
    ombrix::MainWindow launcher(ombrix::ToolSet{});
    // False means the launcher stays hidden, because the update window takes its place.
    EXPECT_FALSE(launcher.ShowAtStart());
    EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder()));
    ombrix::UpdateWindow* update = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* u = qobject_cast<ombrix::UpdateWindow*>(w)) update = u;
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    // Closing the update window on the first turn of the event loop should end the run with code
    // 0; the five-second timer exits with 99 only if that close did not end the loop.
    QTimer::singleShot(0, update, [update] { update->close(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
  }
  EXPECT_TRUE(fs::is_directory(ombrix::CacheFolder())) << "the run ended through the update window";
  // Clears the run folder, the loader and the variable, so later tests start without this remote
  // setup.
  fs::remove_all(ombrix::RunDirectory());
  ombrix::SetAdminDocumentLoader(nullptr);
  unsetenv("AdminDocumentUrl");
}

}  // namespace
