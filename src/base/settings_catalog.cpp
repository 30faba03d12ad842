/*
 * Serves a fixed table of settings as spans, each entry giving a name, group, caption, help text,
 * kind and a trailing value that is empty for most entries. Lookups by name scan that table. Two
 * checks sit beside it. One probes a pocketsphinx model folder for an acoustic model, a language
 * model and a dictionary. The other checks a '+'-joined list of Tesseract languages for
 * well-formed names and, when any tessdata folder exists, for an installed .traineddata file per
 * name. Both checks return "" when the value passes, else a message for the user.
 */
#include "base/settings_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace ombrix {

namespace {

// Every group string used in kCatalog below is one of these seven; an entry whose group is not
// listed here would belong to no group in this list.
constexpr const char* kGroups[] = {"翻译",       "图片转文字", "语音识别", "文字转语音",
                                   "关于与更新", "留言",       "wavmp3"};

// FindSettingEntry returns the first entry with a matching name, so a second entry with the same
// name would never be found by name.
constexpr SettingEntry kCatalog[] = {
    {"YoudaoApiUrl", "翻译", "接口地址", "有道翻译接口的地址，形如 http://主机/api",
     SettingKind::Address, ""},
    {"YoudaoAppKey", "翻译", "应用ID", "有道智云应用的应用ID（16位十六进制数字）",
     SettingKind::Secret, ""},
    {"YoudaoAppSecret", "翻译", "应用密钥", "有道智云应用的密钥，只用来签名，不会发送出去",
     SettingKind::Secret, ""},

    {"OcrServiceUrl", "图片转文字", "识别服务地址",
     "在线文字识别服务的地址；留空则在本机识别（神经网络或 Tesseract）", SettingKind::Address, ""},
    {"OcrEngine", "图片转文字", "识别引擎",
     "本机识别用的引擎：自动（中文和英文用神经网络，其他语言或缺少神经网络文件时用 "
     "Tesseract）、神经网络（缺少文件时也改用 Tesseract）或 Tesseract",
     SettingKind::Choice, ""},
    {"OcrLanguages", "图片转文字", "本机识别语言", "本机 Tesseract 识别的语言，多种语言用 + 连接",
     SettingKind::Languages, "chi_sim+eng"},
    {"OcrCopyResult", "图片转文字", "复制识别结果",
     "识别出的文字是否也放进剪贴板；留空即复制，填 0、no、off 或 false 则不复制", SettingKind::Text,
     ""},

    {"AsrModel_zh_cn", "语音识别", "普通话模型",
     "简体中文、普通话识别用的模型文件夹（Debian 不带中文模型，需要另外下载）",
     SettingKind::AsrModel, ""},
    {"AsrModel_zh_tw", "语音识别", "繁体中文模型", "繁体中文识别用的模型文件夹",
     SettingKind::AsrModel, ""},
    {"AsrModel_en_us", "语音识别", "英语模型", "英语识别用的模型文件夹", SettingKind::AsrModel,
     "/usr/share/pocketsphinx/model/en-us"},
    {"AsrModel_cantonese", "语音识别", "粤语模型", "粤语识别用的模型文件夹", SettingKind::AsrModel,
     ""},
    {"AsrModel_lmz", "语音识别", "四川话模型", "四川话识别用的模型文件夹", SettingKind::AsrModel,
     ""},

    {"MscAppId", "文字转语音", "应用ID", "语音引擎登录用的应用ID，文字转语音和语音转文字共用",
     SettingKind::Text, ""},

    {"AdminDocumentUrl", "关于与更新", "管理文档地址",
     "启动时读取的管理文档的地址：最新版本、更新说明、下载地址、关于文字和公告都在文档里",
     SettingKind::Address, ""},
    {"AdminContact", "关于与更新", "联系方式",
     "新版本没有下载地址时告诉用户的联系方式；只写号码时显示为“QQ：号码”，也可以写成“微信：号码”等",
     SettingKind::Text, ""},
    {"AboutRedPacketPicture", "关于与更新", "红包图片", "关于软件窗口里代替内置红包图的图片文件",
     SettingKind::File, ""},
    {"AboutSponsorPicture", "关于与更新", "赞助图片", "关于软件窗口里代替内置赞助图的图片文件",
     SettingKind::File, ""},

    {"SiteLoginUrl", "留言", "站点登录地址",
     "保存留言的代码托管站点的登录页地址（https，路径为 /login）", SettingKind::Address, ""},
    {"SiteSessionCookie", "留言", "登录 Cookie", "能修改留言文件的账号的登录 Cookie（名=值）",
     SettingKind::Secret, ""},

    {"LamePath", "wavmp3", "lame 程序", "wavmp3 使用的 lame 程序；留空则在 PATH 里查找",
     SettingKind::Program, ""},
    {"LinkAddress", "wavmp3", "链接地址",
     "wavmp3 右上角链接打开的地址（只打开 http 或 https 地址）", SettingKind::Address, ""},
    {"LinkCaption", "wavmp3", "链接文字", "wavmp3 右上角显示的链接文字", SettingKind::Text, ""},
};

// The value "" is the automatic choice, which is the same as leaving OcrEngine unset.
constexpr SettingChoice kOcrEngineChoices[] = {
    {"", "自动"}, {"neural", "神经网络"}, {"tesseract", "Tesseract"}};

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Both "mdef" and "means" must be regular files. A missing or unreadable path gives false through
// `ec` instead of throwing.
bool HasAcousticModel(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "mdef", ec) && fs::is_regular_file(folder / "means", ec);
}

// Where Debian's Tesseract packages put their language data.
std::vector<fs::path> TessdataFolders() {
  std::vector<fs::path> folders;
  // Both the folder TESSDATA_PREFIX names and its "tessdata" subfolder are tried, ahead of the
  // fixed system folders.
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    folders.emplace_back(prefix);
    folders.emplace_back(fs::path(prefix) / "tessdata");
  }
  for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata",
                             "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"})
    folders.emplace_back(folder);
  std::error_code ec;
  // Folders that do not exist or cannot be checked are dropped, so an empty result means no
  // tessdata folder was found.
  std::erase_if(folders, [&ec](const fs::path& f) { return !fs::is_directory(f, ec); });
  return folders;
}

}  // namespace

std::span<const SettingEntry> SettingsCatalog() { return kCatalog; }

std::span<const char* const> SettingGroups() { return kGroups; }

std::span<const SettingChoice> SettingChoices(std::string_view name) {
  if (name == "OcrEngine") return kOcrEngineChoices;
  return {};
}

// Linear scan of the table; nullptr for a name that is not in it.
const SettingEntry* FindSettingEntry(std::string_view name) {
  for (const SettingEntry& entry : kCatalog)
    if (name == entry.name) return &entry;
  return nullptr;
}

// "OcrEngine" gives "识别引擎（OcrEngine）". An unknown name "Foo" gives just "（Foo）", because the
// caption is then empty.
std::string SettingLabel(std::string_view name) {
  const SettingEntry* entry = FindSettingEntry(name);
  std::string label = entry ? entry->caption : "";
  label += "（";
  label += name;
  label += "）";
  return label;
}

std::string AsrModelFolderProblem(const std::string& folder) {
  std::error_code ec;
  if (folder.empty()) return "没有选择文件夹";
  if (!fs::is_directory(folder, ec)) return "文件夹不存在：" + folder;
  std::vector<fs::path> entries;
  // When the folder cannot be listed, the iterator set from `ec` is the end one, so `entries`
  // stays empty and all three parts other than an acoustic model in the folder itself count as
  // missing.
  for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
  bool acoustic = HasAcousticModel(folder);
  bool language = false;
  bool dictionary = false;
  for (const fs::path& path : entries) {
    // The acoustic model may sit in the folder itself or in one of its direct subfolders, but no
    // deeper.
    if (!acoustic && fs::is_directory(path, ec) && HasAcousticModel(path)) acoustic = true;
    if (!fs::is_regular_file(path, ec)) continue;
    const std::string name = path.filename().string();
    const bool languageModel = EndsWith(name, ".lm.bin") || EndsWith(name, ".lm") ||
                               EndsWith(name, ".lm.DMP") || EndsWith(name, ".arpa");
    // A language-model file whose name contains "phone" (say "en-us-phone.lm.bin") does not count.
    if (languageModel && name.find("phone") == std::string::npos) language = true;
    if (EndsWith(name, ".dict") || EndsWith(name, ".dic")) dictionary = true;
  }
  std::vector<std::string> missing;
  if (!acoustic) missing.emplace_back("声学模型（含 mdef 和 means 的文件夹）");
  if (!language) missing.emplace_back("语言模型（.lm.bin、.lm、.lm.DMP 或 .arpa 文件）");
  if (!dictionary) missing.emplace_back("词典（.dict 或 .dic 文件）");
  if (missing.empty()) return {};
  std::string problem = "这个文件夹不是 pocketsphinx 模型，缺少：";
  // The missing parts are joined with "、". With the language model and the dictionary missing, the
  // message ends "缺少：语言模型（…）、词典（…）".
  for (size_t i = 0; i < missing.size(); ++i) problem += (i ? "、" : "") + missing[i];
  return problem;
}

std::string OcrLanguagesProblem(std::string_view languages) {
  if (languages.empty()) return {};
  const std::vector<fs::path> folders = TessdataFolders();
  size_t pos = 0;
  // The loop uses `<=` so that a trailing '+' yields one more, empty name. For "eng+", pos becomes
  // 4, plus becomes 4, the name is "", and the empty-name message is returned. A leading '+' or
  // "++" fails the same way.
  while (pos <= languages.size()) {
    size_t plus = languages.find('+', pos);
    if (plus == std::string_view::npos) plus = languages.size();
    const std::string name(languages.substr(pos, plus - pos));
    if (name.empty()) return "语言名不能为空（两个 + 之间或首尾没有语言名）";
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
      if (!ok) return "语言名只能由字母、数字、_ 和 - 组成：" + name;
    }
    // With no tessdata folder found, only the form of each name is checked, not whether its data
    // is installed.
    if (!folders.empty()) {
      std::error_code ec;
      const bool installed = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
        return fs::is_regular_file(f / (name + ".traineddata"), ec);
      });
      if (!installed) return "没有安装这种语言的识别数据：" + name;
    }
    pos = plus + 1;
  }
  return {};
}

}  // namespace ombrix
