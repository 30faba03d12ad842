// A recorder test process works in a folder that it makes itself: the run
// folder and the TMPDIR that the engines are deployed into both lie inside
// it, so cleaning up removes what the test made and nothing else, whether
// ctest runs it or someone runs it by hand from the build folder.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombrix::testkit {

class OwnFolders {
 public:
  // Before anything asks for RunDirectory() or DeploymentFolder(): both are
  // fixed at their first use.
  bool Make() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/ombrix-recorder-test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    root_ = pattern;
    const std::string tmp = root_ + "/tmp";
    if (::mkdir(tmp.c_str(), 0700) != 0) return false;
    ::setenv("OMBRIX_RUN_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    return true;
  }

  void Remove() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    root_.clear();
  }

 private:
  std::string root_;
};

}  // namespace ombrix::testkit
