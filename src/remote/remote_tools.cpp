#include "remote_tools.h"

#include "admin_info.h"
#include "settings.h"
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

}  // namespace ombrix
