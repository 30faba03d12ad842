// The themed look for standard controls (frames in RGB 164, 185, 127), set
// once on the application so that it stays for every window opened afterwards.
#pragma once

#include <QString>

namespace ombrix {

QString ThemedStyleSheet();
void ApplyThemedLook();

}  // namespace ombrix
