/*
 * Runs Recognize() on a worker started by StartJob; the second callback given to StartJob stops
 * the work by cancelling the TransferCancel shared with the worker.
 */
#include "ocr/recognition_job.h"

#include <memory>

#include "net/transfer_cancel.h"

namespace ombrix {

RecognitionJob::RecognitionJob(RecognitionRequest request, Finished finished) {
  // Shared with the worker, which may outlive this job.
  auto cancel = std::make_shared<TransferCancel>();
  // A raw pointer is enough here because the worker lambda's own copy of `cancel` keeps the object
  // alive.
  request.cancel = cancel.get();
  job_ = StartJob(
      [cancel, request = std::move(request), finished = std::move(finished)] {
        PictureNotes notes;
        std::string answer = Recognize(request, &notes);
        if (finished) finished(std::move(answer), notes);
      },
      [cancel] { cancel->Cancel(); });
}

}  // namespace ombrix
