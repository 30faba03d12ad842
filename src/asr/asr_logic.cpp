/*
 * Turns the speech-to-text window's raw inputs into decisions. It parses the piece-size field,
 * estimates audio length from byte counts, checks uploaded files, and builds recognition
 * parameters. It also maps a language and accent choice to a model setting, a folder and
 * user-facing text. SessionFailureText is built from AsrModelSetting, AsrModelFolder and
 * AsrModelPresent, so its message names the same setting and folder the presence check used.
 */
#include "asr/asr_logic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

#include "base/settings.h"
#include "engines/speech/msc_api.h"

namespace ombrix {

namespace {
constexpr int kNumberLimit = 2000000;
// The speech engine's own choice when AsrModel_en_us is not set.
constexpr const char* kDebianEnglishModel = "/usr/share/pocketsphinx/model/en-us";
}  // namespace

int LeadingNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::int64_t value = 0;
  bool digits = false;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    digits = true;
    // Clamping at every digit keeps the int64 from overflowing: "99999999999" gives 2000000, and
    // "-99999999999" gives -2000000.
    value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), kNumberLimit);
    ++at;
  }
  // A bare sign, or text with no digits, gives 0, the same as text with no number.
  if (!digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

std::int64_t AudioKb(std::size_t size) { return static_cast<std::int64_t>(size / 1024); }

std::int64_t RecordingSecondsEstimate(std::size_t size, int kb) {
  if (kb <= 0) kb = kAsrDefaultPieceKb;
  // Example with kb 5 and 62500 bytes: 62500 / 5 / 6250 = 2, plus 1 gives 3 seconds.
  return static_cast<std::int64_t>(static_cast<double>(size) / kb / kAsrRecordingRate) + 1;
}

std::int64_t FileSecondsEstimate(std::size_t size) {
  return static_cast<std::int64_t>(static_cast<double>(size) / kAsrFileRate) + 1;
}

int PieceBytes(int kb, std::size_t audioSize) {
  if (kb <= 0) return kAsrDefaultPieceBytes;
  const std::int64_t wanted = static_cast<std::int64_t>(kb) * 1024;
  // Example with kb 10 and a 3000-byte audio: wanted is 10240 and cap is 3001, so 3001 is
  // returned.
  const std::int64_t cap = std::min<std::int64_t>(static_cast<std::int64_t>(audioSize) + 1,
                                                  std::numeric_limits<int>::max());
  return static_cast<int>(std::min(wanted, cap));
}

// 1875000 bytes gives 60 + 1 = 61 and is refused; 1874999 gives 59 + 1 = 60 and is accepted.
bool FileTooLong(std::size_t size) { return FileSecondsEstimate(size) > kAsrMaxFileSeconds; }

UploadCheck CheckUploadFile(const std::string& head, std::size_t size) {
  // Both lengths must be at least 12 before the compare at offset 8 reads head; bytes 4 to 7, the
  // RIFF size, are not checked.
  if (size < 12 || head.size() < 12 || head.compare(0, 4, "RIFF") != 0 ||
      head.compare(8, 4, "WAVE") != 0)
    return UploadCheck::NotWav;
  if (FileTooLong(size)) return UploadCheck::TooLong;
  return UploadCheck::Accepted;
}

RecognitionParams AsrParams(int languageIndex, int accentIndex, int sampleRateIndex,
                            int punctuationIndex, const std::string& aue) {
  RecognitionParams params;
  params.resultEncodingIndex = 1;
  params.languageIndex = languageIndex;
  params.accentIndex = accentIndex;
  params.sampleRateIndex = sampleRateIndex;
  params.punctuationIndex = punctuationIndex;
  params.aue = aue;
  return params;
}

RecognitionParams AsrRetryParams() {
  RecognitionParams params;
  params.resultEncodingIndex = 1;
  params.punctuationIndex = 1;
  return params;
}

std::string AsrModelSetting(int languageIndex, int accentIndex) {
  // English and language 1 are decided before the accent, so the accent only chooses among the
  // 简体中文 models.
  if (languageIndex == kAsrEnglishIndex) return "AsrModel_en_us";
  if (languageIndex == 1) return "AsrModel_zh_tw";
  if (accentIndex == 1) return "AsrModel_cantonese";
  if (accentIndex == 2) return "AsrModel_lmz";
  return "AsrModel_zh_cn";
}

std::string AsrLanguageName(int languageIndex, int accentIndex) {
  if (languageIndex == kAsrEnglishIndex) return "英语";
  if (languageIndex == 1) return "繁体中文";
  if (accentIndex == 1) return "粤语";
  if (accentIndex == 2) return "四川话";
  return "简体中文";
}

std::string AsrModelFolder(int languageIndex, int accentIndex) {
  const std::string folder = Setting(AsrModelSetting(languageIndex, accentIndex));
  // Only English falls back to the Debian folder; an empty setting for any other language stays
  // empty, and AsrModelPresent then reports it absent.
  if (folder.empty() && languageIndex == kAsrEnglishIndex) return kDebianEnglishModel;
  return folder;
}

bool AsrModelPresent(int languageIndex, int accentIndex) {
  const std::string folder = AsrModelFolder(languageIndex, accentIndex);
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

int StartingLanguageIndex() {
  if (!AsrModelPresent(0, 0) && AsrModelPresent(kAsrEnglishIndex, 0)) return kAsrEnglishIndex;
  return 0;
}

std::string SessionFailureText(int error, int languageIndex, int accentIndex) {
  // Any other error code gives "", leaving the caller's own message in place.
  if (error != MSC_ERROR_NO_MODEL && error != MSC_ERROR_MODEL_LOAD) return {};
  const std::string language = AsrLanguageName(languageIndex, accentIndex);
  const std::string setting = AsrModelSetting(languageIndex, accentIndex);
  const std::string folder = AsrModelFolder(languageIndex, accentIndex);
  const std::string file = "设置文件“" + SettingsFilePath() + "”";
  const bool english = languageIndex == kAsrEnglishIndex;
  // Switching to English is suggested only when English is not already chosen and its folder
  // exists.
  const std::string orEnglish =
      !english && AsrModelPresent(kAsrEnglishIndex, 0) ? "，或把语言改为“英语”" : "";
  // Cases are tried in order: a model that failed to load, then an unset English setting whose
  // Debian folder is missing, then any other unset setting, and last a set folder without a
  // complete model.
  if (error == MSC_ERROR_MODEL_LOAD)
    return language + "识别模型（" + setting + "）“" + folder + "”无法加载，无法识别" + language +
           "。\r\n请检查这个文件夹里的模型文件，或在" + file + "中把 " + setting +
           " 改为其他 pocketsphinx 模型文件夹" + orEnglish + "。";
  if (Setting(setting).empty() && english)
    return "未找到英语识别模型（" + setting +
           "），无法识别英语。\r\n请安装 pocketsphinx-en-us "
           "软件包，或在" +
           file + "中把 " + setting + " 设为 pocketsphinx 模型文件夹。";
  if (Setting(setting).empty())
    return "未配置" + language + "识别模型（" + setting + "），无法识别" + language + "。\r\n请在" +
           file + "中把 " + setting +
           " 设为 pocketsphinx 模型文件夹（含声学模型、语言模型和词典）" + orEnglish + "。";
  return language + "识别模型（" + setting + "）的文件夹“" + folder +
         "”里没有完整的 pocketsphinx 模型，无法识别" + language + "。\r\n请在" + file + "中把 " +
         setting + " 设为含声学模型、语言模型和词典的 pocketsphinx 模型文件夹" + orEnglish + "。";
}

}  // namespace ombrix
