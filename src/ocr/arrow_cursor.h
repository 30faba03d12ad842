// The pointer of the capture overlay: an arrow of the program's own, so that
// the frozen screen does not look like the live desktop.
#pragma once

#include <QCursor>
#include <QPixmap>

namespace ombrix {

// 32 x 32, black outline, multicoloured fill, the tip at (0, 0).
QPixmap ArrowCursorPicture();
// The cursor made of that picture, hot spot at the tip.
QCursor ArrowCursor();

}  // namespace ombrix
