// Files and folders for tests: read a file at once or write one anew, and
// a folder of a test's own.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrix::testkit {

// Everything the file holds; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `bytes`, making its folder first when there is
// none; false when it cannot be written.
inline bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A folder of its own under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "ombrix-test") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Makes the folder `name` (and any above it) inside, with `mode`.
  std::string Make(const std::string& name, mode_t mode = 0700) const {
    const std::filesystem::path folder = path_ / name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    return folder.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrix::testkit
