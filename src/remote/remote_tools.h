// The remote channel's windows and its start-up step, for the launcher.
#pragma once

#include <QWidget>

#include "launcher_events.h"

namespace ombrix {

// The start-up read of the admin document (settings AdminDocumentUrl,
// AdminContact): fills CurrentAdminInfo() and, when a newer version is
// published, hides `launcher` and opens the update window in its place.
// Returns false in that case, true when the launcher is to be shown.
bool LoadAdminInfo(QWidget* launcher);

// The launcher's "检测更新": what the start-up read found, or that it could
// not find anything (no update address set, or nothing read).
void ShowUpdateCheck(QWidget* launcher);

// Makes the launcher's creation run LoadAdminInfo.
inline void InstallRemoteChannel() { SetAdminDocumentLoader(&LoadAdminInfo); }

// The windows behind the launcher's "关于软件" and "使用留言" buttons.
QWidget* NewAboutWindow();
QWidget* NewFeedbackWindow();

}  // namespace ombrix
