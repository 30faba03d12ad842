// The feedback store: its fast entry reader against TextBetweenAll and
// TextBetween (the rules it stands in for), stores written entry by entry
// and read back, the login page's token, and the edit form's fields.
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "net/winhttp.h"
#include "remote/feedback_store.h"
#include "text/text.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

std::vector<FeedbackEntry> RefEntries(std::string_view block) {
  std::vector<std::string> raw;
  TextBetweenAll(block, "txt={", "};", raw);
  std::vector<FeedbackEntry> entries;
  for (const std::string& entry : raw)
    entries.push_back({TextBetween(entry, "tel=\"", "\""), TextBetween(entry, "data=\"", "\"")});
  return entries;
}

void CheckReader(std::string_view block) {
  const std::vector<FeedbackEntry> entries = ParseFeedbackEntries(block);
  const std::vector<FeedbackEntry> expected = RefEntries(block);
  FUZZ_CHECK(entries.size() == expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK_EQ(entries[i].contact, expected[i].contact);
    FUZZ_CHECK_EQ(entries[i].message, expected[i].message);
  }
}

// Whether the text rules read `text` as whole characters: a text that ends
// inside a two-byte character would take the quote after it as its second
// byte. The window's texts always are (they come from Qt through GBK),
// except for the euro sign, the single byte 80 (see README, "Fuzzing").
bool Whole(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
  return i == text.size();
}

// Each quote character becomes "'" (a byte 22 that is the second byte of a
// two-byte character is not a quote to the text rules).
std::string Quoted(std::string text) {
  for (size_t i = 0; i < text.size(); i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1)
    if (text[i] == '"') text[i] = '\'';
  return text;
}

// Entries added one submission after another read back as they were sent.
void CheckWrittenStore(Input& in) {
  std::string block;
  std::vector<FeedbackEntry> sent;
  for (int n = in.IntIn(1, 4); n > 0; --n) {
    const std::string contact(in.Text());
    const std::string message(in.Text());
    // What a submission cannot carry through the store's own syntax: the
    // end of an entry or of the block inside a text, and a contact ending in
    // "data=", which its closing quote turns into the start of the message.
    const bool endsInDataKey =
        contact.size() >= 5 && contact.compare(contact.size() - 5, 5, "data=") == 0;
    const bool fits = !endsInDataKey && Whole(contact) && Whole(message) &&
                      FindText(contact, "};", 1, true) < 0 &&
                      FindText(message, "};", 1, true) < 0 &&
                      FindText(contact, "</feedback>") < 0 && FindText(message, "</feedback>") < 0;
    if (!fits) continue;
    const std::string content = FeedbackContent(block, contact, message);
    FUZZ_CHECK(content.rfind("<feedback>", 0) == 0);
    block = TrimBlanks(TextBetween(content, "<feedback>", "</feedback>"));
    sent.push_back({Quoted(contact), Quoted(message)});
  }
  const std::vector<FeedbackEntry> read = ParseFeedbackEntries(block);
  FUZZ_CHECK(read.size() == sent.size());
  for (size_t i = 0; i < read.size(); ++i) {
    FUZZ_CHECK_EQ(read[i].contact, sent[i].contact);
    FUZZ_CHECK_EQ(read[i].message, sent[i].message);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 &&
        HexDigit(field[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(field[i + 1]) << 4 | HexDigit(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The form body's fields, split at "&" and "=" as the site splits them.
void CheckFormBody(std::string_view token, std::string_view content) {
  const std::string body = FeedbackFormBody(token, content);
  std::vector<std::pair<std::string, std::string>> fields;
  size_t pos = 0;
  while (pos <= body.size()) {
    const size_t amp = std::min(body.find('&', pos), body.size());
    const std::string field = body.substr(pos, amp - pos);
    const size_t eq = field.find('=');
    FUZZ_CHECK(eq != std::string::npos);
    fields.emplace_back(field.substr(0, eq), Unescaped(field.substr(eq + 1)));
    pos = amp + 1;
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"utf8", "\xE2\x9C\x93"},       {"_method", "put"},  {"authenticity_token", GbkToUtf8(token)},
      {"commit_message", ""},         {"last_commit", ""}, {"eol_crlf", "false"},
      {"content", GbkToUtf8(content)}};
  FUZZ_CHECK(fields == expected);
}

void CheckToken(std::string_view token, std::string_view around) {
  if (!Whole(token) || token.find('"') != std::string_view::npos || FindText(token, "</head>") >= 0)
    return;
  const std::string page = "<html><head>" + std::string(around) +
                           "<meta content=\"authenticity_token\" name=\"csrf-param\" />\n"
                           "<meta content=\"" +
                           std::string(token) + "\" name=\"csrf-token\" />" + "</head><body>" +
                           std::string(around) + "</body></html>";
  // Only where the page around the two elements cannot pass for them.
  if (FindText(around, "head>") >= 0 || FindText(around, "content=") >= 0 ||
      FindText(around, "csrf-token") >= 0 || !Whole(around))
    return;
  FUZZ_CHECK_EQ(CsrfTokenFromPage(page), std::string(token));
}

void CheckAddresses(std::string_view address, std::string_view other) {
  // Every "/raw/" of the store's address, left to right, becomes "/edit/".
  std::string expected;
  for (size_t pos = 0;;) {
    const int hit =
        pos < address.size() ? FindText(address, "/raw/", static_cast<int>(pos) + 1) : -1;
    if (hit < 0) {
      expected += address.substr(std::min(pos, address.size()));
      break;
    }
    expected += address.substr(pos, static_cast<size_t>(hit - 1) - pos);
    expected += "/edit/";
    pos = static_cast<size_t>(hit - 1) + 5;
  }
  FUZZ_CHECK_EQ(FeedbackEditAddress(address), expected);
  // The same site both ways round, and always itself when it is a site.
  FUZZ_CHECK(SameSiteAsLogin(address, other) == SameSiteAsLogin(other, address));
  if (SameSiteAsLogin(address, other)) FUZZ_CHECK(SameSiteAsLogin(address, address));
}

// Characters as the text rules step over them: one two-byte character for a
// byte of 0x80 or more with a byte after it, one for any other byte.
size_t PlainCharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i, ++count)
    if (static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size()) ++i;
  return count;
}

void CheckInputRules(std::string_view contact, std::string_view message) {
  std::string expected;
  if (contact.empty())
    expected = Gbk("联系方式不能为空");
  else if (message.empty())
    expected = Gbk("留言内容不能为空");
  else if (PlainCharacterCount(message) > 200)
    expected = Gbk("留言内容不能超过200字");
  else if (PlainCharacterCount(contact) > 20)
    expected = Gbk("联系方式不能超过20字");
  FUZZ_CHECK_EQ(FeedbackInputProblem(contact, message), expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::string_view first = in.Text();
  const std::string_view second = in.Text();
  CheckReader(first);
  CheckReader(Utf8BytesToGbk(first));
  CheckFormBody(first, second);
  CheckToken(second, first);
  CheckAddresses(first, second);
  CheckInputRules(first, second);
  CheckWrittenStore(in);
  return 0;
}
