// Captions laid out at fixed sizes for one system's fonts: where another
// font draws them wider, the caption's font gets smaller rather than the
// caption losing its end.
#pragma once

class QComboBox;
class QLabel;

namespace ombrix {

// Makes `label`'s font a pixel smaller at a time, down to `smallestPixels`,
// until its (one-line) text fits the label's width.
void ShrinkFontToFit(QLabel* label, int smallestPixels = 9);

// The same for a list box, so that whichever item is chosen shows whole;
// starts again from the parent's font, for a list filled more than once.
void ShrinkFontToFit(QComboBox* box, int smallestPixels = 9);

}  // namespace ombrix
