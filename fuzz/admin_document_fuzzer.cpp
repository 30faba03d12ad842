// The operators' admin document: the six values read back out of documents
// written from known values (in any order, with anything between them), the
// version number against strtof, and the addresses handed to the browser.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "remote/admin_info.h"
#include "text/text.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

const char* const kKeys[6] = {"最新版本", "更新说明", "关于软件",
                              "更新地址", "留言地址", "软件公告"};

std::string AdminInfo::*const kFields[6] = {
    &AdminInfo::latestVersion,   &AdminInfo::updateNotes,     &AdminInfo::aboutText,
    &AdminInfo::updateAddresses, &AdminInfo::feedbackAddress, &AdminInfo::notice};

// A value as an operator could write it: any text that the document's UTF-8
// gives, without the quote that ends a value, the "=" that would make it look
// like the next key, the "<" of the block's end, or the euro sign, which GBK
// writes as the single byte 80 that the text rules read as a lead byte.
std::string WritableValue(std::string_view fuzz) {
  std::string utf8;
  for (const char c : GbkToUtf8(fuzz)) {
    if (c != '"' && c != '=' && c != '<') utf8 += c;
  }
  for (size_t at; (at = utf8.find("\xE2\x82\xAC")) != std::string::npos;) utf8.erase(at, 3);
  return Utf8ToGbk(utf8);
}

void CheckWrittenDocument(Input& in) {
  std::string values[6];
  for (std::string& value : values) value = WritableValue(in.Text());
  const std::string before = WritableValue(in.Text());
  const std::string between = WritableValue(in.Text());
  const std::uint8_t order = in.Byte();
  const std::uint8_t present = in.Byte();

  // The entries in an order the input picks; a missing entry reads as empty.
  int keys[6] = {0, 1, 2, 3, 4, 5};
  for (int i = 5; i > 0; --i) std::swap(keys[i], keys[(order >> (i % 4)) % (i + 1)]);
  std::string document = before + Gbk("<ADMIN文字转语音>");
  for (const int k : keys) {
    if (!(present >> k & 1)) continue;
    document += between + Gbk(kKeys[k]) + "=\"" + values[k] + "\"" + between;
  }
  document += Gbk("</ADMIN文字转语音>") + between + Gbk("最新版本=\"9\"");

  const AdminInfo info = ParseAdminDocument(document);
  for (int k = 0; k < 6; ++k)
    FUZZ_CHECK_EQ(info.*kFields[k], (present >> k & 1) ? values[k] : std::string());
  // As it arrives: UTF-8 bytes.
  const AdminInfo fetched = ParseAdminDocument(Utf8BytesToGbk(GbkToUtf8(document)));
  for (int k = 0; k < 6; ++k) FUZZ_CHECK_EQ(fetched.*kFields[k], info.*kFields[k]);
}

void CheckAnyDocument(std::string_view bytes) {
  const std::string document = Utf8BytesToGbk(bytes);
  const AdminInfo info = ParseAdminDocument(document);
  const std::string block =
      TextBetween(document, Gbk("<ADMIN文字转语音>"), Gbk("</ADMIN文字转语音>"));
  for (int k = 0; k < 6; ++k) {
    FUZZ_CHECK_EQ(info.*kFields[k], TextBetween(block, Gbk(kKeys[k]) + "=\"", "\""));
    FUZZ_CHECK((info.*kFields[k]).find('\0') == std::string::npos);
  }
  AdminDocumentCheck check;
  check.httpStatus = static_cast<int>(bytes.size() % 3) * 200;
  check.hasBlock = !block.empty();
  check.info = info;
  FUZZ_CHECK(!AdminDocumentCheckText(check).empty());
}

// The version's numeric reading: full-width numerals as ASCII, leading
// white space skipped, then the longest decimal number strtof would read.
float RefVersion(std::string_view gbk) {
  std::string text;
  for (size_t i = 0; i < gbk.size();) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80 || i + 1 >= gbk.size()) {
      text += gbk[i++];
      continue;
    }
    const auto trail = static_cast<unsigned char>(gbk[i + 1]);
    if (lead == 0xA3 &&
        ((trail >= 0xB0 && trail <= 0xB9) || trail == 0xAB || trail == 0xAD || trail == 0xAE))
      text += static_cast<char>(trail - 0x80);
    else
      text += gbk.substr(i, 2);
    i += 2;
  }
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return 0;
  const size_t start = i;
  if (text[i] == '+' || text[i] == '-') ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  return std::strtof(text.substr(start, i - start).c_str(), nullptr);
}

void CheckVersion(std::string_view text) {
  const float value = VersionValue(text);
  const float expected = RefVersion(text);
  // A number too small for a float may come out as 0 rather than subnormal.
  if (std::fabs(expected) < FLT_MIN && value == 0) return;
  FUZZ_CHECK(value == expected || (std::isnan(value) && std::isnan(expected)));
  // The plain reading decides unless it ties with the program's 5.0; a tie
  // is decided part by part (a published 5.0.3 is newer).
  if (expected != 5.0f) FUZZ_CHECK(IsNewerThanProgram(text) == (5.0f < expected));
}

void CheckWebAddress(std::string_view address, Input& in) {
  if (IsWebAddress(address)) {
    const std::string lower = [&] {
      std::string s(address.substr(0, 8));
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }();
    FUZZ_CHECK(lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0);
    for (const char c : address) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  }
  static constexpr char kHostChars[] = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  std::string host;
  for (int n = in.IntIn(1, 10); n > 0; --n) host += kHostChars[in.Byte() % (sizeof kHostChars - 1)];
  const std::string scheme = in.Bool() ? "https://" : "HTTP://";
  FUZZ_CHECK(IsWebAddress(scheme + host));
  FUZZ_CHECK(IsWebAddress(scheme + "user@" + host + ":8080/a?b#c"));
  FUZZ_CHECK(!IsWebAddress(scheme + "/" + host));
  FUZZ_CHECK(!IsWebAddress("file://" + host));
  FUZZ_CHECK(!IsWebAddress(scheme + host + " /x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  const std::string_view first = in.Text();
  CheckAnyDocument(bytes);
  CheckVersion(first);
  CheckWebAddress(first, in);
  CheckWrittenDocument(in);
  return 0;
}
