// Settings: service addresses, keys, model folders, link texts.
//
// Values come from an INI file (`key=value` lines; `[section]` headers,
// `#` and `;` comment lines are ignored) in the user's configuration folder:
// $OMBRIX_CONFIG when set, else $XDG_CONFIG_HOME/ombrix/ombrix.ini, else
// ~/.config/ombrix/ombrix.ini. An environment variable of the same name as a
// setting overrides the file. No setting has a built-in value.
// The file is read on every call so that a changed file takes effect at once.
#pragma once

#include <string>

namespace ombrix {

// The setting's value as written (UTF-8), "" when it is not set.
std::string Setting(const std::string& name);
// The same value as GBK text, for settings that are shown or compared as text.
std::string SettingText(const std::string& name);
// A yes/no setting: "0", "false", "no" and "off" (any case) say no, any other
// value says yes, and `unset` applies when it is not set.
bool SettingOn(const std::string& name, bool unset);
// Where the INI file is looked for.
std::string SettingsFilePath();

}  // namespace ombrix
