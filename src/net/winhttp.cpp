#include "net/winhttp.h"

#include <mutex>

#include "net/http_transfer.h"
#include "net/inet.h"
#include "net/url.h"
#include "text/text.h"

namespace ombrix {

struct WinHttpObject::Impl {
  http::EasyHandle handle = http::NewEasyHandle();
  std::mutex busy;
};

WinHttpObject::WinHttpObject() : impl_(std::make_unique<Impl>()) {}
WinHttpObject::~WinHttpObject() = default;

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A header line of the caller as "name: value", each part blank-trimmed.
void AddHeaderLine(std::vector<std::string>& lines, std::string_view line) {
  std::string name = HeaderName(line);
  if (name.empty()) return;  // nothing a server could read; dropped silently
  lines.push_back(name + ": " + HeaderValue(line));
}

// Lines of the final response without its status line, each ending in CRLF.
std::string HeaderText(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 1; i < lines.size(); ++i) {
    text += lines[i];
    text += kCrLf;
  }
  return text;
}

}  // namespace

std::string WinHttpDefaultHeaders(std::string_view url) {
  std::string block = "Referer: ";
  block += url;
  block += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: ";
  block += kDefaultAgent;
  block += "\r\nContent-Type: application/x-www-form-urlencoded";
  return block;
}

WinHttpTimeouts WinHttpTimeoutsFor(int timeoutSeconds) {
  // -1 asks for no particular limits: the generous ones any request gets,
  // a minute to connect and half a minute each to send and to receive.
  if (timeoutSeconds == -1) return {60'000, 30'000, 120'000};
  const long ms = timeoutSeconds < 1 ? 15'000 : static_cast<long>(timeoutSeconds) * 1000;
  return {ms, ms, 4 * ms};
}

std::string WinHttpFetch(std::string_view url, const WinHttpOptions& options) {
  http::EasyHandle ownHandle;
  CURL* handle = nullptr;
  std::unique_lock<std::mutex> lock;
  if (options.reuseObject != nullptr) {
    WinHttpObject::Impl& object = *options.reuseObject->impl_;
    lock = std::unique_lock<std::mutex>(object.busy);
    handle = object.handle.get();
  } else {
    ownHandle = http::NewEasyHandle();
    handle = ownHandle.get();
  }
  // No handle (libcurl missing) goes on as an unreachable server would, so
  // the caller's header and cookie fields are emptied as on any failure.

  http::Request request;
  request.url = http::TargetAddress(url);  // empty: the request cannot start, the rest still runs
  const WinHttpTimeouts timeouts = WinHttpTimeoutsFor(options.timeoutSeconds);
  request.connectTimeoutMs = timeouts.connectMs;
  request.stallTimeoutMs = timeouts.stallMs;
  request.deadlineMs = timeouts.deadlineMs;
  request.cancel = options.cancel;
  request.maxBodyBytes = options.maxBodyBytes;
  request.proxy = options.proxy;
  if (!options.proxy.empty() && !options.proxyUser.empty()) {
    request.user = options.proxyUser;
    request.password = options.proxyPassword;
    request.credentialsForProxy = options.proxyCredentialFlags == 1;
  }
  request.post = options.method == 1;
  request.followRedirects = !options.noRedirect;
  request.maxRedirects = 10;

  std::string ownHeaders;
  std::string& headers = options.extraHeaders != nullptr ? *options.extraHeaders : ownHeaders;
  if (headers.empty()) headers = WinHttpDefaultHeaders(url);

  std::string ownCookies;
  std::string& cookies = options.cookies != nullptr ? *options.cookies : ownCookies;
  if (!cookies.empty()) request.headers.push_back("Cookie: " + cookies);
  if (FindText(headers, kCrLf) == -1) {
    AddHeaderLine(request.headers, headers);
  } else {
    for (const std::string& line : SplitText(headers, kCrLf)) {
      if (!line.empty()) AddHeaderLine(request.headers, line);
    }
  }

  // The body text is ours (GBK); on the wire a text body is UTF-8. Body bytes
  // are the caller's business and go out untouched.
  const std::string bodyText = options.bodyBytes.empty() ? GbkToUtf8(options.body) : std::string();
  request.body =
      options.bodyBytes.empty() ? std::string_view(bodyText) : std::string_view(options.bodyBytes);
  request.sendBody = request.post || !request.body.empty();

  http::Outcome outcome = http::Perform(handle, request);
  lock = {};
  if (options.tooLarge != nullptr) *options.tooLarge = outcome.failure == NetFailure::TooLarge;

  std::string body;
  std::string allHeaders;
  if (outcome.complete) {
    body = std::move(outcome.body);
    allHeaders = HeaderText(outcome.headerLines);
  }

  std::string location;
  std::vector<std::string> pieces = SplitText(allHeaders, kCrLf);
  for (const std::string& piece : pieces) {
    if (FindText(piece, "Location:") != -1) location = HeaderValue(piece);
  }
  std::string ownResponseCookies;
  std::string& responseCookies =
      options.responseCookies != nullptr ? *options.responseCookies : ownResponseCookies;
  responseCookies = http::CollectResponseCookies(pieces);
  MergeCookies(cookies, responseCookies);
  if (location.empty()) location = allHeaders;

  if (options.location != nullptr) *options.location = std::move(location);
  if (options.allHeaders != nullptr) *options.allHeaders = std::move(allHeaders);
  return body;
}

}  // namespace ombrix
