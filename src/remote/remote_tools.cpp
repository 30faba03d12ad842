#include "remote/remote_tools.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "base/settings.h"
#include "remote/admin_info.h"
#include "remote/update_window.h"
#include "ui/prompts.h"
#include "ui/settings_opener.h"
#include "ui/window_request.h"

namespace ombrix {

namespace {

// The update window in the launcher's place: the one already open comes
// forward, else one opens.
void ShowUpdateWindow(QWidget* launcher) {
  if (launcher != nullptr) launcher->hide();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* open = qobject_cast<UpdateWindow*>(widget); open != nullptr && !open->isHidden()) {
      if (open->isMinimized()) open->showNormal();
      open->raise();
      open->activateWindow();
      return;
    }
  }
  auto* update = new UpdateWindow(CurrentAdminInfo());
  update->Start();
}

// Whether a tool window holds the screen in the launcher's stead.
bool ToolWindowOnScreen(const QWidget* launcher) {
  if (launcher == nullptr || launcher->isVisible()) return false;
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w != launcher && w->isVisible()) return true;
  return false;
}

// The start-up read of the admin document, on a worker while the launcher is
// up. A child of the launcher: the read ends with it, or when it is closed.
class AdminInfoLoad final : public QObject {
 public:
  static QPointer<AdminInfoLoad>& Latest() {
    static QPointer<AdminInfoLoad> latest;
    return latest;
  }

  explicit AdminInfoLoad(QWidget* launcher)
      : QObject(launcher != nullptr ? static_cast<QObject*>(launcher)
                                    : QCoreApplication::instance()),
        launcher_(launcher) {
    if (launcher != nullptr) launcher->installEventFilter(this);
    Latest() = this;
    request_.Start<AdminInfo>(
        this,
        [url = AddressSetting("AdminDocumentUrl")](TransferCancel& cancel) {
          return FetchAdminInfo(url, &cancel);
        },
        [this](AdminInfo info) { Arrived(std::move(info)); });
  }
  bool Reading() const { return request_.Running(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == launcher_) {
      if (event->type() == QEvent::Close) {
        // The user is leaving: no update window may open after the launcher.
        request_.Cancel();
        updatePending_ = false;
        deleteLater();
      } else if (event->type() == QEvent::Show && updatePending_) {
        // A tool window has closed and brought the launcher back: the
        // update takes its place now (once the show is complete).
        updatePending_ = false;
        QTimer::singleShot(0, this, [this] { OpenUpdate(); });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Arrived(AdminInfo info) {
    SetCurrentAdminInfo(std::move(info));
    if (!IsNewerThanProgram(CurrentAdminInfo().latestVersion)) {
      deleteLater();
      return;
    }
    // Closing the update window ends the run: a tool window in use (a
    // recording, a conversion) is left to finish first.
    if (ToolWindowOnScreen(launcher_)) {
      updatePending_ = true;
      return;
    }
    OpenUpdate();
  }

  void OpenUpdate() {
    ShowUpdateWindow(launcher_);
    deleteLater();
  }

  QPointer<QWidget> launcher_;
  bool updatePending_ = false;
  WindowRequest request_;
};

}  // namespace

bool LoadAdminInfo(QWidget* launcher) {
  new AdminInfoLoad(launcher);
  return true;
}

bool AdminInfoLoading() {
  const QPointer<AdminInfoLoad>& latest = AdminInfoLoad::Latest();
  return latest && latest->Reading();
}

void ShowUpdateCheck(QWidget* launcher) {
  if (Setting("AdminDocumentUrl").empty()) {
    OfferSettings(launcher, QStringLiteral("还没有设置管理文档地址，无法检测更新。"),
                  {"AdminDocumentUrl"});
    return;
  }
  if (AdminInfoLoading()) {
    prompts().Message(launcher, QStringLiteral("提示信息"),
                      QStringLiteral("正在读取最新版本信息，请稍后再试。"));
    return;
  }
  // The only real check runs at start-up. A newer version found then is never
  // called up to date: its window comes (back) in the launcher's place.
  if (IsNewerThanProgram(CurrentAdminInfo().latestVersion)) {
    ShowUpdateWindow(launcher);
    return;
  }
  if (CurrentAdminInfo().latestVersion.empty()) {
    prompts().Message(launcher, QStringLiteral("提示信息"),
                      QStringLiteral("启动时没有读到最新版本信息，无法确定是否为最新版本。\r\n"
                                     "请检查网络和管理文档地址后重新启动本软件。"));
    return;
  }
  prompts().Message(launcher, QStringLiteral("提示信息"), QStringLiteral("已经是最新版本了"));
}

}  // namespace ombrix
