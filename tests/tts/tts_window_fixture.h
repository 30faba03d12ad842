// The text-to-speech window's suites share this: the run objects and a
// hidden launcher for the whole suite (window_suite.h), a fresh run folder
// for each test, the window opened as the launcher opens it, and closed
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <filesystem>

#include "base/folders.h"
#include "recording_prompts.h"
#include "sound/process_objects.h"
#include "tts/tts_runner.h"
#include "tts/tts_window.h"
#include "ui/tool_window.h"
#include "window_suite.h"

namespace ombrix::testkit {

class TtsWindowFixture : public WindowSuite {
 protected:
  static void TearDownTestSuite() {
    ShutdownTtsRunner();
    WindowSuite::TearDownTestSuite();
  }
  void SetUp() override {
    std::filesystem::remove_all(RunDirectory());
    std::filesystem::create_directories(CacheFolder());
    launcher_->hide();
  }
  void TearDown() override {
    ttsRunner().Shutdown();
    if (window_) {
      window_->close();
      Settle();
    }
    delete window_;  // (null after a close went through)
  }

  // A window as the launcher opens it; returns once the greeting is over.
  TtsWindow* Open() {
    window_ = new TtsWindow;
    window_->show();
    QTest::qWait(20);  // the greeting runs inside this wait
    return window_;
  }
  // Lets deferred deletions and queued reports through.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QTest::qWait(20);
    }
  }

  QPointer<TtsWindow> window_;
  ScopedRecordingPrompts prompts_;
};

}  // namespace ombrix::testkit
