// The process-wide objects the tool windows share, created at start-up in a
// fixed order and destroyed at exit in the same order.
#pragma once

#include "main_window.h"

namespace ombrix {

void CreateProcessObjects();
void DestroyProcessObjects();

// The tool windows this build provides, for the launcher's buttons.
ToolSet InstalledTools();

}  // namespace ombrix
