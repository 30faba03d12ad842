// Linked into every test program. The tests empty the program's run folder
// between cases; when ctest does not name one (OMBRIX_RUN_DIR), the run
// folder would be the folder the test program lies in, and a test run by hand
// would delete the build folder around it. Such a run gets a folder of its
// own instead, removed when the program ends.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct OwnRunFolder {
  OwnRunFolder() {
    const char* named = std::getenv("OMBRIX_RUN_DIR");
    if (named != nullptr && *named != '\0') return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ombrix-test-run.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();  // never fall back to the build folder
    folder = pattern;
    ::setenv("OMBRIX_RUN_DIR", folder.c_str(), 1);
  }
  ~OwnRunFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

const OwnRunFolder ownRunFolder;

}  // namespace
