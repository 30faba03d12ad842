// One recognition on a worker thread, so that the window keeps painting and
// answering while the engine or the service works.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace ombrix {

class RecognitionJob {
 public:
  // Called on the worker thread: `pictureFetched` (when set and the address
  // is remote) with the body of a plain GET of the address, for display;
  // then `finished` with RecognizeImage's result. Hand both to the window
  // thread before touching widgets.
  using Delivery = std::function<void(std::string)>;

  RecognitionJob(std::string address, bool isRemote, Delivery pictureFetched, Delivery finished);
  // Stops a local recognition early and waits for the worker.
  ~RecognitionJob();
  RecognitionJob(const RecognitionJob&) = delete;
  RecognitionJob& operator=(const RecognitionJob&) = delete;

 private:
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace ombrix
