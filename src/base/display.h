// Start-up check shared by both programs: is there a screen to show windows on?
#pragma once

#include <string>

namespace ombrix {

// "" when a window can be shown; otherwise the one line to print before exiting.
std::string MissingDisplayMessage(const char* programName);

}  // namespace ombrix
