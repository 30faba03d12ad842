#include "ui/window_keys.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QWidget>

namespace ombrix {

namespace {

bool Plain(const QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  return mods == Qt::NoModifier;
}

// A check box or a radio button takes Space; Enter goes past it to the
// window's default, as in any dialog.
QAbstractButton* PressedByEnter(QWidget* focus) {
  auto* button = qobject_cast<QAbstractButton*>(focus);
  if (button == nullptr || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
    return nullptr;
  return button;
}

class CtrlTabTypesTab final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::ControlModifier) return false;
    auto* box = static_cast<QPlainTextEdit*>(watched);
    if (box->isReadOnly()) return false;
    box->insertPlainText(QStringLiteral("\t"));
    return true;
  }
};

}  // namespace

WindowKeys::WindowKeys(QWidget* window) : QObject(window), window_(window) {
  window->installEventFilter(this);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!Plain(key)) return false;
  switch (key->key()) {
    case Qt::Key_Escape:
      // A held key repeats: only its first press closes, not also the
      // window that comes forward after this one.
      if (!key->isAutoRepeat()) window_->close();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      QAbstractButton* button = PressedByEnter(window_->focusWidget());
      if (button == nullptr) button = default_;
      if (button == nullptr || !button->isEnabled() || !button->isVisible()) return false;
      if (!key->isAutoRepeat()) button->click();
      return true;
    }
    default:
      return false;
  }
}

void TabMovesFocus(QPlainTextEdit* box) {
  box->setTabChangesFocus(true);
  box->installEventFilter(new CtrlTabTypesTab(box));
}

}  // namespace ombrix
