/*
 * Cancel and Restart raise generation_, so any result already posted by an earlier worker is
 * dropped on arrival.
 */
#include "ui/window_request.h"

namespace ombrix {

WindowRequest::~WindowRequest() { Cancel(); }

void WindowRequest::Cancel() {
  ++generation_;
  running_ = false;
  if (cancel_) cancel_->Cancel();
}

std::shared_ptr<TransferCancel> WindowRequest::Restart() {
  Cancel();
  cancel_ = std::make_shared<TransferCancel>();
  running_ = true;
  return cancel_;
}

}  // namespace ombrix
