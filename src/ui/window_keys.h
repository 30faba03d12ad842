// A window used with the keyboard alone: Tab and Shift+Tab go from control
// to control (out of a text box too), Enter presses a button, Escape closes
// the window as its close button does.
#pragma once

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QPlainTextEdit;
class QWidget;

namespace ombrix {

// Enter and Escape for `window` (the object is its child and watches it).
// Only keys no control took reach it: Enter in a text box stays a line
// break, Escape in an open list only closes the list.
class WindowKeys : public QObject {
  Q_OBJECT
 public:
  explicit WindowKeys(QWidget* window);

  // What Enter presses when the focus is on no button (a field, a list):
  // none by default, and then Enter there does nothing.
  void SetDefaultButton(QAbstractButton* button) { default_ = button; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QPointer<QAbstractButton> default_;
};

// Tab and Shift+Tab leave `box` for the next or previous control instead of
// typing a tab; Ctrl+Tab types one.
void TabMovesFocus(QPlainTextEdit* box);

}  // namespace ombrix
