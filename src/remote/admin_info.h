// The operators' admin document: six values read once at start-up, and the
// one update check of the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

class TransferCancel;

// What the program calls its own version when it compares with the published
// one: the project's version in the top CMakeLists.txt.
inline constexpr std::string_view kProgramVersion = OMBRIX_VERSION;

// The longest admin document read: six short values are what it holds.
inline constexpr std::size_t kLargestAdminDocumentBytes = 1024 * 1024;

// GBK texts; all empty when the document could not be read.
struct AdminInfo {
  std::string latestVersion;    // "最新版本"
  std::string updateNotes;      // "更新说明": lines separated by "|"
  std::string aboutText;        // "关于软件"
  std::string updateAddresses;  // "更新地址": download addresses separated by ","
  std::string feedbackAddress;  // "留言地址": raw address of the feedback store
  std::string notice;           // "软件公告": one-line announcement
  // Why nothing was read although the document answered (GBK): it was
  // larger than kLargestAdminDocumentBytes. Empty otherwise.
  std::string problem;
};

// Reads the values out of the first <ADMIN文字转语音> block of a (GBK) document.
// Each value runs from key=" to the next quote; a missing one is empty.
AdminInfo ParseAdminDocument(std::string_view gbkDocument);

// Fetches the document at `url` (UTF-8 over a plain GET) and parses it.
// Cancelling `cancel` from another thread ends the request at once.
AdminInfo FetchAdminInfo(std::string_view url, TransferCancel* cancel = nullptr);

// One reading of the document for the settings window's "测试": whether the
// address answers, and with a document.
struct AdminDocumentCheck {
  int httpStatus = 0;     // 0: no whole answer arrived
  std::string failure;    // then why (UTF-8, NetFailureText)
  bool hasBlock = false;  // the answer holds an <ADMIN文字转语音> block
  AdminInfo info;
};
AdminDocumentCheck CheckAdminDocument(std::string_view url, TransferCancel* cancel = nullptr);
// What the user is told about a check (GBK).
std::string AdminDocumentCheckText(const AdminDocumentCheck& check);

// What 关于软件 shows (GBK): the published about text, or, when there is
// none (no document read, or none in it), the program's name and version,
// and why the document was not read when it was too large.
std::string AboutText(const AdminInfo& info);

// The values of this run, as LoadAdminInfo left them.
const AdminInfo& CurrentAdminInfo();
void SetCurrentAdminInfo(AdminInfo info);

// The numeric reading of a version text: full-width digits, signs and points
// count as ASCII, leading white space is skipped, then a decimal number is
// read as far as it goes ("5.0.3" is 5.0, "v5.1" is 0), held as a 32-bit float.
float VersionValue(std::string_view gbkText);

// Whether `latest` is above `current`: their numeric readings compared
// first (so "5.01" and "5.1" keep their decimal order), then, when those are
// equal, the parts after the second point one by one as whole numbers
// ("5.0.3" is above "5.0", "5.0.10" above "5.0.9"; a missing part is 0).
bool IsNewerVersion(std::string_view current, std::string_view latest);
// Whether `latestVersion` is above the program's own version.
bool IsNewerThanProgram(std::string_view latestVersion);

// Whether `address` may be handed to the browser: an http or https address
// with a host, and nothing else (no file path, no other scheme).
bool IsWebAddress(std::string_view address);

}  // namespace ombrix
