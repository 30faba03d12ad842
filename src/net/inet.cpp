#include "inet.h"

#include <vector>

#include "http_transfer.h"
#include "text.h"

namespace ombrix {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The code on a status line ("HTTP/1.1 200 OK"); 0 when there is none.
int StatusCode(const std::vector<std::string>& headerLines) {
  if (headerLines.empty()) return 0;
  const std::string& line = headerLines.front();
  const size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  int code = 0;
  for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000; ++i)
    code = code * 10 + (line[i] - '0');
  return code;
}

// Lower-cases ASCII letters only, stepping over two-byte characters so that
// a trail byte that happens to be a letter keeps its value.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte >= 0x80) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      out[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return out;
}

std::string AgentName(std::string_view extraHeaders) {
  if (FindText(extraHeaders, "User-Agent:", 1, true) == -1) return std::string(kDefaultAgent);
  std::string agent = TrimBlanks(TextBetween(extraHeaders, "User-Agent:", kCrLf));
  if (agent.empty()) agent = HeaderValue(extraHeaders);
  return agent;
}

std::string CompleteHeaders(std::string headers, std::string_view url, const std::string* cookies) {
  if (FindText(headers, "Referer:") == -1) {
    headers += headers.empty() ? "Referer: " : "\r\nReferer: ";
    headers += url;
  }
  if (FindText(headers, "Accept:") == -1) headers += "\r\nAccept: */*";
  if (FindText(headers, "Accept-Language:") == -1) headers += "\r\nAccept-Language: zh-cn";
  if (FindText(headers, "Content-Type:") == -1) {
    headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  if (cookies != nullptr && !cookies->empty()) {
    headers += "\r\nCookie: ";
    headers += *cookies;
  }
  return headers;
}

std::string CookieName(std::string_view pair) {
  const int equals = FindText(pair, "=");
  return TrimBlanks(equals == -1 ? pair : pair.substr(0, equals - 1));
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

std::string InetFetch(std::string_view url, const InetOptions& options) {
  http::Request request;
  request.url = http::TargetAddress(url);
  if (request.url.empty()) {
    if (options.status != nullptr) *options.status = 0;
    return {};
  }
  request.post = options.method == 1;
  request.sendBody = options.method != 0;
  if (request.sendBody) {
    request.body = options.bodyBytes.empty() ? std::string_view(options.body)
                                             : std::string_view(options.bodyBytes);
  }
  request.userAgent = AgentName(options.extraHeaders);
  for (std::string& line :
       SplitText(CompleteHeaders(options.extraHeaders, url, options.cookies), kCrLf)) {
    if (!line.empty()) request.headers.push_back(std::move(line));
  }
  request.proxy = options.proxy;
  request.followRedirects = !options.noRedirect;
  request.maxRedirects = 20;
  request.useCookieStore = options.cookies == nullptr;
  request.connectTimeoutMs = options.connectTimeoutMs;
  request.stallTimeoutMs = options.stallTimeoutMs;
  request.deadlineMs = options.deadlineMs;
  request.cancel = options.cancel;

  http::EasyHandle handle = http::NewEasyHandle();
  http::Outcome outcome = http::Perform(handle.get(), request);
  if (options.status != nullptr)
    *options.status = outcome.complete ? StatusCode(outcome.headerLines) : 0;
  if (!outcome.started) return {};

  // A response that broke off is not trusted to have set anything.
  std::string responseCookies =
      outcome.complete ? http::CollectResponseCookies(outcome.headerLines) : std::string();
  std::string* incoming = &responseCookies;
  if (options.responseCookies != nullptr) {
    *options.responseCookies = std::move(responseCookies);
    incoming = options.responseCookies;
  }
  if (options.cookies != nullptr) MergeCookies(*options.cookies, *incoming);
  return std::move(outcome.body);
}

std::string MergeCookies(std::string& stored, std::string& incoming) {
  stored = RemoveBlanks(stored);
  incoming = RemoveBlanks(incoming);

  std::vector<std::string> merged = SplitText(incoming, ";");
  std::vector<std::string> names;
  names.reserve(merged.size());
  for (const std::string& pair : merged) names.push_back(CookieName(pair));
  for (std::string& pair : SplitText(stored, ";")) {
    std::string name = CookieName(pair);
    bool known = false;
    for (const std::string& other : names) known = known || other == name;
    if (known) continue;
    names.push_back(std::move(name));
    merged.push_back(std::move(pair));
  }

  std::vector<std::string> kept;
  for (std::string& pair : merged) {
    if (!EndsWith(pair, "=deleted")) kept.push_back(std::move(pair));
  }
  std::vector<std::string> distinct;
  for (std::string& pair : SplitText(Join(kept, "; "), "; ")) {
    bool seen = false;
    for (const std::string& other : distinct) seen = seen || other == pair;
    if (!seen) distinct.push_back(std::move(pair));
  }
  stored = Join(distinct, "; ");
  return stored;
}

std::string HeaderValue(std::string_view line) {
  const int colon = FindText(line, ":");
  if (colon == -1) return {};
  return TrimBlanks(line.substr(colon));
}

std::string UrlHost(std::string_view url, bool keepPort) {
  std::string text = LowerAscii(url);
  if (text.empty() || text.back() != '/') text += '/';
  std::string_view scheme = "http://";
  if (text.substr(0, 8) == "https://") {
    scheme = "https://";
  } else if (FindText(text, scheme) == -1) {
    text.insert(0, scheme);
  }
  std::string host = TextBetween(text, scheme, "/");
  if (!keepPort) {
    const int colon = FindText(host, ":");
    if (colon != -1) host.resize(colon - 1);
  }
  return host;
}

int UrlPort(std::string_view url) {
  const std::string host = UrlHost(url, true);
  const size_t colon = host.rfind(':');  // ':' is never the trail byte of a GBK character
  if (colon == std::string::npos) return LowerAscii(url.substr(0, 5)) == "https" ? 443 : 80;
  const std::string_view digits = std::string_view(host).substr(colon + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string UrlPath(std::string_view url) {
  // The path starts at the first "/" after the host, which UrlHost reads right
  // behind the scheme. Looking for the host's name instead would find a host
  // that also stands in the scheme ("http://t/x", "https://s/") there.
  const std::string lower = LowerAscii(url);
  int hostAt = 1;
  if (lower.compare(0, 8, "https://") == 0) {
    hostAt = 9;
  } else if (const int scheme = FindText(lower, "http://"); scheme != -1) {
    hostAt = scheme + 7;
  }
  const int slash = FindText(url, "/", hostAt);
  if (slash == -1) return "/";
  return std::string(url.substr(slash - 1));
}

void ClearCookieStore() { http::ClearSharedCookies(); }

}  // namespace ombrix
