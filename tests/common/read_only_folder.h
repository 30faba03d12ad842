// A folder this thread cannot write into, even when the tests run as root:
// root's own rights are set aside for this thread's file access (setfsuid)
// while the folder and its files belong to an ordinary user.
#pragma once

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace ombrix::testkit {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (::geteuid() == 0) {
      for (const auto& entry : std::filesystem::directory_iterator(folder_))
        (void)::chown(entry.path().c_str(), kNobody, kNobody);
      (void)::chown(folder_.c_str(), kNobody, kNobody);
      ::setfsuid(kNobody);
      asRoot_ = true;
    }
    ::chmod(folder_.c_str(), 0500);
  }
  ~ReadOnlyFolder() { Lift(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // The folder writable again, by whoever runs the test.
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    ::chmod(folder_.c_str(), 0700);
    if (asRoot_) ::setfsuid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  std::filesystem::path folder_;
  bool asRoot_ = false;
  bool lifted_ = false;
};

}  // namespace ombrix::testkit
