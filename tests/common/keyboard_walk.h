// A window walked with the keyboard as its user walks it: where Tab and
// Shift+Tab stop, which controls they never reach, and which controls and
// pictures a screen reader could not name.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <string>

namespace ombrix::testkit {

// Shows `window` and makes it the active one, as a user's click would.
inline bool ShowActive(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// Presses a key where the keyboard's input goes: the focused control, or the
// window when none has the focus.
inline void PressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target ? target : window, key, modifiers);
}

// The widgets Tab (or Shift+Tab) stops at, from the one with the focus on,
// until the focus comes back to it; a widget that keeps the focus (a text
// box that types the tab) ends the walk where it stands.
inline QList<QWidget*> TabStops(QWidget* window, bool backwards = false) {
  QList<QWidget*> stops;
  QWidget* first = QApplication::focusWidget();
  if (first == nullptr) return stops;
  stops << first;
  for (int i = 0; i < 200; ++i) {
    if (backwards)
      PressKey(window, Qt::Key_Backtab, Qt::ShiftModifier);
    else
      PressKey(window, Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (now == first || now == nullptr || stops.contains(now)) break;
    stops << now;
  }
  return stops;
}

// What the user works with: buttons, fields, lists, sliders, text boxes,
// tab bars; shown within the window and enabled.
inline bool IsControl(const QWidget* w) {
  // A scroll bar or a list's header goes with its list.
  if (qobject_cast<const QScrollBar*>(w) || qobject_cast<const QHeaderView*>(w)) return false;
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QTabBar*>(w);
}

inline bool OnScreenIn(const QWidget* w, const QWidget* window) {
  if (!w->isVisibleTo(window)) return false;
  const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
  return window->rect().intersects(place);
}

inline QList<QWidget*> Controls(const QWidget* window) {
  QList<QWidget*> controls;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (IsControl(w) && w->isEnabled() && OnScreenIn(w, window)) controls << w;
  return controls;
}

// Whether the walk reached `control`. Radio buttons that exclude each other
// are one stop, the one chosen; arrow keys go from it to the others.
inline bool Reached(const QList<QWidget*>& stops, const QWidget* control) {
  if (stops.contains(control)) return true;
  const auto* radio = qobject_cast<const QRadioButton*>(control);
  if (radio == nullptr || !radio->autoExclusive()) return false;
  for (const QWidget* stop : stops) {
    const auto* other = qobject_cast<const QRadioButton*>(stop);
    if (other && other->autoExclusive() && other->parentWidget() == radio->parentWidget())
      return true;
  }
  return false;
}

// A picture: a label showing one, or a box the design names as a picture
// box or a drawing board (画板, 区域画板).
inline QList<QWidget*> Pictures(const QWidget* window) {
  QList<QWidget*> pictures;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!OnScreenIn(w, window)) continue;
    const auto* label = qobject_cast<const QLabel*>(w);
    const QString name = w->objectName();
    if ((label && !label->pixmap().isNull()) || name.startsWith(QStringLiteral("图片框")) ||
        name.contains(QStringLiteral("画板")))
      pictures << w;
  }
  return pictures;
}

// What a screen reader says a widget is. A list box's name on Linux is its
// chosen item, which says nothing of what is chosen: it counts only when
// given, or through a caption that labels the box.
inline QString AccessibleName(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  if (face == nullptr) return {};
  if (!w->accessibleName().isEmpty()) return w->accessibleName();
  QStringList labels;
  for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
    Q_UNUSED(relation);
    if (label) labels << label->text(QAccessible::Name);
  }
  if (!labels.join(QString()).trimmed().isEmpty()) return labels.join(QLatin1Char(' '));
  if (qobject_cast<QComboBox*>(w)) return {};
  if (auto* tabs = qobject_cast<QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i).trimmed().isEmpty()) return {};
    return tabs->count() > 0 ? QStringLiteral("tabs") : QString();
  }
  return face->text(QAccessible::Name).trimmed();
}

// The object names of the controls and pictures of `window` without an
// accessible name, one a line (UTF-8); "" when every one has a name.
inline std::string UnnamedControls(const QWidget* window) {
  QStringList unnamed;
  for (QWidget* w : Controls(window) + Pictures(window))
    if (AccessibleName(w).isEmpty())
      unnamed << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                            : w->objectName());
  unnamed.removeDuplicates();
  return unnamed.join(QLatin1Char('\n')).toStdString();
}

// Object names, for messages.
inline std::string Names(const QList<QWidget*>& widgets) {
  QStringList names;
  for (const QWidget* w : widgets)
    names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                        : w->objectName());
  return names.join(QStringLiteral(", ")).toStdString();
}

}  // namespace ombrix::testkit
