// The folder the engine libraries are deployed into and loaded from.
//
// Each build's engines get a folder of their own, named after the embedded
// images ("build-<16 hex digits>"), inside a folder private to the user:
//   $TMPDIR/ombrix-<uid>/build-.../            usually
//   $XDG_RUNTIME_DIR/ombrix-engines/build-.../  when the temporary folder cannot be used
//   $XDG_DATA_HOME/ombrix/engines/build-.../     when neither can
// A running program holds a shared lock on its build folder; a start-up
// removes the build folders of other builds whose lock it can take.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ombrix {

// Where the engines may go, in the order they are tried. Empty means unset.
struct EnginePlaces {
  std::string tmp;      // $TMPDIR ("/tmp" when unset)
  std::string runtime;  // $XDG_RUNTIME_DIR
  std::string data;     // $XDG_DATA_HOME/ombrix, or ~/.local/share/ombrix

  static EnginePlaces FromEnvironment();
};

// One build's engine folder, opened and checked once. Files are written and
// loaded through the descriptor kept from that check, so renaming folders
// above it (which anyone may do in a folder open to others) cannot slip
// other files in. Holds the folder's "in use" lock while it lives.
class EngineFolder {
 public:
  EngineFolder() = default;
  EngineFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  explicit EngineFolder(std::string problem) : problem_(std::move(problem)) {}
  EngineFolder(EngineFolder&& other) noexcept;
  EngineFolder& operator=(EngineFolder&& other) noexcept;
  EngineFolder(const EngineFolder&) = delete;
  EngineFolder& operator=(const EngineFolder&) = delete;
  ~EngineFolder();

  bool ok() const { return fd_ >= 0; }
  // The folder as it was named when it was checked, ending in "/" (empty when !ok()).
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // The name to open `fileName` in this folder by (through the descriptor).
  std::string LoadPath(const std::string& fileName) const;
  // When !ok(): why no folder could be used and what the user can change
  // (UTF-8, for the error box).
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string problem_;
};

// Whether a library in the folder `dirFd` could be mapped for execution
// (not on a file system mounted noexec). Maps a scratch file without a name.
bool CanMapCode(int dirFd);
using CodeMappingCheck = std::function<bool(int dirFd)>;

// The name of the build folder for these engine images; the program passes
// their digests (engine_binding.h), which tell the same builds apart.
std::string EngineBuildName(std::string_view bassImage, std::string_view mscImage);

// Opens (creating when missing) the build folder `buildName` in the first of
// `places` that is fit for it, takes its lock, and removes the folders of
// other builds beside it that no running program uses. A place is passed over
// when it is missing, belongs to another user, can be renamed in by others
// (writable by them without the sticky bit), or `canMapCode` says libraries
// cannot be mapped from it.
EngineFolder OpenEngineFolder(const EnginePlaces& places, const std::string& buildName,
                              const CodeMappingCheck& canMapCode = CanMapCode);

// The folder private to the user that OpenEngineFolder uses under the
// temporary folder `tmp` ("/tmp" when empty), ending in "/": "ombrix-<uid>",
// or, when that name is taken by something that is not a private folder of
// ours, one "ombrix-<uid>-XXXXXX" of ours, made once and reused afterwards.
std::string PrivateFolderUnder(const std::string& tmp);

// This program's engine folder (from the environment, at the first call).
const EngineFolder& ProcessEngineFolder();

// This build's engine folder, private to the user, ending in "/" (empty when
// no folder could be used). Engine libraries are loaded only from here.
const std::string& DeploymentFolder();

}  // namespace ombrix
