#include "net/transfer_cancel.h"

#include <sys/socket.h>

#include <algorithm>

namespace ombrix {

void TransferCancel::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Wakes a transfer blocked on the socket, whether it waits for the
  // connection, for room to send or for an answer.
  for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

bool TransferCancel::Adopt(int socket) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  sockets_.push_back(socket);
  return true;
}

void TransferCancel::Release(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

}  // namespace ombrix
