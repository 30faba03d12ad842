// What this build of the program offers the launcher, and how its run ends.
#pragma once

#include "app/main_window.h"

namespace ombrix {

// The tool windows this build provides, for the launcher's buttons.
ToolSet InstalledTools();

// Exit begins with the launcher's close request, before that close deletes
// the cache: no worker writes under the cache from then on, and a running
// recognition stops uploading (one on the window thread holds up the end of
// the message loop until it returns). The launcher's close also ends the
// run: closing the last tool window never does. Neither it nor the update
// window's close ends the run while a recording, a conversion or a save is
// under way: the user is asked to wait for it, stop it, or stay.
void WatchLauncherClose(QWidget& launcher);

// The exit steps after the message loop, before the process objects go:
// nothing keeps recording or holds a key grab, and every recognition and
// synthesis still running is cancelled and waited for, so that the process
// ends within moments instead of when their work would have been done.
void FinishRun();

}  // namespace ombrix
