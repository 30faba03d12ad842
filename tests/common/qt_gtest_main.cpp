// GoogleTest main for tests that drive windows: one QApplication for the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "base/jobs.h"

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // As the program's own end of a run: jobs that closed windows left behind
  // end before the process does.
  ombrix::FinishJobs();
  return result;
}
