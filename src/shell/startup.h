// What this build of the program offers the launcher.
#pragma once

#include "main_window.h"

namespace ombrix {

// The tool windows this build provides, for the launcher's buttons.
ToolSet InstalledTools();

}  // namespace ombrix
