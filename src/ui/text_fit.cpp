/*
 * Shrinks a label's or list box's font one pixel at a time until its widest text fits the room
 * available, stopping at a lower bound even when the text still does not fit.
 */
#include "ui/text_fit.h"

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace ombrix {

void ShrinkFontToFit(QLabel* label, int smallestPixels) {
  const int margin = label->margin();
  // For example, a contents width of 120, a margin of 2 and an indent of -1 give a room of 116.
  const int room = label->contentsRect().width() - 2 * margin - std::max(label->indent(), 0);
  QFont font = label->font();
  // QFontInfo gives the pixel size actually drawn, even for a font set in points.
  int pixels = QFontInfo(font).pixelSize();
  while (QFontMetrics(font).horizontalAdvance(label->text()) > room && pixels > smallestPixels) {
    font.setPixelSize(--pixels);
  }
  if (font != label->font()) label->setFont(font);
}

void ShrinkFontToFit(QComboBox* box, int smallestPixels) {
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  // The room is the style's edit field, which leaves out the frame and the arrow.
  const int room =
      box->style()
          ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
          .width();
  // Starting from the parent's font keeps an earlier shrink from carrying over when the list is
  // refilled.
  QFont font = box->parentWidget() != nullptr ? box->parentWidget()->font() : box->font();
  const auto widest = [box](const QFontMetrics& metrics) {
    int most = 0;
    for (int i = 0; i < box->count(); ++i)
      most = std::max(most, metrics.horizontalAdvance(box->itemText(i)));
    return most;
  };
  int pixels = QFontInfo(font).pixelSize();
  while (widest(QFontMetrics(font)) > room && pixels > smallestPixels) font.setPixelSize(--pixels);
  if (font != box->font()) box->setFont(font);
}

}  // namespace ombrix
