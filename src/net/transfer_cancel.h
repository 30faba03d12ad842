// Stopping an HTTP request from another thread. A request given one of these
// ends as a failed request as soon as Cancel() is called: its connection is
// shut down at once, so that a server that never answers does not hold the
// caller until the request's time-outs run out.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace ombrix {

class TransferCancel {
 public:
  // Any thread; returns at once. Requests given this object later fail
  // without connecting.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }
  // For code that polls a flag (the text recogniser's monitor).
  const std::atomic<bool>& Flag() const { return cancelled_; }

  // Called by the transfer layer around the sockets of a request, so that
  // Cancel() can shut them down. A socket is reported before it is used and
  // withdrawn before it is closed, which keeps Cancel() from ever touching
  // a descriptor number that has been handed out again.
  bool Adopt(int socket);  // false: cancelled already, do not use the socket
  void Release(int socket);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
};

}  // namespace ombrix
