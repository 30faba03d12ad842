// Every setting the programs read, grouped by the tool that uses it, with the
// words the settings window shows for it. Texts are UTF-8 (they only go to
// the screen).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ombrix {

enum class SettingKind {
  Text,
  Address,    // an http or https address
  Secret,     // shown masked, never printed
  File,       // a file, chosen with a file dialog
  Program,    // a program file
  AsrModel,   // a pocketsphinx model folder, checked before it is taken
  Languages,  // Tesseract language names joined by "+"
  Choice,     // one of a few values (SettingChoices), chosen from a list
};

// A value of a Choice setting and the words the list shows for it.
struct SettingChoice {
  const char* value;    // as written in the INI file ("" for the first, the default)
  const char* caption;  // UTF-8
};

struct SettingEntry {
  const char* name;         // as in the INI file and the environment
  const char* group;        // the tab it is shown on
  const char* caption;      // a few words
  const char* explanation;  // one line
  SettingKind kind;
  const char* fallback;  // what applies when it is empty ("" for nothing)
};

// In the order the settings window shows them.
std::span<const SettingEntry> SettingsCatalog();
// The groups in order: 翻译, 图片转文字, 语音识别, 文字转语音, 关于与更新, 留言, wavmp3.
std::span<const char* const> SettingGroups();
// Null for a name the catalog does not hold.
const SettingEntry* FindSettingEntry(std::string_view name);
// The values of a Choice setting in the order the list shows them; empty
// for any other setting.
std::span<const SettingChoice> SettingChoices(std::string_view name);
// "应用ID（YoudaoAppKey）": how a message names a setting.
std::string SettingLabel(std::string_view name);

// Why `folder` cannot serve as a recognition model (UTF-8), "" when it can:
// the speech engine needs an acoustic model (the folder itself or a
// sub-folder holding "mdef" and "means"), a language model (*.lm.bin, *.lm,
// *.lm.DMP or *.arpa, not a phone model) and a dictionary (*.dict or *.dic).
std::string AsrModelFolderProblem(const std::string& folder);

// Why `languages` is not a Tesseract language list (UTF-8), "" when it is.
std::string OcrLanguagesProblem(std::string_view languages);

}  // namespace ombrix
