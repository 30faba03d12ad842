// One Ombrix per user. The first start holds a lock in a folder private to
// the user and listens on a local socket beside it; a later start finds the
// lock held, hands its request (command_line.h) over that socket and ends.
// The lock, not the socket, decides who runs: a crashed instance leaves its
// socket behind but takes its lock with it, so a stale socket never blocks a
// start, and two starts at the same moment cannot both win.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace ombrix {

// What the bytes a later start has sent so far ask of the running instance.
// Any local program of the user's may connect and send anything.
struct InstanceMessage {
  enum class Verdict {
    Incomplete,  // no whole line yet: wait for more
    Refused,     // not a request (a line too long, a garbled deadline): drop the connection
    Late,        // its start stopped waiting before now: drop it, it was told so already
    Request,     // `line` is the request to carry out
  };
  Verdict verdict = Verdict::Incomplete;
  std::string line;  // the request, blanks around it removed
};
// The longest line taken for a request, its line end not counted.
inline constexpr int kLongestInstanceLine = 4096;
// Reads the first line of `received` (only its first kLongestInstanceLine + 1
// bytes are looked at): "by <ms> <request>" names the moment of the steady
// clock at which its start gives up waiting; a plain "<request>" has none.
// `now` is that clock's time in milliseconds.
InstanceMessage ReadInstanceMessage(std::string_view received, std::int64_t now);

// $XDG_RUNTIME_DIR/ombrix when the runtime folder is the user's own (mode
// 0700), else the private folder under the temporary directory; created
// with mode 0700. Empty when no private folder could be had.
std::string InstanceFolder();

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(std::string folder = InstanceFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;  // stops listening, lets the lock go

  // True when no other instance runs: this one then takes requests. A start
  // that cannot even make its folder runs on its own (true).
  bool Claim();

  // Claim(), and when another instance runs, HandOver(): the status to end
  // this process with (an error said on stderr), or -1 when this process is
  // the one instance and goes on.
  int HandOverIfRunning(const std::string& line);

  // For a start that did not win Claim(): hands `line` to the running
  // instance and waits for its word. 0 when it took the request; otherwise
  // 1 with `error` saying why (it did not answer in `limit`). An instance
  // that ends meanwhile leaves its place to this one: `becameFirst` is then
  // true and this process goes on as the one instance.
  int HandOver(const std::string& line, std::string* error, bool* becameFirst,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::string SocketPath() const { return folder_ + "/ombrix.socket"; }
  std::string LockPath() const { return folder_ + "/ombrix.lock"; }

 Q_SIGNALS:
  // A later start's request, as it sent it (one line).
  void Requested(const std::string& line);

 private:
  bool TakeLock();
  void Listen();
  void Accept();
  void Read(QLocalSocket* socket);

  std::string folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace ombrix
