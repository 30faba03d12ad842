#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ombrix::testkit {
namespace {

// Only A to Z are folded, so SameName is an ASCII case-insensitive compare and other bytes must
// match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Used for header names and for the Expect value; a length difference rules out a match before any
// byte is compared.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, not CR or LF; all-blank text gives an empty string. For " a b\t",
// first is 1 and last is 3, giving "a b".
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Any code not listed, such as 418, still gets a status line with the phrase "Status", so a reply
// may use any number.
const char* Reason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Matches "Name: value" lines of a reply case-insensitively; a line without a colon never matches.
// Answer uses it to decide whether to add its own Content-Length.
bool HasHeaderLine(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && SameName(Trim(line.substr(0, colon)), name)) return true;
  }
  return false;
}

// A certificate for 127.0.0.1 signed by its own key: right name, no trusted issuer.
SSL_CTX* MakeSelfSignedContext(std::string& pem) {
  // Both key and certificate are freed at the end on every path; a null from either skips straight
  // there and returns a null context.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* context = nullptr;
  if (key != nullptr && cert != nullptr) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The value 2 means X.509 version 3, which the subjectAltName extension below needs.
    X509_set_version(cert, 2);
    // Valid from an hour ago to a day ahead, so a small clock difference does not make it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer set to its own subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    // The IP entry in subjectAltName is what clients check when the host is an IP address, not the
    // CN.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    if (san != nullptr) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    // If signing fails the context stays null and the constructor throws.
    if (X509_sign(cert, key, EVP_sha256()) > 0) {
      context = SSL_CTX_new(TLS_server_method());
      if (context != nullptr && (SSL_CTX_use_certificate(context, cert) != 1 ||
                                 SSL_CTX_use_PrivateKey(context, key) != 1)) {
        SSL_CTX_free(context);
        context = nullptr;
      }
      // The PEM text comes back through pem; if writing it fails, pem is left as it was even
      // though the context may be usable.
      BIO* out = BIO_new(BIO_s_mem());
      if (out != nullptr && PEM_write_bio_X509(out, cert) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        pem.assign(data, static_cast<std::size_t>(length));
      }
      BIO_free(out);
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

}  // namespace

// ---- ReceivedRequest ---------------------------------------------------------

std::string ReceivedRequest::Head() const { return raw.substr(0, raw.size() - body.size()); }

// Returns the first matching header's value; an absent header and an empty value both give an
// empty string.
std::string ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

bool ReceivedRequest::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

// Repeated headers are each counted, so a test can see duplicates that Header hides.
int ReceivedRequest::HeaderCount(std::string_view name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [name](const auto& h) { return SameName(h.first, name); }));
}

// Names in the order received, duplicates kept, spelling as sent.
std::vector<std::string> ReceivedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// ---- Reply -------------------------------------------------------------------

Reply Reply::Status(int code, std::string body, std::vector<std::string> headerLines) {
  // The body is held through a shared pointer to const, so copies of the Reply, such as those
  // NextReply returns from the script, share one body.
  Reply reply;
  reply.code_ = code;
  reply.body_ = std::make_shared<const std::string>(std::move(body));
  reply.headerLines_ = std::move(headerLines);
  return reply;
}

Reply Reply::Status(int code, std::shared_ptr<const std::string> body,
                    std::vector<std::string> headerLines) {
  Reply reply;
  reply.code_ = code;
  // A null body leaves body_ as a default Reply has it.
  if (body != nullptr) reply.body_ = std::move(body);
  reply.headerLines_ = std::move(headerLines);
  return reply;
}

// The bytes go out exactly as given, with no status line or added headers, and the connection
// closes afterwards unless Then changes it.
Reply Reply::Raw(std::string bytes) {
  Reply reply;
  reply.raw_ = true;
  reply.body_ = std::make_shared<const std::string>(std::move(bytes));
  reply.ending_ = Ending::Close;
  return reply;
}

// The body is produced by fill while sending, a piece at a time, so size may exceed what fits in
// memory; Content-Length is taken from size.
Reply Reply::Generated(int code, std::uint64_t size, Filler fill,
                       std::vector<std::string> headerLines) {
  Reply reply;
  reply.code_ = code;
  reply.generatedSize_ = size;
  reply.fill_ = std::move(fill);
  reply.headerLines_ = std::move(headerLines);
  return reply;
}

// Nothing is sent; the Hang ending then keeps reading until the client closes or the server stops.
Reply Reply::Silence() {
  Reply reply;
  reply.silent_ = true;
  reply.ending_ = Ending::Hang;
  return reply;
}

// Zero is raised to 1: a piece size of 0 would make Answer's body loop send nothing and never
// advance its offset.
Reply& Reply::Chunked(std::size_t pieceBytes) {
  chunkBytes_ = std::max<std::size_t>(pieceBytes, 1);
  return *this;
}

Reply& Reply::After(std::chrono::milliseconds delay) {
  delay_ = delay;
  return *this;
}

Reply& Reply::Trickle(std::size_t pieceBytes, std::chrono::milliseconds pause,
                      std::uint64_t atOnce) {
  // The first atOnce bytes of the answer go at full speed, then pieces of pieceBytes each followed
  // by pause.
  tricklePiece_ = std::max<std::size_t>(pieceBytes, 1);
  tricklePause_ = pause;
  trickleFrom_ = atOnce;
  return *this;
}

// The count includes the status line and headers, since the Emitter counts every byte of the
// answer.
Reply& Reply::CutAfter(std::uint64_t bytes, Ending then) {
  cutAfter_ = bytes;
  ending_ = then;
  return *this;
}

Reply& Reply::Then(Ending ending) {
  ending_ = ending;
  return *this;
}

// ---- connections -----------------------------------------------------------

struct LoopbackServer::Connection {
  // fd becomes -1 once Finish closes it; bytes gathers everything read on the connection, appended
  // by Channel::Read under the server's mutex.
  int fd = -1;
  std::string bytes;
  std::thread thread;
};

// Reads and writes of one connection, plain or TLS, that give up as soon as
// the server stops.
class LoopbackServer::Channel {
 public:
  // index picks this connection's record in connections_, where received bytes are stored.
  Channel(LoopbackServer& server, int index, int fd, int stopFd)
      : server_(server), index_(index), fd_(fd), stopFd_(stopFd) {}
  ~Channel() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // A blocking handshake; any failure, including a client that rejects the certificate, returns
  // false.
  bool StartTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    return SSL_accept(ssl_) == 1;
  }

  // Bytes read (recorded as received), 0 at the end of the stream, -1 on
  // error or stop.
  long Read(char* buffer, std::size_t size) {
    // Polls only when OpenSSL holds no decrypted bytes; otherwise data already buffered would wait
    // for socket input that may never come.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return -1;
      }
      // The stop pipe is never drained, so once Stop writes its byte every Read and Sleep returns
      // at once.
      if (fds[1].revents != 0) return -1;
    }
    long n = 0;
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, buffer, static_cast<int>(size));
      // A clean TLS close reads as end of stream (0); every other failure is -1.
      if (n <= 0) n = SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    } else {
      do {
        n = ::recv(fd_, buffer, size, 0);
      } while (n < 0 && errno == EINTR);
    }
    if (n > 0) {
      std::lock_guard<std::mutex> lock(server_.mutex_);
      // Recorded before any parsing, so ConnectionBytes also shows bytes of requests that never
      // completed.
      server_.connections_[index_]->bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return n;
  }

  bool Write(const char* data, std::size_t size) {
    while (size > 0) {
      long n = 0;
      if (ssl_ != nullptr) {
        // SSL_write takes an int length, so each call is capped at 1 MiB and the loop sends the
        // rest.
        n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE;
        // interrupted sends are retried.
        n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      // Zero or an error means the client is gone; the caller stops sending.
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // False when the server stops during the wait.
  bool Sleep(std::chrono::milliseconds duration) {
    // Waits on the stop pipe only: poll returns 0 when the whole duration passed, and anything
    // else means a stop or an error.
    pollfd fd = {stopFd_, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(duration.count())) == 0;
  }

  int fd() const { return fd_; }

 private:
  LoopbackServer& server_;
  int index_;
  int fd_;
  int stopFd_;
  SSL* ssl_ = nullptr;
};

// Sends the bytes of one answer, honouring the cut and the trickle.
class Emitter {
 public:
  // A piece of 0 means no trickling; trickleFrom and pause are then unused.
  Emitter(std::uint64_t cutAfter, std::size_t piece, std::chrono::milliseconds pause,
          std::uint64_t trickleFrom, std::function<bool(const char*, std::size_t)> write,
          std::function<bool(std::chrono::milliseconds)> sleep)
      : cutAfter_(cutAfter),
        piece_(piece),
        pause_(pause),
        trickleFrom_(trickleFrom),
        write_(std::move(write)),
        sleep_(std::move(sleep)) {}

  // False once the cut is reached or the client is gone.
  bool Emit(const char* data, std::size_t size) {
    while (size > 0) {
      // sent_ counts every byte across all Emit calls of one answer, so the cut applies to head
      // and body together.
      if (sent_ >= cutAfter_) return false;
      // With a cut at 100, 90 already sent and 50 offered, only 10 bytes are written and the call
      // returns false.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, cutAfter_ - sent_));
      // With piece 10 and trickleFrom 1000, offering 5000 from the start writes 1000 bytes at
      // once, then 10-byte writes each followed by the pause.
      const bool trickling = piece_ > 0 && sent_ >= trickleFrom_;
      if (trickling) {
        n = std::min(n, piece_);
      } else if (piece_ > 0) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, trickleFrom_ - sent_));
      }
      if (!write_(data, n)) return false;
      sent_ += n;
      data += n;
      size -= n;
      if (trickling && !sleep_(pause_)) return false;
    }
    // False exactly when the cut has been reached, even if this call's bytes all went out, so the
    // caller stops at the cut.
    return sent_ < cutAfter_;
  }
  bool Emit(std::string_view bytes) { return Emit(bytes.data(), bytes.size()); }

 private:
  std::uint64_t cutAfter_;
  std::size_t piece_;
  std::chrono::milliseconds pause_;
  std::uint64_t trickleFrom_;
  std::function<bool(const char*, std::size_t)> write_;
  std::function<bool(std::chrono::milliseconds)> sleep_;
  std::uint64_t sent_ = 0;
};

// ---- server ----------------------------------------------------------------

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : options_(options) {
  // Ignoring SIGPIPE affects the whole test process, not only this server.
  if (options_.tls) {
    ::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes with write(), not send(MSG_NOSIGNAL)
    tlsContext_ = MakeSelfSignedContext(certificatePem_);
    if (tlsContext_ == nullptr) throw std::runtime_error("loopback server: no TLS context");
  }
  // Bound to port 0 so the kernel picks a free port, read back with getsockname below.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("loopback server: no socket");
  }
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets several servers run at once without clashes.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started only after the socket and stop pipe are ready, since AcceptLoop polls both.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// Stop runs first so no thread still uses the descriptors when they are closed.
LoopbackServer::~LoopbackServer() {
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (tlsContext_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

// Only the first call does anything; stopped_ makes later calls, including the destructor's,
// return at once.
void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  const char wake = 'x';
  // The single byte is never read, so the pipe stays readable and wakes the accept loop and every
  // Channel, now and later.
  [[maybe_unused]] auto ignored = ::write(stopPipe_[1], &wake, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& connection : connections_) {
      // shutdown rather than close wakes reads and writes blocked on the socket while Finish still
      // owns closing the descriptor.
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
  // No new connection can appear once the accept thread is gone.
  for (auto& connection : connections_) {
    // Each Serve thread returns through Finish, which closes its socket before the join completes.
    if (connection->thread.joinable()) connection->thread.join();
  }
  changed_.notify_all();
}

// Replies join the end of the script and are used in order by NextReply across all connections.
void LoopbackServer::Script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Reply& reply : replies) script_.push_back(std::move(reply));
}

void LoopbackServer::Script(Reply reply) { Script(std::vector<Reply>{std::move(reply)}); }

// The handler is consulted only once every scripted reply has been used.
void LoopbackServer::OnRequest(std::function<Reply(const ReceivedRequest&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::string LoopbackServer::Origin() const {
  return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string LoopbackServer::Url(std::string_view path) const {
  return Origin() + std::string(path);
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// An index past the end gives an empty ReceivedRequest instead of throwing.
ReceivedRequest LoopbackServer::Request(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < requests_.size() ? requests_[index] : ReceivedRequest{};
}

std::size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

int LoopbackServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::string LoopbackServer::ConnectionBytes(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(connections_.size())) return {};
  return connections_[index]->bytes;
}

int LoopbackServer::TlsFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tlsFailures_;
}

// False on timeout; changed_ is signalled on every recorded request, new connection, TLS failure
// and on Stop.
bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return static_cast<int>(connections_.size()) >= count; });
}

bool LoopbackServer::WaitForTlsFailures(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return tlsFailures_ >= count; });
}

// Interrupted polls are retried; any other poll failure ends the loop and no further connections
// are accepted.
void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before accepting, so a pending connection is not taken after Stop.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The index is the position in connections_, which only grows and holds pointers, so each
    // record stays put for its Serve thread.
    const int index = static_cast<int>(connections_.size());
    connections_.push_back(std::move(connection));
    // The thread is stored while mutex_ is held; Serve takes the same mutex to read fd, so it sees
    // a complete record.
    connections_.back()->thread = std::thread([this, index] { Serve(index); });
    changed_.notify_all();
  }
}

// Scripted replies are copied out in order; the handler is called outside the mutex, so it may use
// the server's accessors. With neither, the answer is a 404.
Reply LoopbackServer::NextReply(const ReceivedRequest& request) {
  std::function<Reply(const ReceivedRequest&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nextScripted_ < script_.size()) return script_[nextScripted_++];
    handler = handler_;
  }
  if (handler) return handler(request);
  return Reply::Status(404, "no scripted reply");
}

// fd is read under the mutex because the accept thread may still be filling in the record.
void LoopbackServer::Serve(int index) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = connections_[index]->fd;
  }
  Channel channel(*this, index, fd, stopPipe_[0]);
  // A failed handshake is counted and the connection closed without recording any request.
  if (tlsContext_ != nullptr && !channel.StartTls(static_cast<SSL_CTX*>(tlsContext_))) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++tlsFailures_;
    }
    changed_.notify_all();
    Finish(index, Reply::Ending::Close, channel);
    return;
  }

  // pending keeps bytes beyond the current request, so a pipelined next request is parsed on the
  // next turn.
  std::string pending;
  char buffer[64 * 1024];
  Reply::Ending ending = Reply::Ending::Close;
  for (;;) {
    std::size_t headEnd;
    bool open = true;
    // Reads until a blank line ends the head; end of stream or stop abandons a partial head
    // without recording it.
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      const long n = channel.Read(buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (!open) break;

    ReceivedRequest request;
    request.connection = index;
    // The head keeps its final blank line, so body bytes start at head.size() in pending.
    const std::string head = pending.substr(0, headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // Split at the first and last space, so "GET /a b HTTP/1.1" gives target "/a b"; with fewer
    // than two spaces target and version stay empty.
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    request.method = requestLine.substr(0, firstSpace);
    if (firstSpace != std::string::npos && lastSpace > firstSpace) {
      request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
      request.version = requestLine.substr(lastSpace + 1);
    }
    // Each line between the request line and the blank line becomes a header; a line without a
    // colon is kept with an empty value.
    for (std::size_t at = lineEnd + 2; at < headEnd;) {
      std::size_t next = head.find("\r\n", at);
      const std::string line = head.substr(at, next - at);
      const auto colon = line.find(':');
      if (colon == std::string::npos) {
        request.headers.emplace_back(line, "");
      } else {
        request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
      }
      at = next + 2;
    }

    std::size_t bodyLength = 0;
    const std::string declared = request.Header("Content-Length");
    // A non-numeric Content-Length parses as 0; chunked request bodies are not decoded, so their
    // bytes stay in pending.
    if (!declared.empty()) bodyLength = std::strtoull(declared.c_str(), nullptr, 10);
    // 100 Continue goes out only while the declared body has not fully arrived yet.
    if (SameName(request.Header("Expect"), "100-continue") &&
        pending.size() < head.size() + bodyLength) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      channel.Write(kContinue.data(), kContinue.size());
    }
    while (open && pending.size() < head.size() + bodyLength) {
      const long n = channel.Read(buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    // With a 100-byte head, Content-Length 50 and 180 bytes pending, raw takes 150 and 30 stay for
    // the next request; a stream that ended early gives a short body.
    const std::size_t total = std::min(pending.size(), head.size() + bodyLength);
    request.raw = pending.substr(0, total);
    request.body = request.raw.substr(head.size());
    pending.erase(0, total);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    // A request cut short by the client is recorded but never answered.
    if (!open) break;

    ending = Answer(channel, NextReply(request));
    // Only KeepAlive reads another request on the same connection; every other ending goes to
    // Finish.
    if (ending != Reply::Ending::KeepAlive) break;
  }
  Finish(index, ending, channel);
}

// An interrupted delay, meaning the server stopped, ends with Close instead of sending the reply.
Reply::Ending LoopbackServer::Answer(Channel& channel, const Reply& reply) {
  if (reply.delay_.count() > 0 && !channel.Sleep(reply.delay_)) return Reply::Ending::Close;
  // A silent reply sends nothing and hands Hang to Finish.
  if (reply.silent_) return Reply::Ending::Hang;

  Emitter emitter(
      reply.cutAfter_, reply.tricklePiece_, reply.tricklePause_, reply.trickleFrom_,
      [&channel](const char* data, std::size_t size) { return channel.Write(data, size); },
      [&channel](std::chrono::milliseconds pause) { return channel.Sleep(pause); });
  const std::string& body = *reply.body_;
  if (reply.raw_) {
    emitter.Emit(body);
    return reply.ending_;
  }

  const bool generated = static_cast<bool>(reply.fill_);
  const std::uint64_t bodySize = generated ? reply.generatedSize_ : body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.code_) + " " + Reason(reply.code_) + "\r\n";
  for (const std::string& line : reply.headerLines_) head += line + "\r\n";
  // Chunked always adds its own Transfer-Encoding; otherwise Content-Length is added only when the
  // caller gave neither header line.
  if (reply.chunkBytes_ > 0) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!HasHeaderLine(reply.headerLines_, "Content-Length") &&
             !HasHeaderLine(reply.headerLines_, "Transfer-Encoding")) {
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
  }
  head += "\r\n";
  // Once the head fails or hits the cut, nothing more is sent, but the reply's own ending still
  // applies.
  if (!emitter.Emit(head)) return reply.ending_;

  // The body comes from the reply's text or from its filler, a piece at a time.
  std::vector<char> piece;
  // A 600 KiB generated body without chunking goes out as 256, 256 and 88 KiB pieces; a text body
  // goes out in one piece.
  const std::size_t pieceSize =
      reply.chunkBytes_ > 0 ? reply.chunkBytes_ : (generated ? 256 * 1024 : SIZE_MAX);
  for (std::uint64_t offset = 0; offset < bodySize;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, bodySize - offset));
    const char* data = nullptr;
    if (generated) {
      piece.resize(n);
      reply.fill_(offset, piece.data(), n);
      data = piece.data();
    } else {
      data = body.data() + offset;
    }
    if (reply.chunkBytes_ > 0) {
      char size[32];
      // The chunk size line is hexadecimal, for example 4096 bytes gives "1000\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      if (!emitter.Emit(size) || !emitter.Emit(data, n) || !emitter.Emit("\r\n")) {
        return reply.ending_;
      }
    } else if (!emitter.Emit(data, n)) {
      return reply.ending_;
    }
    offset += n;
  }
  // The terminating chunk also passes through the Emitter, so a cut can drop it.
  if (reply.chunkBytes_ > 0) emitter.Emit("0\r\n\r\n");
  return reply.ending_;
}

void LoopbackServer::Finish(int index, Reply::Ending ending, Channel& channel) {
  char buffer[4096];
  switch (ending) {
    case Reply::Ending::Hang:
      // Keeps reading until the client closes or the server stops, answering nothing.
      while (channel.Read(buffer, sizeof buffer) > 0) {
      }
      break;
    case Reply::Ending::Reset: {
      // The 250 ms pause (or less if stopped) lets sent bytes leave; a zero linger then makes the
      // close below send a reset.
      channel.Sleep(std::chrono::milliseconds(250));
      const linger abortive = {1, 0};
      ::setsockopt(channel.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      break;
    }
    case Reply::Ending::Close:
    case Reply::Ending::KeepAlive:
      // Half-close and let the client finish, so that unread request bytes do
      // not turn the close into a reset.
      ::shutdown(channel.fd(), SHUT_WR);
      // At most 40 more reads, so a client that keeps sending cannot hold the thread forever.
      for (int i = 0; i < 40 && channel.Read(buffer, sizeof buffer) > 0; ++i) {
      }
      break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(connections_[index]->fd);
  connections_[index]->fd = -1;
}

}  // namespace ombrix::testkit
