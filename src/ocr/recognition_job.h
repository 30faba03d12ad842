// One recognition on a worker thread, so that the window keeps painting and
// answering while the engine or the service works.
#pragma once

#include <functional>
#include <string>

#include "base/jobs.h"
#include "ocr/ocr_request.h"

namespace ombrix {

class RecognitionJob {
 public:
  // Called on the worker thread with Recognize()'s result and what became
  // of the picture; the request's showPicture is called there too. Hand
  // both to the window thread before touching widgets.
  using Finished = std::function<void(std::string, PictureNotes)>;

  // The job sets the request's cancel object itself.
  RecognitionJob(RecognitionRequest request, Finished finished);
  // Stops the recognition or the transfer under way and returns at once:
  // the worker ends in the background (base/jobs.h).
  ~RecognitionJob() = default;
  RecognitionJob(const RecognitionJob&) = delete;
  RecognitionJob& operator=(const RecognitionJob&) = delete;

 private:
  JobHandle job_;
};

}  // namespace ombrix
