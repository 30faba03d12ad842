// The remote channel's windows and its start-up step, for the launcher.
#pragma once

#include <QWidget>

namespace ombrix {

// Starts the start-up read of the admin document (settings AdminDocumentUrl,
// AdminContact) off the window thread and returns true at once: the launcher
// is shown meanwhile, whatever the server does. When the document arrives it
// fills CurrentAdminInfo() and, when a newer version is published, hides
// `launcher` and opens the update window in its place; while a tool window
// holds the screen, that waits until the launcher comes back. Closing
// `launcher` ends the read.
bool LoadAdminInfo(QWidget* launcher);
// The start-up read is still under way.
bool AdminInfoLoading();

// The launcher's "检测更新": what the start-up read found, or that it could
// not find anything (no update address set, or nothing read).
void ShowUpdateCheck(QWidget* launcher);

// The windows behind the launcher's "关于软件" and "使用留言" buttons.
QWidget* NewAboutWindow();
QWidget* NewFeedbackWindow();

}  // namespace ombrix
