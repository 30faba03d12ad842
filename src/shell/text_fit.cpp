/*
 * Shrinks a label's font one pixel at a time until its one-line text fits the width left inside
 * margin and indent.
 */
#include "text_fit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

namespace ombrix {

void ShrinkFontToFit(QLabel* label, int smallestPixels) {
  const int margin = label->margin();
  const int room = label->contentsRect().width() - 2 * margin - std::max(label->indent(), 0);
  QFont font = label->font();
  int pixels = QFontInfo(font).pixelSize();
  // Stops at the floor even when the text still overflows.
  while (QFontMetrics(font).horizontalAdvance(label->text()) > room && pixels > smallestPixels) {
    font.setPixelSize(--pixels);
  }
  if (font != label->font()) label->setFont(font);
}

}  // namespace ombrix
