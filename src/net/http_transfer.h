// The curl plumbing under both HTTP clients (inet.h and winhttp.h). Not a
// public interface: the clients decide what goes on the wire, this layer only
// carries it out and collects what came back.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_failure.h"

namespace ombrix {
class TransferCancel;
}

namespace ombrix::http {

struct EasyDeleter {
  void operator()(CURL* handle) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A fresh easy handle; libcurl is loaded and set up on first use. Null when
// curl cannot allocate one or libcurl cannot be loaded; Perform treats a null
// handle as a request that failed to connect.
EasyHandle NewEasyHandle();

// One request as the client has decided it.
struct Request {
  std::string url;        // scheme://host:port/path as curl should reach it
  bool post = false;      // POST; otherwise GET
  bool sendBody = false;  // a body goes out with the request (a GET may carry one too)
  std::string_view body;
  // Header lines in the order they go out, as the caller wrote them. Lines
  // whose value is empty are still sent; lines without a name are not.
  std::vector<std::string> headers;
  std::string userAgent;  // empty: no agent line of our own
  std::string proxy;      // host:port of an HTTP proxy; empty: go direct, ignore the environment
  std::string user;       // credentials answered to a challenge, never sent ahead of one
  std::string password;
  bool credentialsForProxy = true;
  bool followRedirects = true;
  long maxRedirects = 10;
  bool useCookieStore = false;  // read and fill the process-wide store
  long connectTimeoutMs = 0;    // name resolution, TCP and TLS; 0: curl's default
  // Once connected, every span of this length must see at least one byte per
  // second move either way on average; 0: no such limit. An average, so that
  // a server trickling a byte now and then cannot hold the request for ever.
  long stallTimeoutMs = 0;
  long deadlineMs = 0;  // the whole request, connecting included; 0: none
  // The final response's body may not be longer: a longer one (announced or
  // arriving) ends the request as NetFailure::TooLarge, with no body kept.
  // 0: no limit. Header lines are held to kLargestHeaderBytes in any case.
  std::size_t maxBodyBytes = 0;
  // When set, Cancel() on it ends the request as a failed one at once. Such a
  // request's connection is never kept for a later one.
  TransferCancel* cancel = nullptr;
};

// The header lines of one response held at most, whatever the body's limit:
// a server sending header lines for ever is cut off as one whose answer is
// too large (below libcurl's own 300 KB, which it reports as a broken
// transfer).
inline constexpr std::size_t kLargestHeaderBytes = 256 * 1024;

struct Outcome {
  bool started = false;   // false: the request could not even be set up (bad address)
  bool complete = false;  // the whole response arrived (never without libcurl)
  NetFailure failure = NetFailure::BadAddress;  // None when complete
  std::string body;                             // what arrived of the final response's body
  // Lines of the final response's header block without their CRLF: the
  // status line, then every header line as received.
  std::vector<std::string> headerLines;
};

// Performs the request on `handle` (reset first, so a reused handle keeps
// only its open connections) and never throws.
Outcome Perform(CURL* handle, const Request& request);

// Forgets every cookie of the process-wide store.
void ClearSharedCookies();

// The cookie text carried by the Set-Cookie lines among `lines`: each pair up
// to its first ";" (or the end of the line), blank-trimmed, joined by "; ".
std::string CollectResponseCookies(const std::vector<std::string>& lines);

// True when `url` begins with "http://" or "https://", ASCII case ignored.
bool IsHttpAddress(std::string_view url);

// The address curl is given for `url`: scheme, UrlHost, UrlPort and UrlPath
// put back together, so that the request goes exactly where those helpers
// say. Empty when `url` is not http(s) or its host is not a plain name.
std::string TargetAddress(std::string_view url);

}  // namespace ombrix::http
