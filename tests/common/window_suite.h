// A suite of tool-window tests: the run's shared objects and a launcher
// (hidden until a window goes back to it) for the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include "sound/process_objects.h"
#include "ui/tool_window.h"

namespace ombrix::testkit {

class WindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CreateProcessObjects();
    launcher_ = new QWidget;
    SetLauncher(launcher_);
  }
  static void TearDownTestSuite() {
    delete launcher_;
    launcher_ = nullptr;
    DestroyProcessObjects();
  }

  static inline QWidget* launcher_ = nullptr;
};

}  // namespace ombrix::testkit
