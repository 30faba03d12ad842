// Finds the controls of a window that cut their own text: a caption, a
// field's starting text or a list box's widest item wider or taller than the
// room the control gives it, or a control that lies partly outside its window.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <string>

namespace ombrix::testkit {

// A button's caption without its "&" shortcut marks ("&&" is a "&").
inline QString ShownCaption(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

// "name: text ..." for each control that does not show all of its text, one
// a line (UTF-8); "" when every text fits. `moving` names controls that leave
// the window or lie over a caption on purpose (a marquee, a button drawn over
// a check box's caption).
inline std::string CutControls(const QWidget* window, const QStringList& moving = {}) {
  QStringList cut;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->objectName().isEmpty() || moving.contains(w->objectName()))
      continue;
    if (w->parentWidget() == window && !window->rect().contains(w->geometry())) {
      cut << w->objectName() + QStringLiteral(": outside the window");
      continue;
    }
    QString text;
    QSize room;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->wordWrap() || label->textFormat() == Qt::RichText) continue;
      text = label->text();
      const int margin = label->margin();
      room = label->contentsRect().adjusted(margin, margin, -margin, -margin).size();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = ShownCaption(button->text());
      // The style's own margin on each side of a push button's caption.
      const int margin = qobject_cast<QPushButton*>(w)
                             ? w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2
                             : 0;
      room = button->contentsRect().adjusted(margin, 0, -margin, 0).size();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Any item may be the one chosen: the widest has to fit the box.
      const QFontMetrics metrics(w->font());
      for (int i = 0; i < combo->count(); ++i) {
        if (metrics.horizontalAdvance(combo->itemText(i)) > metrics.horizontalAdvance(text))
          text = combo->itemText(i);
      }
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      room = combo->style()
                 ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                 .size();
    } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
      // The text a field starts with (a default, a key's name) is read whole.
      text = field->text();
      const int frame =
          field->hasFrame() ? w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) : 0;
      // Qt keeps two pixels either side of the text inside the frame.
      const QMargins margins = field->textMargins();
      room = field->contentsRect()
                 .adjusted(frame + 2 + margins.left(), frame + margins.top(),
                           -frame - 2 - margins.right(), -frame - margins.bottom())
                 .size();
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    const QFontMetrics metrics(w->font());
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // One line needs the height of its ink; more lines need their spacing.
    const int tall = lines.size() == 1 ? metrics.tightBoundingRect(lines[0]).height()
                                       : static_cast<int>(lines.size()) * metrics.height();
    if (widest > room.width() || tall > room.height()) {
      cut << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                 .arg(w->objectName(), text)
                 .arg(widest)
                 .arg(tall)
                 .arg(room.width())
                 .arg(room.height());
      continue;
    }
    // A caption that fits its label can still lie under a control stacked
    // above it (later among the parent's children). Blanks may: a field laid
    // over a caption's blanks is part of some designs.
    auto* label = qobject_cast<QLabel*>(w);
    if (label == nullptr || w->parentWidget() == nullptr || lines.size() != 1) continue;
    const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                            QSize(widest, tall), label->contentsRect())
                            .translated(label->pos());
    QList<QRect> glyphs;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i].isSpace()) continue;
      // The ink of the character: a full-width colon's dots fill only the
      // left of its cell.
      const int from = metrics.horizontalAdvance(text.left(i));
      const QRect ink = metrics.boundingRect(text[i]);
      glyphs << QRect(drawn.left() + from + ink.left(), drawn.top(), std::max(ink.width(), 1),
                      drawn.height());
    }
    const QObjectList& siblings = w->parentWidget()->children();
    bool under = false;
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size() && !under; ++i) {
      auto* above = qobject_cast<QWidget*>(siblings[i]);
      if (above == nullptr || !above->isVisibleTo(window) || moving.contains(above->objectName()))
        continue;
      for (const QRect& glyph : glyphs) {
        if (!above->geometry().intersects(glyph)) continue;
        cut << QStringLiteral("%1: \"%2\" lies under %3")
                   .arg(w->objectName(), text, above->objectName());
        under = true;
        break;
      }
    }
  }
  return cut.join(QLatin1Char('\n')).toStdString();
}

}  // namespace ombrix::testkit
