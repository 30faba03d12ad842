// A web request made for a window, run on a worker thread so that the window
// keeps painting and answering while the service takes its time.
//
// The window holds the request as a member: closing the window cancels it,
// and nothing waits for the worker, which ends in the background
// (base/jobs.h). The result reaches the window on the window's thread,
// guarded by QPointer, and only while the window, and so this member, is
// still there.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

#include "base/jobs.h"
#include "net/transfer_cancel.h"
#include "ui/post_to.h"

namespace ombrix {

class WindowRequest {
 public:
  WindowRequest() = default;
  ~WindowRequest();
  WindowRequest(const WindowRequest&) = delete;
  WindowRequest& operator=(const WindowRequest&) = delete;

  // Runs `work` on a worker thread and hands its result to `done` on the
  // thread of `window`, unless by then the window is gone or the request
  // was cancelled. A request still under way is cancelled first.
  template <typename Result>
  void Start(QObject* window, std::function<Result(TransferCancel&)> work,
             std::function<void(Result)> done) {
    auto cancel = Restart();
    const unsigned generation = generation_;
    QPointer<QObject> guard(window);
    worker_ = StartJob(
        [this, guard, generation, cancel, work = std::move(work),
         done = std::move(done)]() mutable {
          auto result = std::make_shared<Result>(work(*cancel));
          // Handed over only while the window, which holds this request, is there.
          PostTo(guard, [this, generation, result, done = std::move(done)](QObject&) {
            if (generation != generation_) return;
            running_ = false;
            done(std::move(*result));
          });
        },
        [cancel] { cancel->Cancel(); });
  }

  // Ends the transfer under way at once; its result is never handed over.
  void Cancel();
  // Started, and its result not yet handed over nor cancelled.
  bool Running() const { return running_; }

 private:
  // Cancels the last request; the cancel object of the next.
  std::shared_ptr<TransferCancel> Restart();

  std::shared_ptr<TransferCancel> cancel_;
  JobHandle worker_;
  unsigned generation_ = 0;  // window thread only, as is running_
  bool running_ = false;
};

}  // namespace ombrix
