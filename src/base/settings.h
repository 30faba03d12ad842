// Settings: service addresses, keys, model folders, link texts.
//
// Values come from an INI file (`key=value` lines; `[section]` headers,
// `#` and `;` comment lines are ignored) in the user's configuration folder:
// $OMBRIX_CONFIG when set, else $XDG_CONFIG_HOME/ombrix/ombrix.ini, else
// ~/.config/ombrix/ombrix.ini. An environment variable of the same name as a
// setting overrides the file. No setting has a built-in value.
// The file is read on every call so that a changed file takes effect at once.
// A file that cannot be read (over kLargestSettingsFile, a FIFO or a device
// in its place) counts as none, and is said once per run on stderr.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// Whether an environment variable (not empty) decides `name` in the file's place.
bool SettingFromEnvironment(const std::string& name);

// The names among `names` whose setting is empty.
std::vector<std::string> UnsetSettings(std::initializer_list<std::string_view> names);

// For one line of the file (with or without its line end): true when it sets
// a value, with the name and the value as the reader takes them.
bool ParseSettingLine(std::string_view line, std::string* name, std::string* value);

// The settings file as bytes, changed one value at a time: every line that
// is not changed (comments, sections, names the program does not know,
// earlier repeats of a name) stays byte for byte.
class SettingsDocument {
 public:
  explicit SettingsDocument(std::string bytes = {}) : bytes_(std::move(bytes)) {}

  // The value the reader takes from these bytes ("" when none).
  std::string Value(std::string_view name) const;
  // Rewrites the value on the line the reader takes (the last one for
  // `name`), keeping what stands before its "=" and its line end; appends a
  // line when there is none. Line breaks in `value` are dropped (a value is
  // one line), and a value the reader would trim or unquote is quoted.
  void SetValue(std::string_view name, std::string_view value);

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The largest settings file read: a few dozen short lines are what it holds,
// and every setting read reads the whole file.
inline constexpr std::size_t kLargestSettingsFile = 1024 * 1024;

// Reads the whole file at `path` into `bytes`. A missing file is an empty
// one; 0 on success, else the errno of the failed read: EFBIG for a file
// over kLargestSettingsFile, EINVAL for one that is no regular file (a FIFO,
// a device), EISDIR for a folder. `bytes` is empty on failure.
int ReadSettingsFile(const std::string& path, std::string& bytes);

// Replaces the file at `path` with `bytes` all at once: written to a new
// file beside it (mode 0600, flushed to disk), then renamed over it, so that
// a reader sees the old file or the new one and never a part. A link is
// followed and its target replaced. Missing folders are made (mode 0700). A
// file the user made read-only is not replaced. 0 on success, else the errno
// of the step that failed; the old file is then untouched. `fileRefused`,
// when given, tells whether the file itself refused (read-only) rather than
// its folder.
int WriteSettingsFile(const std::string& path, const std::string& bytes,
                      bool* fileRefused = nullptr);

// A web address as typed into a setting (UTF-8, blanks around it ignored):
// as it is when it starts with http:// or https:// and names a host;
// "https://" put before it when it has no scheme and begins with a host name
// ("openapi.youdao.com/api", "127.0.0.1:8080/api"). Otherwise "", and
// `problem` says what is wrong with it ("" for an empty text).
std::string CompleteWebAddress(std::string_view typed, std::string* problem = nullptr);
// The address setting `name` as CompleteWebAddress gives it.
std::string AddressSetting(const std::string& name, std::string* problem = nullptr);

}  // namespace ombrix
