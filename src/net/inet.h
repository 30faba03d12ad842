// The browser-like HTTP client: one synchronous request per call, headers
// completed with fixed defaults, and a process-wide cookie store for requests
// that do not bring their own cookie text. Also the cookie and address
// helpers that both clients share.
//
// Cookie text: name=value pairs joined by "; ". Header text: lines joined by
// CRLF, no CRLF at the end. All texts are GBK; bodies are raw bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/net_failure.h"

namespace ombrix {

class TransferCancel;

// A request that cannot reach its server within this time gives up...
inline constexpr int kInetConnectTimeoutMs = 15'000;
// ...and so does one that moves less than a byte per second, either way,
// over this long...
inline constexpr int kInetStallTimeoutMs = 30'000;
// ...and one that has not finished after this long, however it trickles.
inline constexpr int kInetDeadlineMs = 60'000;

// The longest answer read when the caller names no limit of its own; every
// reader of an answer names the one it can use (README, "Limits").
inline constexpr std::size_t kLargestAnswerBytes = 128u * 1024 * 1024;

// The agent name sent when the caller's headers name none.
inline constexpr std::string_view kDefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; ZORVE; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

struct InetOptions {
  int method = 0;      // 1: POST; 0: GET without a body; anything else: GET with the body
  std::string body{};  // request body text
  // In/out. Null: the process-wide store sends and keeps the site's cookies.
  // Given (even empty): this text is sent instead, the store is left out of
  // the request, and afterwards the text is merged with what the response set.
  std::string* cookies = nullptr;
  // Out, when given: the pairs carried by the response's Set-Cookie lines.
  std::string* responseCookies = nullptr;
  std::string extraHeaders{};  // header text, completed before sending
  bool noRedirect = false;
  std::string bodyBytes{};  // when not empty, sent instead of `body`
  std::string proxy{};      // host:port of an HTTP proxy; empty: direct
  int connectTimeoutMs = kInetConnectTimeoutMs;
  int stallTimeoutMs = kInetStallTimeoutMs;
  int deadlineMs = kInetDeadlineMs;
  // Out, when given: the HTTP status of the final response; 0 when no whole
  // response arrived (no connection, a time-out, a transfer cut off, a bad
  // address), which tells a dead network from a server that answered.
  int* status = nullptr;
  // Out, when given: why no whole response arrived; NetFailure::None when one did.
  NetFailure* failure = nullptr;
  // Lets another thread end the request at once (see transfer_cancel.h); a
  // cancelled request fails like any other.
  TransferCancel* cancel = nullptr;
  // The longest body taken: a longer answer (announced or arriving) is not
  // read on, and fails as NetFailure::TooLarge with an empty body.
  std::size_t maxBodyBytes = kLargestAnswerBytes;
};

// Performs the request and returns the response body exactly as received
// (whatever arrived, when the transfer broke off). Empty, with `cookies` and
// `responseCookies` untouched, when `url` is not an http(s) address or names
// no usable host.
std::string InetFetch(std::string_view url, const InetOptions& options = {});

// Folds `incoming` into `stored`: incoming pairs first, then the stored pairs
// they do not rename, pairs set to "deleted" dropped, repeats removed. Both
// arguments lose their blanks; the result is also written to `stored`.
std::string MergeCookies(std::string& stored, std::string& incoming);

// Forgets every cookie the process-wide store holds (a sign-out).
void ClearCookieStore();

}  // namespace ombrix
