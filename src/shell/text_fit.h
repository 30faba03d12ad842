// Captions laid out at fixed sizes for one system's fonts: where another
// font draws them wider, the caption's font gets smaller rather than the
// caption losing its end.
#pragma once

class QLabel;

namespace ombrix {

// Makes `label`'s font a pixel smaller at a time, down to `smallestPixels`,
// until its (one-line) text fits the label's width.
void ShrinkFontToFit(QLabel* label, int smallestPixels = 9);

}  // namespace ombrix
