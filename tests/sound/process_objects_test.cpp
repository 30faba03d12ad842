#include "sound/process_objects.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/engine_binding.h"
#include "base/engine_folder.h"
#include "base/folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using ombrix::testkit::ReadFile;

TEST(ProcessObjectsTest, CreatedAndDestroyedInOrderWithEnginesAlreadyDeployed) {
  char pattern[] = "/tmp/ombrix-objects-XXXXXX";
  const fs::path tmp = ::mkdtemp(pattern);
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string folder = ombrix::DeploymentFolder();

  // Stand-ins of other sizes are already there: they are loaded as they are.
  fs::copy_file(FAKE_BASS_PATH, folder + "bass.dll");
  fs::copy_file(FAKE_MSC_PATH, folder + "msc.dll");
  const std::string bassBefore = ReadFile(folder + "bass.dll");
  const auto log = tmp / "calls.log";
  setenv("OMBRIX_FAKE_ENGINE_LOG", log.c_str(), 1);

  ombrix::CreateProcessObjects();
  ASSERT_TRUE(ombrix::ProcessObjectsExist());
  ombrix::DestroyProcessObjects();
  EXPECT_FALSE(ombrix::ProcessObjectsExist());

  // Each service opens the device once (the second attempt's failure is
  // ignored) and logs out once at exit.
  EXPECT_EQ(ReadFile(log), "BASS_Init\nBASS_Init\nMSPLogout\nMSPLogout\n");
  EXPECT_EQ(ReadFile(folder + "bass.dll"), bassBefore) << "an existing file is never replaced";
  fs::remove_all(tmp);
}

}  // namespace
