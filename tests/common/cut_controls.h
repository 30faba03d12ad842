// Finds the controls of a window that cut their own text: a caption wider or
// taller than the room the control gives it, or a control that lies partly
// outside its window.
#pragma once

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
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
// the window on purpose (a marquee).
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
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    const QFontMetrics metrics(w->font());
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int tall = static_cast<int>(lines.size()) * metrics.height();
    if (widest > room.width() || tall > room.height())
      cut << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                 .arg(w->objectName(), text)
                 .arg(widest)
                 .arg(tall)
                 .arg(room.width())
                 .arg(room.height());
  }
  return cut.join(QLatin1Char('\n')).toStdString();
}

}  // namespace ombrix::testkit
