// The second HTTP client: sends the caller's header lines exactly as written
// (or a fixed default block when there are none), never completes them, and
// keeps no cookies of its own: the caller's cookie text is all it sends.
// Texts are GBK; bodies are raw bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/inet.h"

namespace ombrix {

struct WinHttpOptions;
class TransferCancel;

// A request object that can serve several requests one after another and
// keeps its open connection between them. Calls on one object are
// serialised; separate objects are independent.
class WinHttpObject {
 public:
  WinHttpObject();
  ~WinHttpObject();
  WinHttpObject(const WinHttpObject&) = delete;
  WinHttpObject& operator=(const WinHttpObject&) = delete;

 private:
  struct Impl;
  friend std::string WinHttpFetch(std::string_view url, const WinHttpOptions& options);
  std::unique_ptr<Impl> impl_;
};

struct WinHttpOptions {
  int method = 0;      // 1: POST; anything else: GET
  std::string body{};  // sent (as UTF-8) when `bodyBytes` is empty
  // In/out: sent in a Cookie line when not empty; afterwards always replaced
  // by its merge with the response's cookies.
  std::string* cookies = nullptr;
  std::string* responseCookies = nullptr;  // out: pairs of the Set-Cookie lines
  // In/out header text. Empty (or null): the default block goes out and, when
  // given, the caller's text receives it.
  std::string* extraHeaders = nullptr;
  // Out: the Location header's value; without one, the whole header text.
  std::string* location = nullptr;
  bool noRedirect = false;
  std::string bodyBytes{};            // when not empty, sent instead of `body`
  std::string proxy{};                // host:port of an HTTP proxy; empty: direct
  std::string* allHeaders = nullptr;  // out: header lines of the response, each ending in CRLF
  // -1: the object's own limits; below 1: 15 seconds; else seconds. Applies
  // to resolving, connecting, sending and receiving alike (WinHttpTimeoutsFor).
  int timeoutSeconds = 0;
  std::string proxyUser{};       // credentials are used when proxy and user are both set,
  std::string proxyPassword{};   // and only in answer to a challenge
  int proxyCredentialFlags = 1;  // 1: for the proxy; 0: for the server
  WinHttpObject* reuseObject = nullptr;
  // Lets another thread end the request at once (see transfer_cancel.h); a
  // cancelled request fails like any other.
  TransferCancel* cancel = nullptr;
  // The longest body taken (see InetOptions): a longer answer fails, with
  // `*tooLarge` (when given) set.
  std::size_t maxBodyBytes = kLargestAnswerBytes;
  bool* tooLarge = nullptr;
};

// Performs the request and returns the response body exactly as received.
// Any failure (bad address, unreachable host, time-out, broken transfer)
// gives an empty body, empty `allHeaders`, `responseCookies` and `location`.
std::string WinHttpFetch(std::string_view url, const WinHttpOptions& options = {});

// The default header block for `url`: Referer, Accept, Accept-Language,
// User-Agent and Content-Type lines joined by CRLF.
std::string WinHttpDefaultHeaders(std::string_view url);

// How `timeoutSeconds` becomes curl's limits, in milliseconds: the connect
// limit covers resolving and connecting, the stall limit sending and
// receiving, and the whole request ends at the four phases' limits added up.
struct WinHttpTimeouts {
  long connectMs;
  long stallMs;
  long deadlineMs;
};
WinHttpTimeouts WinHttpTimeoutsFor(int timeoutSeconds);

}  // namespace ombrix
