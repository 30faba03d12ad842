// A scripted HTTP server on 127.0.0.1 for tests of anything that talks to a
// web service. It records every byte each connection sent, parses requests
// (bodies by Content-Length) and answers each one as scripted:
//
//   LoopbackServer server;
//   server.Script({Reply::Status(200, "hello", {"Set-Cookie: a=1; path=/"})});
//   std::string body = InetFetch(server.Url("/path?q=1"));
//   EXPECT_EQ(server.Request(0).Head(), "GET /path?q=1 HTTP/1.1\r\n...");
//
// Replies can be raw bytes, huge generated bodies, chunked, slow, cut off
// (closed or reset) after a number of bytes, or no answer at all. Scripted
// replies are used first, in order; then the OnRequest callback; then 404.
// The destructor stops the server and joins every thread it started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::testkit {

// One request as it arrived.
struct ReceivedRequest {
  std::string raw;  // request line, header lines, blank line and body, byte for byte
  std::string method;
  std::string target;                                        // as written on the request line
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order; values trimmed
  std::string body;
  int connection = -1;  // 0-based number of the connection it came on

  // `raw` without the body: what a client put on the wire before its body.
  std::string Head() const;
  // First value of header `name` (ASCII case ignored); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // How many lines carry header `name` (ASCII case ignored).
  int HeaderCount(std::string_view name) const;
  std::vector<std::string> HeaderNames() const;
};

// How the server answers one request.
class Reply {
 public:
  enum class Ending {
    KeepAlive,  // wait for the next request on the same connection
    Close,      // orderly close (FIN) once everything is sent
    Reset,      // abortive close (RST)
    Hang,       // send nothing more, keep the connection open until the client leaves
  };
  // Writes `size` body bytes starting at body offset `offset` into `out`.
  using Filler = std::function<void(std::uint64_t offset, char* out, std::size_t size)>;

  // "HTTP/1.1 <code> <reason>", the given header lines in order, a
  // Content-Length (unless the lines already carry one or a
  // Transfer-Encoding), a blank line, the body. Keeps the connection.
  static Reply Status(int code, std::string body = {}, std::vector<std::string> headerLines = {});
  // The same with a body shared between replies, for big fixtures served often.
  static Reply Status(int code, std::shared_ptr<const std::string> body,
                      std::vector<std::string> headerLines = {});
  // Exactly these bytes, then an orderly close.
  static Reply Raw(std::string bytes);
  // A body of `size` bytes made piece by piece, for bodies too big to hold.
  static Reply Generated(int code, std::uint64_t size, Filler fill,
                         std::vector<std::string> headerLines = {});
  // Reads the request and never answers.
  static Reply Silence();

  // Send the body with Transfer-Encoding: chunked, `pieceBytes` per chunk.
  Reply& Chunked(std::size_t pieceBytes = 4096);
  // Wait this long before sending anything.
  Reply& After(std::chrono::milliseconds delay);
  // Send `pieceBytes` at a time with a pause after each piece; the first
  // `atOnce` bytes of the answer (its head, say) go out without pauses.
  Reply& Trickle(std::size_t pieceBytes, std::chrono::milliseconds pause, std::uint64_t atOnce = 0);
  // Send only the first `bytes` of the whole answer (head included), then end
  // as `then` says. A reset comes a moment after the last byte, so that the
  // client has read what was sent.
  Reply& CutAfter(std::uint64_t bytes, Ending then = Ending::Reset);
  Reply& Then(Ending ending);

 private:
  friend class LoopbackServer;
  Reply() = default;

  int code_ = 200;
  std::vector<std::string> headerLines_;
  std::shared_ptr<const std::string> body_ = std::make_shared<const std::string>();
  std::uint64_t generatedSize_ = 0;
  Filler fill_;
  bool raw_ = false;
  bool silent_ = false;
  std::size_t chunkBytes_ = 0;  // 0: not chunked
  std::chrono::milliseconds delay_{0};
  std::size_t tricklePiece_ = 0;
  std::chrono::milliseconds tricklePause_{0};
  std::uint64_t trickleFrom_ = 0;
  std::uint64_t cutAfter_ = UINT64_MAX;
  Ending ending_ = Ending::KeepAlive;
};

class LoopbackServer {
 public:
  struct Options {
    // Speak TLS with a freshly made self-signed certificate for 127.0.0.1,
    // which no client trusts unless handed CertificatePem().
    bool tls = false;
  };

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Appends replies for the next requests, used in order.
  void Script(std::vector<Reply> replies);
  void Script(Reply reply);
  // Answers every request the script does not cover.
  void OnRequest(std::function<Reply(const ReceivedRequest&)> handler);

  int Port() const { return port_; }
  std::string Origin() const;                          // "http://127.0.0.1:<port>"
  std::string Url(std::string_view path = "/") const;  // Origin() + path
  std::string CertificatePem() const { return certificatePem_; }

  std::vector<ReceivedRequest> Requests() const;
  ReceivedRequest Request(std::size_t index) const;  // empty request when there is none
  std::size_t RequestCount() const;
  int ConnectionCount() const;
  std::string ConnectionBytes(int index) const;  // every byte received on that connection
  int TlsFailures() const;                       // handshakes that did not complete

  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool WaitForConnections(int count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool WaitForTlsFailures(int count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Stops accepting, cuts every open connection and joins all threads.
  void Stop();

 private:
  struct Connection;
  class Channel;

  void AcceptLoop();
  void Serve(int index);
  Reply NextReply(const ReceivedRequest& request);
  Reply::Ending Answer(Channel& channel, const Reply& reply);
  void Finish(int index, Reply::Ending ending, Channel& channel);

  Options options_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::string certificatePem_;
  void* tlsContext_ = nullptr;  // SSL_CTX*

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<ReceivedRequest> requests_;
  std::vector<Reply> script_;
  std::size_t nextScripted_ = 0;
  std::function<Reply(const ReceivedRequest&)> handler_;
  int tlsFailures_ = 0;
  std::thread acceptThread_;
};

}  // namespace ombrix::testkit
