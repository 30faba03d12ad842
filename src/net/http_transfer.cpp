#include "net/http_transfer.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>

#include "net/curl_library.h"
#include "net/transfer_cancel.h"
#include "net/url.h"
#include "text/text.h"

namespace ombrix::http {
namespace {

using Clock = std::chrono::steady_clock;

// The browser-like cookie jar that requests without a caller's cookie text
// read and fill. Callers run on different threads, hence the locks.
class CookieStore {
 public:
  CookieStore() : curl_(Curl()) {
    if (curl_ == nullptr) return;
    share_ = curl_->curl_share_init();
    if (share_ == nullptr) return;
    curl_->curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::Lock);
    curl_->curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::Unlock);
    curl_->curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_->curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~CookieStore() {
    if (share_ != nullptr) curl_->curl_share_cleanup(share_);
  }
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  CURLSH* share() const { return share_; }

  static CookieStore& Instance() {
    static CookieStore store;
    return store;
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieStore*>(self)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    const auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  const CurlFunctions* curl_ = nullptr;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Lists only exist once libcurl is loaded.
struct SlistDeleter {
  void operator()(curl_slist* list) const { Curl()->curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(const CurlFunctions& curl, Slist& list, const std::string& entry) {
  curl_slist* grown = curl.curl_slist_append(list.get(), entry.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool IsCurlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// curl silently drops a "Name:" entry with nothing after the colon (that form
// means "do not send"); "Name;" is how it is told to send the header empty.
// An entry without a name is something no server could read: left out.
std::string CurlHeaderEntry(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0) return {};
  if (colon == std::string_view::npos) return std::string(line);
  for (size_t i = colon + 1; i < line.size(); ++i) {
    if (!IsCurlSpace(line[i])) return std::string(line);
  }
  return std::string(line.substr(0, colon)) + ";";
}

// Above this a Content-Length is not trusted enough to reserve memory for.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

// Filling a fresh buffer of tens of megabytes costs one page fault per 4 KiB,
// which takes longer than receiving the bytes; huge pages cut that by 512.
// Only a hint: the kernel may ignore it.
void AdviseHugePages(const char* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  const auto at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Whether a transfer moves at least one byte per second on average over
// every span of the stall limit. Totals are sampled as they change; the
// sample standing at the start of the span tells how much has moved since.
class StallWatch {
 public:
  explicit StallWatch(long limitMs) : limit_(limitMs) {}

  // The connection is up: the span starts counting from here.
  void Start(curl_off_t total, Clock::time_point now) {
    samples_.clear();
    samples_.push_back({now, total});
  }

  // True once the last full span moved fewer bytes than it has seconds.
  bool Stalled(curl_off_t total, Clock::time_point now) {
    if (limit_ <= 0 || samples_.empty()) return false;
    if (total != samples_.back().total) {
      // A sample this close to the last one replaces it, which keeps a fast
      // transfer from piling them up; fewer samples only ever make a span
      // look busier than it was, never idler.
      if (samples_.size() >= 2 && now - samples_.back().at < kMinSpacing) {
        samples_.back() = {now, total};
      } else {
        samples_.push_back({now, total});
      }
    }
    const auto spanStart = now - std::chrono::milliseconds(limit_);
    while (samples_.size() >= 2 && samples_[1].at <= spanStart) samples_.pop_front();
    if (samples_.front().at > spanStart) return false;  // not a whole span yet
    const curl_off_t needed = std::max<curl_off_t>(1, limit_ / 1000);
    return total - samples_.front().total < needed;
  }

 private:
  struct Sample {
    Clock::time_point at;
    curl_off_t total;
  };
  static constexpr auto kMinSpacing = std::chrono::milliseconds(50);
  long limit_;
  std::deque<Sample> samples_;
};

struct TransferState {
  const CurlFunctions* curl = nullptr;
  CURL* handle = nullptr;
  Outcome* outcome = nullptr;
  bool reserved = false;
  bool connected = false;
  bool stalled = false;             // the stall watch ended the transfer
  bool tooLarge = false;            // the answer went past its limit
  std::size_t maxBody = 0;          // 0: no limit
  std::size_t headerLineBytes = 0;  // of the response in hand
  const TransferCancel* cancel = nullptr;
  StallWatch stall{0};
  // Header bytes count as movement too: curl's own counters hold only bodies,
  // and start again from 0 for each response of a redirect.
  curl_off_t headerBytes = 0;
  curl_off_t earlier = 0;  // what the counters held before they started again
  curl_off_t down = 0;
  curl_off_t up = 0;
  void Count(curl_off_t nowDown, curl_off_t nowUp) {
    if (nowDown < down) earlier += down;
    if (nowUp < up) earlier += up;
    down = nowDown;
    up = nowUp;
  }
  curl_off_t Moved() const { return headerBytes + earlier + down + up; }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  state->headerBytes += static_cast<curl_off_t>(length);
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    // Redirects, proxy tunnels and interim answers each bring a status line:
    // only the last response counts.
    if (line.substr(0, 5) == "HTTP/") {
      state->outcome->headerLines.clear();
      state->outcome->body.clear();
      state->reserved = false;
      state->headerLineBytes = 0;
    }
    state->headerLineBytes += length;
    if (state->headerLineBytes > kLargestHeaderBytes) {
      state->tooLarge = true;
      return 0;
    }
    if (!line.empty()) state->outcome->headerLines.emplace_back(line);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  std::string& body = state->outcome->body;
  // Past what its reader takes, the answer is not read on: as soon as it is
  // announced so, or once it arrives so.
  if (state->maxBody > 0 && length > state->maxBody - std::min(state->maxBody, body.size())) {
    state->tooLarge = true;
    return 0;
  }
  try {
    if (!state->reserved) {
      state->reserved = true;
      curl_off_t expected = -1;
      const bool announced =
          state->curl->curl_easy_getinfo(state->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                         &expected) == CURLE_OK;
      if (announced && state->maxBody > 0 && expected > 0 &&
          static_cast<std::uint64_t>(expected) > state->maxBody) {
        state->tooLarge = true;
        return 0;
      }
      if (announced && expected > 0 && expected <= kMaxReserve) {
        body.reserve(static_cast<size_t>(expected));
        AdviseHugePages(body.data(), body.capacity());
      }
    }
    body.append(data, length);
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer; what arrived so far stays
  }
  return length;
}

int OnConnected(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  // A redirect connects again: each connection gets its span anew.
  state->connected = true;
  state->stall.Start(state->Moved(), Clock::now());
  return CURL_PREREQFUNC_OK;
}

// The connect phase has its own limit; the stall limit starts once connected.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* state = static_cast<TransferState*>(user);
  // Also covers the time before there is a socket to shut down (resolving).
  if (state->cancel != nullptr && state->cancel->Cancelled()) return 1;
  state->Count(down, up);
  if (!state->connected) return 0;
  state->stalled = state->stall.Stalled(state->Moved(), Clock::now());
  return state->stalled ? 1 : 0;
}

// Why curl gave up, in the terms the user is told.
NetFailure FailureOf(CURLcode code, const TransferState& state) {
  if (state.cancel != nullptr && state.cancel->Cancelled()) return NetFailure::Cancelled;
  if (state.tooLarge) return NetFailure::TooLarge;
  // A server that never said a word is one that did not answer in time; one
  // that began and then fell silent stopped sending.
  if (state.stalled) return state.headerBytes == 0 ? NetFailure::TimedOut : NetFailure::Stalled;
  switch (code) {
    case CURLE_OK:
      return NetFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetFailure::UnknownHost;
    case CURLE_COULDNT_CONNECT:
      return NetFailure::NoConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return NetFailure::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
      return NetFailure::SecureConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return NetFailure::TimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return NetFailure::Cut;
    default:
      return NetFailure::Other;
  }
}

// The sockets of a request that may be cancelled are made here, so that the
// cancel object knows them before curl uses them and after curl is done.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (!static_cast<TransferCancel*>(user)->Adopt(fd)) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  static_cast<TransferCancel*>(user)->Release(fd);
  return ::close(fd);
}

// Only a plain host name or IPv4 address goes to curl: anything else (user
// information, a stray "@" or "?") would let curl read a different address
// out of the text than the one the request was built for.
bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ParsesAsUrl(const CurlFunctions& curl, const std::string& url) {
  CURLU* parsed = curl.curl_url();
  if (parsed == nullptr) return false;
  const bool ok = curl.curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl.curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

// A handle only exists once libcurl is loaded.
void EasyDeleter::operator()(CURL* handle) const { Curl()->curl_easy_cleanup(handle); }

EasyHandle NewEasyHandle() {
  const CurlFunctions* curl = Curl();
  if (curl == nullptr) return {};
  return EasyHandle(curl->curl_easy_init());
}

bool IsHttpAddress(std::string_view url) {
  auto startsWith = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

std::string TargetAddress(std::string_view url) {
  if (!IsHttpAddress(url)) return {};
  const std::string host = UrlHost(url);
  // User information ("user:pw@host") would make the host part of it.
  if (!IsPlainHost(host) || UrlHost(url, true).find('@') != std::string::npos) return {};
  const bool secure = url[4] == 's' || url[4] == 'S';
  std::string target = (secure ? "https://" : "http://") + host;
  // A port that is not a number means the scheme's own port.
  if (const int port = UrlPort(url); port != 0) target += ":" + std::to_string(port);
  // A space cannot stand in a request line; written as %20 the address still
  // names the same resource, where curl would refuse it outright.
  for (char c : UrlPath(url)) {
    if (c == ' ') {
      target += "%20";
    } else {
      target += c;
    }
  }
  return target;
}

Outcome Perform(CURL* handle, const Request& request) {
  Outcome outcome;
  if (!IsHttpAddress(request.url)) return outcome;
  // Without libcurl (or a handle) the address cannot be checked further; the
  // request then fails as one whose server cannot be reached, which callers
  // already handle, rather than as a bad address.
  const CurlFunctions* api = Curl();
  if (api == nullptr || handle == nullptr) {
    outcome.started = true;
    outcome.failure = NetFailure::NoConnection;
    return outcome;
  }
  const CurlFunctions& curl = *api;
  if (!ParsesAsUrl(curl, request.url)) return outcome;
  curl.curl_easy_reset(handle);

  Slist headers;
  Slist proxyHeaders;
  try {
    for (const std::string& line : request.headers) {
      std::string entry = CurlHeaderEntry(line);
      if (!entry.empty() && !Append(curl, headers, entry)) return outcome;
    }
    // curl would otherwise add lines of its own that the request does not ask
    // for; these entries only suppress them (an entry the caller wrote above
    // still goes out).
    for (const char* own : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"}) {
      if (!Append(curl, headers, own)) return outcome;
    }
    if (!Append(curl, proxyHeaders, "Proxy-Connection:")) return outcome;
  } catch (const std::bad_alloc&) {
    return outcome;
  }

  const bool secure = request.url.size() >= 5 && (request.url[4] == 's' || request.url[4] == 'S');
  curl.curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl.curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https request never follows a redirect down to plain http; the other way is fine.
  curl.curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl.curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);

  // An empty proxy text keeps curl from picking one up from the environment.
  curl.curl_easy_setopt(handle, CURLOPT_PROXY, request.proxy.c_str());
  curl.curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // The request's own lines (cookies included) are for the server, not for
  // the proxy that tunnels it.
  curl.curl_easy_setopt(handle, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl.curl_easy_setopt(handle, CURLOPT_PROXYHEADER, proxyHeaders.get());
  if (!request.user.empty()) {
    if (request.credentialsForProxy) {
      curl.curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, request.user.c_str());
      curl.curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, request.password.c_str());
      curl.curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else {
      curl.curl_easy_setopt(handle, CURLOPT_USERNAME, request.user.c_str());
      curl.curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
      curl.curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
  }

  curl.curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl.curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.maxRedirects);
  if (!request.userAgent.empty()) {
    curl.curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
  }
  curl.curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  static const char kNoBody[] = "";
  const char* bodyData = request.body.empty() ? kNoBody : request.body.data();
  if (request.post) {
    curl.curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl.curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size()));
    curl.curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bodyData);
  } else if (request.sendBody) {
    curl.curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size()));
    curl.curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bodyData);
    curl.curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl.curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }

  CURLSH* share = request.useCookieStore ? CookieStore::Instance().share() : nullptr;
  curl.curl_easy_setopt(handle, CURLOPT_SHARE, share);
  if (share != nullptr) curl.curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");

  if (request.cancel != nullptr) {
    curl.curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl.curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, request.cancel);
    curl.curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl.curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, request.cancel);
    // Closed before Perform returns, while the cancel object surely exists;
    // a kept connection would call back into it later.
    curl.curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  }

  if (request.connectTimeoutMs > 0) {
    curl.curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  }
  if (request.deadlineMs > 0) curl.curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request.deadlineMs);

  TransferState state;
  state.curl = &curl;
  state.handle = handle;
  state.outcome = &outcome;
  state.stall = StallWatch(request.stallTimeoutMs);
  state.cancel = request.cancel;
  state.maxBody = request.maxBodyBytes;
  curl.curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl.curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl.curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl.curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl.curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl.curl_easy_setopt(handle, CURLOPT_PREREQDATA, &state);
  curl.curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl.curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  curl.curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  outcome.started = true;
  const CURLcode code = curl.curl_easy_perform(handle);
  outcome.complete = code == CURLE_OK;
  outcome.failure = outcome.complete ? NetFailure::None : FailureOf(code, state);

  // Nothing of this call's stack may stay reachable from a handle that
  // outlives it (a reused one).
  curl.curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl.curl_easy_setopt(handle, CURLOPT_PROXYHEADER, nullptr);
  curl.curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);

  // Nothing of an answer too large is handed on, nor its memory kept.
  if (state.tooLarge) std::string().swap(outcome.body);
  // A Content-Length that promised more than came leaves spare room behind.
  if (outcome.body.capacity() > 2 * outcome.body.size() + 4096) outcome.body.shrink_to_fit();
  return outcome;
}

void ClearSharedCookies() {
  EasyHandle handle = NewEasyHandle();
  if (handle == nullptr) return;  // without libcurl there is no store to clear
  CURLSH* share = CookieStore::Instance().share();
  if (share == nullptr) return;
  const CurlFunctions& curl = *Curl();
  curl.curl_easy_setopt(handle.get(), CURLOPT_SHARE, share);
  curl.curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "ALL");
  curl.curl_easy_setopt(handle.get(), CURLOPT_SHARE, nullptr);
}

std::string CollectResponseCookies(const std::vector<std::string>& lines) {
  static constexpr std::string_view kMarker = "Set-Cookie:";
  std::string cookies;
  for (const std::string& line : lines) {
    if (FindText(line, "Set-Cookie") == -1) continue;
    const int at = FindText(line, kMarker);
    if (at == -1) continue;
    std::string_view rest = std::string_view(line).substr(at - 1 + kMarker.size());
    // A pair with nothing after it (no ";") is still a pair.
    const int semicolon = FindText(rest, ";");
    if (semicolon != -1) rest = rest.substr(0, semicolon - 1);
    std::string pair = TrimBlanks(rest);
    if (pair.empty()) continue;
    cookies += pair;
    cookies += "; ";
  }
  if (!cookies.empty()) cookies.resize(cookies.size() - 2);
  return cookies;
}

}  // namespace ombrix::http
