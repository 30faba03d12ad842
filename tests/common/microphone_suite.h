// A suite whose tests record: a private sound server for the whole suite,
// with a test microphone ("TestMic", carrying what is played into the
// server's sink) as its default source. Each test fails at once, saying
// why, when the server or the microphone did not come up.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pulse_fixture.h"

namespace ombrix::testkit {

class MicrophoneSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseServer;
    std::string error;
    if (!server_->Start(&error))
      setupError_ = "cannot start pulseaudio: " + error;
    else if (!server_->AddMicrophone(&error))
      setupError_ = error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    setupError_.clear();
  }
  void SetUp() override { ASSERT_TRUE(setupError_.empty()) << setupError_; }

  static inline PulseServer* server_ = nullptr;
  static inline std::string setupError_;
};

}  // namespace ombrix::testkit
