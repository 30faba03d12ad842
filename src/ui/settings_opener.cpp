/*
 * Holds one process-wide settings opener and builds the yes/no prompt that leads into it.
 */
#include "ui/settings_opener.h"

#include "base/settings_catalog.h"
#include "ui/prompts.h"

namespace ombrix {

namespace {
// The opener is an empty std::function until SetSettingsOpener runs, so OpenSettings does nothing
// before then.
SettingsOpener& Installed() {
  static SettingsOpener opener;
  return opener;
}
}  // namespace

void OpenSettings(QWidget* parent, const char* settingName) {
  if (Installed()) Installed()(parent, settingName);
}

void SetSettingsOpener(SettingsOpener opener) { Installed() = std::move(opener); }

bool OfferSettings(QWidget* owner, const QString& problem,
                   const std::vector<std::string>& missing) {
  QString text = problem;
  if (!missing.empty()) {
    text += QStringLiteral("\r\n请设置：");
    // Each missing setting goes on its own indented line, shown by its label rather than its name.
    for (const std::string& name : missing)
      text += QStringLiteral("\r\n    ") + QString::fromStdString(SettingLabel(name));
  }
  text += QStringLiteral("\r\n\r\n是否现在打开设置？");
  if (!prompts().Question(owner, QStringLiteral("提示信息"), text)) return false;
  // With no missing settings, null opens the first tab.
  OpenSettings(owner, missing.empty() ? nullptr : missing.front().c_str());
  return true;
}

}  // namespace ombrix
