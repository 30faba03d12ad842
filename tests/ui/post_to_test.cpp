// PostTo: calls from worker threads reach a window on the window thread, in
// order, and never a window that has gone.
#include "ui/post_to.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

TEST(PostTo, RunsOnTheWindowThreadInOrder) {
  QWidget window;
  std::vector<int> seen;
  bool onWindowThread = true;
  std::thread worker([target = QPointer<QWidget>(&window), &seen, &onWindowThread] {
    for (int i = 0; i < 100; ++i) {
      PostTo(target, [i, &seen, &onWindowThread](QWidget& w) {
        onWindowThread = onWindowThread && QThread::currentThread() == w.thread();
        seen.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_TRUE(seen.empty()) << "nothing runs before the event loop does";
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 100; }, 5000));
  EXPECT_TRUE(onWindowThread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(PostTo, AWindowGoneBeforeTheCallRunsIsLeftAlone) {
  auto* window = new QWidget;
  QPointer<QWidget> target(window);
  bool ran = false;
  std::thread worker([target, &ran] { PostTo(target, [&ran](QWidget&) { ran = true; }); });
  worker.join();
  delete window;  // after the call was queued, before it runs
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ombrix
