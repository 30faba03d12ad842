#include "ui/tool_window.h"

#include <QCloseEvent>
#include <QGuiApplication>

#include "ui/window_keys.h"

namespace ombrix {

namespace {
constexpr char kClosedProperty[] = "ombrixToolWindowClosed";
QPointer<QWidget>& LauncherSlot() {
  static QPointer<QWidget> launcher;
  return launcher;
}
std::function<void()>& ClickSoundPlayer() {
  static std::function<void()> player;
  return player;
}
}  // namespace

void SetLauncher(QWidget* launcher) { LauncherSlot() = launcher; }
QWidget* Launcher() { return LauncherSlot(); }

void ShowLauncher() {
  if (QWidget* launcher = LauncherSlot()) launcher->show();
}

ToolWindow::ToolWindow(const QString& title, int clientWidth, int clientHeight)
    : keys_(new WindowKeys(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setFixedSize(clientWidth, clientHeight);
}

void ToolWindow::SetDefaultButton(QAbstractButton* button) { keys_->SetDefaultButton(button); }

void ToolWindow::closeEvent(QCloseEvent* event) {
  OnClosing();
  ShowLauncher();
  event->accept();
  setProperty(kClosedProperty, true);  // deleted once the event loop gets to it
}

void OpenToolWindow(QPointer<QWidget>& slot, const ToolFactory& factory) {
  QWidget* launcher = Launcher();
  if (launcher) launcher->hide();
  // A closed tool window waits for its deferred deletion: showing it again
  // would put on screen a window that is about to be deleted.
  if (slot && slot->property(kClosedProperty).toBool()) slot.clear();
  if (slot) {
    if (slot->isMinimized()) slot->showNormal();
    slot->show();
    slot->raise();
    slot->activateWindow();
    return;
  }
  QWidget* window = factory();
  if (!window) return;
  window->setParent(nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Open where the launcher stood, so the user's eye stays in one place.
  if (launcher) window->move(launcher->pos());
  slot = window;
  window->show();
}

FlatButton::FlatButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
  setText(caption);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(this, &QToolButton::clicked, this, [this] {
    if (clickSound_ && ClickSoundPlayer()) ClickSoundPlayer()();
  });
}

void FlatButton::SetClickSoundPlayer(std::function<void()> player) {
  ClickSoundPlayer() = std::move(player);
}

}  // namespace ombrix
