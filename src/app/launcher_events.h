// What happens when the launcher is created and when it is closed.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace ombrix {

// The start-up read of the admin document, which the launcher's creation
// starts. It returns false when it has already opened another window in the
// launcher's place; the remote channel's read never has, as it goes on in
// the background. Until the remote channel installs one, nothing happens.
using AdminDocumentLoader = std::function<bool(QWidget* launcher)>;
void SetAdminDocumentLoader(AdminDocumentLoader loader);

// Creation steps: themed look, admin document, cache folder. Returns whether
// the launcher is to be shown.
bool OnLauncherCreated(QWidget* launcher);
// Close steps: the cache folder is deleted with everything in it, unless
// another Ombrix still uses it (cache_lock.h).
void OnLauncherClosing();

// Deletes a folder depth first, ignoring errors so that one stuck entry does
// not keep the rest; links are removed, never followed.
void DeleteFolderTree(const std::string& pathUtf8);

}  // namespace ombrix
