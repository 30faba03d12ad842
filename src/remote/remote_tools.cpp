#include "remote_tools.h"

#include "admin_info.h"
#include "prompts.h"
#include "settings.h"
#include "settings_opener.h"
#include "update_window.h"

namespace ombrix {

bool LoadAdminInfo(QWidget* launcher) {
  SetCurrentAdminInfo(FetchAdminInfo(Setting("AdminDocumentUrl")));
  if (!IsNewerThanProgram(CurrentAdminInfo().latestVersion)) return true;
  if (launcher) launcher->hide();
  auto* update = new UpdateWindow(CurrentAdminInfo());
  update->Start();
  return false;
}

void ShowUpdateCheck(QWidget* launcher) {
  if (Setting("AdminDocumentUrl").empty()) {
    OfferSettings(launcher, QStringLiteral("还没有设置更新地址，无法检测更新。"),
                  {"AdminDocumentUrl"});
    return;
  }
  // The only real check runs at start-up: a newer version found there never
  // lets the launcher come into use, so a version read then is not newer.
  if (CurrentAdminInfo().latestVersion.empty()) {
    prompts().Message(launcher, QStringLiteral("提示信息"),
                      QStringLiteral("启动时没有读到最新版本信息，无法确定是否为最新版本。\r\n"
                                     "请检查网络和更新地址后重新启动本软件。"));
    return;
  }
  prompts().Message(launcher, QStringLiteral("提示信息"), QStringLiteral("已经是最新版本了"));
}

}  // namespace ombrix
