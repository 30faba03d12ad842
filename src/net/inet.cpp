/*
 * Turns an InetOptions call into one http::Request, runs it on a fresh easy handle, and returns
 * the body along with the status and failure. The caller's header text gets fixed defaults, then
 * is split into lines on CRLF, and the agent name is pulled out of it separately. When the caller
 * brings its own cookie text, the process-wide store is left out, and the response's Set-Cookie
 * pairs are folded back into that text through MergeCookies, which is also exported on its own.
 */
#include "net/inet.h"

#include <vector>

#include "net/http_transfer.h"
#include "net/url.h"
#include "text/text.h"

namespace ombrix {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The code on a status line ("HTTP/1.1 200 OK"); 0 when there is none.
int StatusCode(const std::vector<std::string>& headerLines) {
  if (headerLines.empty()) return 0;
  const std::string& line = headerLines.front();
  const size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  // Reads the digits right after the first space, so "HTTP/1.1 200 OK" gives 200; the code < 1000
  // check stops after at most four digits, so a long run of digits cannot overflow.
  int code = 0;
  for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000;
       ++i)
    code = code * 10 + (line[i] - '0');
  return code;
}

std::string AgentName(std::string_view extraHeaders) {
  // With no User-Agent line at all the default agent is used; a line whose value trims to empty
  // falls back to HeaderValue on the whole text. The line itself is never removed, so it also goes
  // out among the headers.
  if (FindText(extraHeaders, "User-Agent:", 1, true) == -1) return std::string(kDefaultAgent);
  std::string agent = TrimBlanks(TextBetween(extraHeaders, "User-Agent:", kCrLf));
  if (agent.empty()) agent = HeaderValue(extraHeaders);
  return agent;
}

std::string CompleteHeaders(std::string headers, std::string_view url, const std::string* cookies) {
  // Each default is added only when its name appears nowhere in the text. The Referer is the
  // address as the caller gave it, not the rebuilt one, and with empty headers it starts the text
  // without a leading CRLF, so every later line finds text to follow.
  if (FindText(headers, "Referer:") == -1) {
    headers += headers.empty() ? "Referer: " : "\r\nReferer: ";
    headers += url;
  }
  if (FindText(headers, "Accept:") == -1) headers += "\r\nAccept: */*";
  if (FindText(headers, "Accept-Language:") == -1) headers += "\r\nAccept-Language: zh-cn";
  if (FindText(headers, "Content-Type:") == -1) {
    headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  // An empty cookie text sends no Cookie line at all.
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
    if (options.failure != nullptr) *options.failure = NetFailure::BadAddress;
    return {};
  }
  request.post = options.method == 1;
  request.sendBody = options.method != 0;
  // bodyBytes replaces body only when it is not empty, so an empty bodyBytes never blanks out the
  // body text.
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
  // A caller's own cookie text, even an empty one, keeps the process-wide store out of the
  // request.
  request.useCookieStore = options.cookies == nullptr;
  request.connectTimeoutMs = options.connectTimeoutMs;
  request.stallTimeoutMs = options.stallTimeoutMs;
  request.deadlineMs = options.deadlineMs;
  request.cancel = options.cancel;
  request.maxBodyBytes = options.maxBodyBytes;

  http::EasyHandle handle = http::NewEasyHandle();
  http::Outcome outcome = http::Perform(handle.get(), request);
  if (options.status != nullptr)
    *options.status = outcome.complete ? StatusCode(outcome.headerLines) : 0;
  if (options.failure != nullptr) *options.failure = outcome.failure;
  // A request that could not be set up returns before any cookie output is written.
  if (!outcome.started) return {};

  // A response that broke off is not trusted to have set anything.
  std::string responseCookies =
      outcome.complete ? http::CollectResponseCookies(outcome.headerLines) : std::string();
  // Merging through the caller's responseCookies lets MergeCookies' blank stripping show in that
  // output too; otherwise a local copy absorbs it. When the response broke off, responseCookies is
  // set to empty, and the merge only normalises the stored text.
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
  // Stored pairs follow the incoming ones and are kept only when no earlier pair has the same
  // name, so a cookie the response sets replaces the stored one.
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
    // Dropping "=deleted" after the merge means a deletion in the response also hides the stored
    // pair of that name, since that name was already taken.
    if (!EndsWith(pair, "=deleted")) kept.push_back(std::move(pair));
  }
  std::vector<std::string> distinct;
  // Joining and then splitting on "; " removes exact repeats and keeps each pair's first position.
  for (std::string& pair : SplitText(Join(kept, "; "), "; ")) {
    bool seen = false;
    for (const std::string& other : distinct) seen = seen || other == pair;
    if (!seen) distinct.push_back(std::move(pair));
  }
  stored = Join(distinct, "; ");
  return stored;
}

void ClearCookieStore() { http::ClearSharedCookies(); }

}  // namespace ombrix
