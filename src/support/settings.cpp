/*
 * Reads named settings: a non-empty environment variable wins, otherwise the INI file at
 * SettingsFilePath is scanned line by line, reopened on every call. SettingText and SettingOn
 * build on Setting.
 */
#include "settings.h"

#include <cstdlib>
#include <fstream>

#include "text.h"

namespace ombrix {

namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string SettingsFilePath() {
  // An empty variable counts as unset and falls through; with HOME unset the path starts at
  // /.config.
  if (const char* explicitPath = std::getenv("OMBRIX_CONFIG"); explicitPath && *explicitPath)
    return explicitPath;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/ombrix/ombrix.ini";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/ombrix/ombrix.ini";
}

std::string Setting(const std::string& name) {
  if (const char* fromEnv = std::getenv(name.c_str()); fromEnv && *fromEnv) return fromEnv;
  // A missing file leaves the stream failed, so the loop never runs and "" is returned.
  std::ifstream in(SettingsFilePath());
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const auto eq = line.find('=');
    // Keys compare exactly after trimming, so case matters.
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != name) continue;
    value = Trim(line.substr(eq + 1));
    // Only one pair of surrounding double quotes is removed; the blanks inside them stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The last line for a name wins, as in most INI readers.
  }
  return value;
}

std::string SettingText(const std::string& name) { return Utf8ToGbk(Setting(name)); }

bool SettingOn(const std::string& name, bool unset) {
  std::string value = Setting(name);
  if (value.empty()) return unset;
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value != "0" && value != "false" && value != "no" && value != "off";
}

}  // namespace ombrix
