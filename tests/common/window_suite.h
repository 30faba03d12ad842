// A suite of tool-window tests: the run's shared objects and a launcher
// (hidden until a window goes back to it) for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include "sound/process_objects.h"
#include "ui/tool_window.h"

namespace ombrix::testkit {

// For suites that cannot derive from WindowSuite: the run objects and a
// launcher, and their end.
inline QWidget* StartWindowRun() {
  CreateProcessObjects();
  auto* launcher = new QWidget;
  SetLauncher(launcher);
  return launcher;
}
inline void EndWindowRun(QWidget*& launcher) {
  delete launcher;
  launcher = nullptr;
  DestroyProcessObjects();
}

class WindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { launcher_ = StartWindowRun(); }
  static void TearDownTestSuite() { EndWindowRun(launcher_); }

  static inline QWidget* launcher_ = nullptr;
};

}  // namespace ombrix::testkit
