#include "remote/feedback_store.h"

#include "base/settings.h"
#include "net/inet.h"
#include "net/transfer_cancel.h"
#include "net/url.h"
#include "text/text.h"

namespace ombrix {

namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const int hit = FindText(text, from, static_cast<int>(pos) + 1);
    if (hit < 0) break;
    out.append(text.substr(pos, static_cast<size_t>(hit - 1) - pos));
    out.append(to);
    pos = static_cast<size_t>(hit - 1) + from.size();
    if (pos >= text.size()) break;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Scheme(std::string_view url) {
  const std::string lower = LowerAscii(url.substr(0, 8));
  if (lower.rfind("https://", 0) == 0) return "https";
  if (lower.rfind("http://", 0) == 0) return "http";
  return {};
}

// Where the ASCII `marker` first stands at or after `from` (a character
// boundary), matching only at character boundaries as FindText does; ASCII
// letters of the text folded to lower case when asked (`marker` is lower case).
size_t FindAtBoundary(std::string_view text, std::string_view marker, size_t from, bool foldCase) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const auto first = static_cast<unsigned char>(marker[0]);
  const unsigned char firstUpper = foldCase && first >= 'a' && first <= 'z'
                                       ? static_cast<unsigned char>(first - 'a' + 'A')
                                       : first;
  for (size_t i = from; i + marker.size() <= n; i += s[i] >= 0x80 ? 2 : 1) {
    if (s[i] != first && s[i] != firstUpper) continue;
    size_t k = 1;
    for (; k < marker.size(); ++k) {
      unsigned char c = s[i + k];
      if (foldCase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(marker[k])) break;
    }
    if (k == marker.size()) return i;
  }
  return std::string_view::npos;
}

// TrimBlanks without the copy: `text` starts on a character boundary.
std::string_view Trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t first = n, last = 0;
  for (size_t i = 0; i < n;) {
    const bool blank = s[i] == 0x20 || (s[i] == 0xA1 && i + 1 < n && s[i + 1] == 0xA1);
    const size_t width = s[i] >= 0x80 && i + 1 < n ? 2 : 1;
    if (!blank) {
      if (first == n) first = i;
      last = i + width;
    }
    i += width;
  }
  return first == n ? std::string_view() : text.substr(first, last - first);
}

// Characters of a GBK text: a byte of 0x80 or more starts a two-byte one.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count)
    i += static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
  return count;
}

std::string WithoutCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // 0x0D is never the second byte of a GBK character.
  for (const char c : text)
    if (c != '\r') out += c;
  return out;
}

// Why the site's answer to the edit is not a save, for the user (GBK).
std::string EditRefusal(int status) {
  const std::string code = "HTTP " + std::to_string(status);
  if (status == 0) return Gbk("没有收到网站的回答（网络不通或超时）");
  if (status >= 300 && status < 400)
    return Gbk("网站没有保存，转去了别的页面（") + code + Gbk("），多半是登录 Cookie 已失效");
  if (status == 401 || status == 403)
    return Gbk("网站拒绝了修改（") + code + Gbk("），登录 Cookie 无效或没有修改权限");
  if (status == 404) return Gbk("网站上找不到留言文件的编辑地址（") + code + Gbk("）");
  if (status == 422) return Gbk("网站认为修改无效（") + code + Gbk("），多半是登录 Cookie 已失效");
  if (status >= 500) return Gbk("网站内部出错（") + code + Gbk("），请稍后再试");
  return Gbk("网站没有接受修改（") + code + Gbk("）");
}

// TextBetween for ASCII markers without quote placeholders.
std::string Between(std::string_view text, std::string_view start, std::string_view end) {
  const size_t s = FindAtBoundary(text, start, 0, false);
  if (s == std::string_view::npos) return {};
  const size_t e = FindAtBoundary(text, end, s + start.size(), false);
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(s + start.size(), e - s - start.size()));
}

}  // namespace

std::string& SiteCookies() {
  static std::string cookies;
  return cookies;
}

namespace {

// `fresh`: asks caches on the way for the file as it is now, not as it was.
std::string ReadStore(std::string_view storeAddress, bool* readable, TransferCancel* cancel,
                      bool fresh, std::string* problem = nullptr) {
  InetOptions request;
  if (fresh) request.extraHeaders = "Cache-Control: no-cache\r\nPragma: no-cache";
  request.cancel = cancel;
  request.maxBodyBytes = kLargestFeedbackStoreBytes;
  NetFailure failure = NetFailure::None;
  request.failure = &failure;
  const std::string text = Utf8BytesToGbk(InetFetch(storeAddress, request));
  if (problem)
    *problem =
        failure == NetFailure::TooLarge
            ? Gbk("留言文件太大（超过 " + SizeText(kLargestFeedbackStoreBytes) + "），没有读取")
            : std::string();
  if (readable)
    *readable = FindText(text, "<feedback>") > 0 &&
                FindText(text, "</feedback>", FindText(text, "<feedback>")) > 0;
  return TrimBlanks(TextBetween(text, "<feedback>", "</feedback>"));
}

}  // namespace

std::string ReadFeedbackBlock(std::string_view storeAddress, bool* readable, TransferCancel* cancel,
                              std::string* problem) {
  return ReadStore(storeAddress, readable, cancel, /*fresh=*/false, problem);
}

std::vector<FeedbackEntry> ParseFeedbackEntries(std::string_view block) {
  // The same entries as TextBetweenAll(block, "txt={", "};") collects and the
  // same fields as TextBetween cuts, found in one walk over the characters:
  // a store holds thousands of entries.
  constexpr std::string_view kStart = "txt={", kEnd = "};";
  std::vector<FeedbackEntry> entries;
  size_t pos = 0;
  for (;;) {
    const size_t start = FindAtBoundary(block, kStart, pos, /*foldCase=*/true);
    if (start == std::string_view::npos) break;
    const size_t end = FindAtBoundary(block, kEnd, start + kStart.size(), /*foldCase=*/true);
    if (end == std::string_view::npos) break;
    const std::string_view entry =
        Trimmed(block.substr(start + kStart.size(), end - start - kStart.size()));
    if (entry.empty()) break;
    entries.push_back({Between(entry, "tel=\"", "\""), Between(entry, "data=\"", "\"")});
    pos = end;
  }
  return entries;
}

std::string CsrfTokenFromPage(std::string_view gbkPage) {
  const std::string head = TextBetween(gbkPage, "<head>", "</head>");
  const std::string between =
      TextBetween(head, "content=\"authenticity_token\"", "name=\"csrf-token\"");
  return TextBetween(between, "content=\"", "\"");
}

std::string FetchCsrfToken(TransferCancel* cancel) {
  std::string cookieText = SettingText("SiteSessionCookie");
  SiteCookies().clear();
  InetOptions request;
  request.cookies = &cookieText;
  request.responseCookies = &SiteCookies();
  request.extraHeaders = std::string(kSiteAgentHeader);
  request.cancel = cancel;
  request.maxBodyBytes = kLargestSitePageBytes;
  const std::string page = InetFetch(AddressSetting("SiteLoginUrl"), request);
  SiteCookies() = MergeCookies(cookieText, SiteCookies());
  return CsrfTokenFromPage(Utf8BytesToGbk(page));
}

std::string FeedbackInputProblem(std::string_view contact, std::string_view message) {
  if (contact.empty()) return Gbk("联系方式不能为空");
  if (message.empty()) return Gbk("留言内容不能为空");
  if (CharacterCount(message) > 200) return Gbk("留言内容不能超过200字");
  if (CharacterCount(contact) > 20) return Gbk("联系方式不能超过20字");
  return {};
}

namespace {
// One entry as the store holds it, without the line end after it.
std::string EntryText(std::string_view contact, std::string_view message) {
  std::string entry = "txt={tel=\"";
  entry += ReplaceAll(contact, "\"", "'");
  entry += "\",data=\"";
  entry += ReplaceAll(message, "\"", "'");
  entry += "\"};";
  return entry;
}
}  // namespace

std::string FeedbackContent(std::string_view existingBlock, std::string_view contact,
                            std::string_view message) {
  std::string content = "<feedback>";
  content += existingBlock;
  content += EntryText(contact, message);
  content += "\r\n</feedback>";
  return content;
}

std::string FeedbackEditAddress(std::string_view storeAddress) {
  return ReplaceAll(storeAddress, "/raw/", "/edit/");
}

std::string FeedbackFormBody(std::string_view token, std::string_view content) {
  std::string body = "utf8=%E2%9C%93&_method=put&authenticity_token=";
  body += UrlEncode(token, /*keepUnreserved=*/true, /*utf8First=*/true);
  body += "&commit_message=&last_commit=&eol_crlf=false&content=";
  body += UrlEncode(content, /*keepUnreserved=*/true, /*utf8First=*/true);
  return body;
}

bool SameSiteAsLogin(std::string_view address, std::string_view loginUrl) {
  const std::string scheme = Scheme(address);
  return !scheme.empty() && scheme == Scheme(loginUrl) && !UrlHost(address).empty() &&
         UrlHost(address) == UrlHost(loginUrl) && UrlPort(address) == UrlPort(loginUrl);
}

int FeedbackEntryCount(std::string_view block, std::string_view contact, std::string_view message) {
  const std::string entry = WithoutCarriageReturns(EntryText(contact, message));
  const std::string text = WithoutCarriageReturns(block);
  int count = 0;
  for (int at = FindText(text, entry); at > 0;
       at = FindText(text, entry, at + static_cast<int>(entry.size())))
    ++count;
  return count;
}

FeedbackSubmission SubmitFeedbackEntry(std::string_view storeAddress, std::string_view contact,
                                       std::string_view message, TransferCancel* cancel) {
  FeedbackSubmission result;
  const auto cancelled = [cancel, &result] {
    if (cancel == nullptr || !cancel->Cancelled()) return false;
    result.reason = Gbk("提交已取消");
    return true;
  };
  bool readable = false;
  std::string problem;
  const std::string existing = ReadFeedbackBlock(storeAddress, &readable, cancel, &problem);
  if (cancelled()) return result;
  if (!problem.empty()) {
    result.reason = problem + Gbk("，没有提交");
    return result;
  }
  // The post replaces the whole file: built from a store we could not read,
  // it would wipe every earlier message.
  if (!readable) {
    result.reason = Gbk("读不到留言文件，为了不冲掉以前的留言，没有提交");
    return result;
  }
  const std::string editAddress = FeedbackEditAddress(storeAddress);
  // The store's address comes from the remote document; the login cookie goes
  // only to the site it belongs to.
  if (!SameSiteAsLogin(editAddress, AddressSetting("SiteLoginUrl"))) {
    result.reason = Gbk("留言文件不在登录网站（SiteLoginUrl）上，不能把登录 Cookie 发给它");
    return result;
  }
  const std::string token = FetchCsrfToken(cancel);
  // A cancelled reading of the token must not go on to the post.
  if (cancelled()) return result;

  InetOptions post;
  post.method = 1;
  post.body = FeedbackFormBody(token, FeedbackContent(existing, contact, message));
  post.cookies = &SiteCookies();
  post.cancel = cancel;
  // A redirect is looked at, not followed: a site that wants a new login
  // sends its login page, which would read as a plain success.
  post.noRedirect = true;
  int status = 0;
  post.status = &status;
  // Only the status counts here: an answer past the limit is not read on,
  // and the store read back below tells whether the edit was saved.
  post.maxBodyBytes = kLargestSitePageBytes;
  NetFailure failure = NetFailure::None;
  post.failure = &failure;
  InetFetch(editAddress, post);
  if (cancelled()) return result;
  // Whatever the site said, only the store shows whether the entry is in it.
  // A site may also answer a save with a redirect to the saved file.
  if (failure != NetFailure::TooLarge && (status < 200 || status >= 400)) {
    result.reason = EditRefusal(status);
    return result;
  }
  const std::string after = ReadStore(storeAddress, &result.readBack, cancel, /*fresh=*/true);
  if (cancelled()) return result;
  if (!result.readBack) {
    result.reason = Gbk("提交后读不到留言文件，无法确认已经保存");
    return result;
  }
  result.entries = ParseFeedbackEntries(after);
  if (FeedbackEntryCount(after, contact, message) >
      FeedbackEntryCount(existing, contact, message)) {
    result.saved = true;
  } else if (status >= 300) {
    result.reason = EditRefusal(status);
  } else {
    result.reason =
        Gbk("网站回答了（HTTP ") + std::to_string(status) + Gbk("），但留言文件里没有这条留言");
  }
  return result;
}

}  // namespace ombrix
