#include "remote/admin_info.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

#include "net/inet.h"
#include "text/text.h"

namespace ombrix {

namespace {

AdminInfo& Current() {
  static AdminInfo info;
  return info;
}

std::string ValueOf(std::string_view block, std::string_view utf8Key) {
  return TextBetween(block, Gbk(utf8Key) + "=\"", "\"");
}

// Full-width digits, signs and points (GBK A3 xx) become their ASCII forms;
// every other character is kept whole.
std::string AsciiNumerals(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80 || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    const bool numeral = lead == 0xA3 && ((trail >= 0xB0 && trail <= 0xB9) || trail == 0xAB ||
                                          trail == 0xAD || trail == 0xAE);
    if (numeral) {
      out += static_cast<char>(trail - 0x80);  // A3B0 "０" -> 0x30 "0", A3AE "．" -> "."
    } else {
      out += text[i];
      out += text[i + 1];
    }
    ++i;
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal number (sign, digits, point, exponent, as VersionValue
// reads it) is below 1 in size: where its first non-zero digit stands
// against the point, moved by the exponent.
bool BelowOne(std::string_view number) {
  size_t i = 0;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  while (i < number.size() && number[i] == '0') ++i;
  long position = -1;  // of the first non-zero digit: 0 for units, -1 for tenths
  size_t whole = 0;
  while (i < number.size() && IsDigit(number[i])) ++i, ++whole;
  if (whole > 0) {
    position = static_cast<long>(whole) - 1;
  } else if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] == '0'; ++i) --position;
  }
  const size_t e = number.find_first_of("eE");
  long exponent = 0;
  if (e != std::string_view::npos) {
    size_t k = e + 1;
    const bool negative = k < number.size() && number[k] == '-';
    if (k < number.size() && (number[k] == '+' || number[k] == '-')) ++k;
    // Held well beyond any float's range, so that it cannot overflow.
    for (; k < number.size() && IsDigit(number[k]); ++k)
      exponent = std::min(exponent * 10 + (number[k] - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  return position + exponent < 0;
}

// The parts of a version after its second point ("5.0.3.1": 3 and 1), read
// the way VersionValue reads the number before them; none when the number
// has fewer points.
std::vector<unsigned long> LaterVersionParts(std::string_view gbkText) {
  const std::string text = AsciiNumerals(gbkText);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const auto digitsFrom = [&text](size_t at) {
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    return end;
  };
  size_t end = digitsFrom(i);
  if (end == i || end >= text.size() || text[end] != '.') return {};
  i = digitsFrom(end + 1);
  if (i == end + 1) return {};
  std::vector<unsigned long> parts;
  while (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
    end = digitsFrom(i + 1);
    unsigned long part = 0;
    // Held below any real version's size, so that it cannot overflow.
    for (size_t k = i + 1; k < end; ++k) part = std::min(part * 10 + (text[k] - '0'), 999999999UL);
    parts.push_back(part);
    i = end;
  }
  return parts;
}

}  // namespace

AdminInfo ParseAdminDocument(std::string_view gbkDocument) {
  // No document (no address set, or none fetched) holds nothing; saying so
  // at once spares start-up the conversion of the Chinese markers.
  if (gbkDocument.empty()) return {};
  const std::string block =
      TextBetween(gbkDocument, Gbk("<ADMIN文字转语音>"), Gbk("</ADMIN文字转语音>"));
  AdminInfo info;
  info.latestVersion = ValueOf(block, "最新版本");
  info.updateNotes = ValueOf(block, "更新说明");
  info.aboutText = ValueOf(block, "关于软件");
  info.updateAddresses = ValueOf(block, "更新地址");
  info.feedbackAddress = ValueOf(block, "留言地址");
  info.notice = ValueOf(block, "软件公告");
  return info;
}

AdminInfo FetchAdminInfo(std::string_view url, TransferCancel* cancel) {
  InetOptions request;
  request.cancel = cancel;
  request.maxBodyBytes = kLargestAdminDocumentBytes;
  NetFailure failure = NetFailure::None;
  request.failure = &failure;
  AdminInfo info = ParseAdminDocument(Utf8BytesToGbk(InetFetch(url, request)));
  if (failure == NetFailure::TooLarge) {
    const std::string why = NetFailureText(failure, url, kLargestAdminDocumentBytes);
    // Read at start-up, with no window to say it in: said on stderr too.
    std::fprintf(stderr, "ombrix: 管理文档：%s\n", why.c_str());
    info.problem = Gbk("管理文档：" + why);
  }
  return info;
}

AdminDocumentCheck CheckAdminDocument(std::string_view url, TransferCancel* cancel) {
  AdminDocumentCheck check;
  InetOptions request;
  request.status = &check.httpStatus;
  NetFailure failure = NetFailure::None;
  request.failure = &failure;
  request.cancel = cancel;
  request.maxBodyBytes = kLargestAdminDocumentBytes;
  const std::string document = Utf8BytesToGbk(InetFetch(url, request));
  check.failure = NetFailureText(failure, url, kLargestAdminDocumentBytes);
  check.hasBlock = FindText(document, Gbk("<ADMIN文字转语音>")) > 0 &&
                   FindText(document, Gbk("</ADMIN文字转语音>")) > 0;
  check.info = ParseAdminDocument(document);
  return check;
}

std::string AdminDocumentCheckText(const AdminDocumentCheck& check) {
  if (check.httpStatus == 0)
    return Gbk((check.failure.empty() ? std::string("网络连接失败") : check.failure) +
               "，没有读到管理文档");
  if (check.httpStatus != 200)
    return Gbk("服务器回答 HTTP ") + std::to_string(check.httpStatus) + Gbk("，没有读到管理文档");
  if (!check.hasBlock) return Gbk("读到了内容，但里面没有 <ADMIN文字转语音> 段");
  if (check.info.latestVersion.empty()) return Gbk("读取成功，但文档里没有写最新版本");
  return Gbk("读取成功，最新版本 ") + check.info.latestVersion;
}

std::string AboutText(const AdminInfo& info) {
  if (!info.aboutText.empty()) return info.aboutText;
  std::string text = Gbk("Ombrix " + std::string(kProgramVersion) +
                         "\r\n文字转语音、语音转文字、图片转文字、翻译、录音机和音频转换。");
  if (!info.problem.empty()) text += "\r\n\r\n" + info.problem;
  return text;
}

const AdminInfo& CurrentAdminInfo() { return Current(); }
void SetCurrentAdminInfo(AdminInfo info) { Current() = std::move(info); }

float VersionValue(std::string_view gbkText) {
  const std::string text = AsciiNumerals(gbkText);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t mantissa = i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0f;  // not a number at all: "v5.1", "", "."
  // An exponent counts only when digits follow it; otherwise "5e" reads as 5.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      i = j;
      while (i < text.size() && IsDigit(text[i])) ++i;
    }
  }
  float value = 0.0f;
  const char* first = text.data() + mantissa;
  const char* last = text.data() + i;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too big becomes infinity and too small zero, as a float would hold
    // them; "0.000...01" is small without an exponent saying so.
    const bool tiny = BelowOne(std::string_view(first, static_cast<size_t>(last - first)));
    value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (error != std::errc() || end != last) {
    return 0.0f;
  }
  return negative ? -value : value;
}

bool IsNewerVersion(std::string_view current, std::string_view latest) {
  const float now = VersionValue(current);
  const float published = VersionValue(latest);
  if (now != published) return now < published;
  const std::vector<unsigned long> nowParts = LaterVersionParts(current);
  const std::vector<unsigned long> publishedParts = LaterVersionParts(latest);
  for (size_t i = 0; i < std::max(nowParts.size(), publishedParts.size()); ++i) {
    const unsigned long a = i < nowParts.size() ? nowParts[i] : 0;
    const unsigned long b = i < publishedParts.size() ? publishedParts[i] : 0;
    if (a != b) return a < b;
  }
  return false;
}

bool IsNewerThanProgram(std::string_view latestVersion) {
  return IsNewerVersion(kProgramVersion, latestVersion);
}

bool IsWebAddress(std::string_view address) {
  auto startsWith = [&](std::string_view scheme) {
    if (address.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  size_t rest = 0;
  if (startsWith("http://"))
    rest = 7;
  else if (startsWith("https://"))
    rest = 8;
  else
    return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  const size_t hostEnd = address.find_first_of("/?#", rest);
  std::string_view authority = address.substr(
      rest, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - rest);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos)
    authority = authority.substr(0, colon);
  return !authority.empty();
}

}  // namespace ombrix
