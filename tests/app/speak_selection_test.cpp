// The selected text read aloud with the real speech engine (sound into SDL's
// disk driver, in real time): a second request stops it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/quick_actions.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;

std::uintmax_t PlayedBytes() {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(std::getenv("SDL_DISKAUDIOFILE"), ec);
  return ec ? 0 : size;
}

TEST(SpeakSelectionTest, ASecondRequestStopsTheSpeakingAtOnce) {
  testkit::ScopedRecordingPrompts prompts;
  CreateProcessObjects();
  auto* launcher = new MainWindow(ToolSet{});
  launcher->show();
  QString text;
  while (text.size() < 600) text += QStringLiteral("湖边的柳树发芽了。孩子们在放风筝。");
  QGuiApplication::clipboard()->setText(text);

  // The second request comes while the first speaks, as another start's
  // request would reach the running instance.
  bool heard = false;
  QElapsedTimer clock;
  QTimer::singleShot(2500, launcher, [&] {
    heard = SpeakingAloud() && PlayedBytes() > 0;
    clock.start();
    RunStartRequest(launcher, {StartRequest::Kind::SpeakSelection, {}}, false);
  });
  RunStartRequest(launcher, {StartRequest::Kind::SpeakSelection, {}}, false);
  // The speaking holds this loop until it ends: two minutes of speech if
  // left alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock.isValid() && !SpeakingAloud(); }, 20000));
  EXPECT_TRUE(heard) << "speech was playing when the second request came";
  EXPECT_LT(clock.elapsed(), 1000);
  for (const auto& record : prompts->records) ADD_FAILURE() << record.text.toStdString();

  delete launcher;
  DestroyProcessObjects();
  QGuiApplication::clipboard()->clear();
}

}  // namespace
}  // namespace ombrix
