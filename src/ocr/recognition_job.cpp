#include "ocr/recognition_job.h"

namespace ombrix {

RecognitionJob::RecognitionJob(RecognitionRequest request, Finished finished) {
  request.cancel = &cancel_;
  worker_ = std::thread([request = std::move(request), finished = std::move(finished)] {
    std::string answer = Recognize(request);
    if (finished) finished(std::move(answer));
  });
}

RecognitionJob::~RecognitionJob() {
  cancel_.Cancel();
  if (worker_.joinable()) worker_.join();
}

}  // namespace ombrix
