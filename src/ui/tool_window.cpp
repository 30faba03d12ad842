#include "ui/tool_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>

#include "ui/prompts.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {
constexpr char kClosedProperty[] = "ombrixToolWindowClosed";
constexpr char kOpenedProperty[] = "ombrixToolWindowOpened";
// While one tool window gives way to another, the launcher stays hidden.
bool replacing = false;
// While the user is asked whether a busy tool may give way, a start handed
// over meanwhile (the question's own event loop runs) only brings it forward.
bool asking = false;
EndOfRunCheck& EndCheck() {
  static EndOfRunCheck check;
  return check;
}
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
  if (replacing || !OpenToolWindows().empty()) return;
  if (QWidget* launcher = LauncherSlot()) launcher->show();
}

std::vector<QWidget*> OpenToolWindows() {
  std::vector<QWidget*> open;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->property(kOpenedProperty).toBool() && !widget->property(kClosedProperty).toBool())
      open.push_back(widget);
  return open;
}

void SetEndOfRunCheck(EndOfRunCheck check) { EndCheck() = std::move(check); }

bool MayEndRun(QWidget* closing) { return !EndCheck() || EndCheck()(closing); }

namespace {

void BringForward(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

// Closes every open tool window but `keep`, asking first about one that is
// busy; false when the user keeps a busy one (it is then brought forward).
bool GiveWay(const QWidget* keep, const QString& caption) {
  for (QPointer<QWidget> window : OpenToolWindows()) {
    if (window == keep) continue;
    if (const auto* tool = qobject_cast<ToolWindow*>(window)) {
      const ToolWork work = tool->WorkInProgress();
      if (!work.doing.isEmpty()) {
        BringForward(window);
        const QString next =
            caption.isEmpty() ? QStringLiteral("另一个工具") : QStringLiteral("“%1”").arg(caption);
        const QStringList buttons = {QStringLiteral("停止%1并打开").arg(work.doing),
                                     QStringLiteral("继续%1").arg(work.doing)};
        asking = true;
        const int chosen = prompts().Choose(
            window, QStringLiteral("提示信息"),
            QStringLiteral("“%1”正在%2。\r\n一次只开一个工具：打开%3会先停止%2。\r\n"
                           "要停止%2并打开%3吗？")
                .arg(window->windowTitle(), work.doing, next),
            buttons);
        asking = false;
        if (chosen != 0) return false;
      }
    }
    // It may have gone while the question was open.
    if (!window || window->property(kClosedProperty).toBool()) continue;
    replacing = true;
    window->close();
    replacing = false;
  }
  return true;
}

}  // namespace

ToolWindow::ToolWindow(const QString& title, int clientWidth, int clientHeight)
    : keys_(new WindowKeys(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setFixedSize(clientWidth, clientHeight);
}

void ToolWindow::SetDefaultButton(QAbstractButton* button) { keys_->SetDefaultButton(button); }

void ToolWindow::closeEvent(QCloseEvent* event) {
  OnClosing();
  setProperty(kClosedProperty, true);  // deleted once the event loop gets to it
  ShowLauncher();
  event->accept();
}

void OpenToolWindow(QPointer<QWidget>& slot, const ToolFactory& factory, const QString& caption) {
  QWidget* launcher = Launcher();
  // A closed tool window waits for its deferred deletion: showing it again
  // would put on screen a window that is about to be deleted.
  if (slot && slot->property(kClosedProperty).toBool()) slot.clear();
  if (asking) {
    if (QWidget* question = QApplication::activeModalWidget()) BringForward(question);
    return;
  }
  if (!GiveWay(slot, caption)) return;
  if (launcher) launcher->hide();
  if (slot) {
    BringForward(slot);
    return;
  }
  QWidget* window = factory();
  if (!window) return;
  window->setParent(nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Open where the launcher stood, so the user's eye stays in one place.
  if (launcher) window->move(launcher->pos());
  slot = window;
  window->setProperty(kOpenedProperty, true);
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
