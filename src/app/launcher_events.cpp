/*
 * Runs the launcher's start and close steps. At start it applies the theme, lets an optional
 * loader decide whether the launcher shows, makes the cache folder private and takes a shared lock
 * on it. At close it deletes that folder only when no other process holds it. A trace step marks
 * each stage.
 */
#include "app/launcher_events.h"

#include <filesystem>

#include "app/cache_lock.h"
#include "base/folders.h"
#include "base/startup_trace.h"
#include "ui/theme.h"

namespace ombrix {

namespace {
AdminDocumentLoader& Loader() {
  static AdminDocumentLoader loader;
  return loader;
}
}  // namespace

void SetAdminDocumentLoader(AdminDocumentLoader loader) { Loader() = std::move(loader); }

bool OnLauncherCreated(QWidget* launcher) {
  TraceStartupStep("launcher-widgets");
  ApplyThemedLook();
  TraceStartupStep("theme");
  bool showLauncher = true;
  // With no loader set, the launcher always shows.
  if (Loader()) showLauncher = Loader()(launcher);
  TraceStartupStep("admin-document");
  MakePrivateFolder(CacheFolder());  // the user's alone, also when an older run left it open
  HoldCacheFolder(CacheFolder());
  TraceStartupStep("cache-folder");
  return showLauncher;
}

void OnLauncherClosing() {
  // Another Ombrix running from the same folder may be recording into it.
  if (!TakeCacheFolderForDeletion(CacheFolder())) return;
  DeleteFolderTree(CacheFolder());
  // The exclusive lock stays held until the tree is gone, so no new holder can start using the
  // folder meanwhile.
  ReleaseCacheFolder();
}

void DeleteFolderTree(const std::string& pathUtf8) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(pathUtf8);
  // symlink_status keeps a root that is a link from being followed into its target.
  if (fs::is_directory(fs::symlink_status(root, ec))) {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryError;
      // A link to a folder is removed as a link rather than recursed into.
      if (it->is_directory(entryError) && !it->is_symlink(entryError))
        DeleteFolderTree(it->path().string());
      else
        fs::remove(it->path(), entryError);
    }
  }
  fs::remove(root, ec);
}

}  // namespace ombrix
