// The way into the settings window ("设置") from anywhere: the launcher's
// top row, and every tool whose service is not set up yet.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ombrix {

// Opens the settings window over `parent` at the setting `settingName` (its
// tab shown, its field focused); a null or unknown name opens the first tab.
// A settings window already open comes forward and moves to that setting.
// Returns at once: the window is not modal to the caller's code.
void OpenSettings(QWidget* parent, const char* settingName = nullptr);

// What OpenSettings runs; the program installs the settings window, tests may
// install a recorder. Until one is installed, OpenSettings does nothing.
using SettingsOpener = std::function<void(QWidget* parent, const char* settingName)>;
void SetSettingsOpener(SettingsOpener opener);

// Tells the user (title "提示信息", owned by `owner`) that `problem` stands
// because the settings `missing` (names) are not set, lists them, and asks
// whether to open the settings; a yes opens them at the first one. Returns
// whether the settings were opened.
bool OfferSettings(QWidget* owner, const QString& problem, const std::vector<std::string>& missing);

}  // namespace ombrix
