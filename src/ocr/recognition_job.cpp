#include "recognition_job.h"

#include "ocr_request.h"
#include "winhttp.h"

namespace ombrix {

RecognitionJob::RecognitionJob(std::string address, bool isRemote, Delivery pictureFetched,
                               Delivery finished) {
  worker_ = std::thread([this, address = std::move(address), isRemote,
                         pictureFetched = std::move(pictureFetched),
                         finished = std::move(finished)] {
    if (isRemote && pictureFetched) pictureFetched(WinHttpFetch(address));
    std::string answer = RecognizeImage(address, isRemote, &cancel_);
    if (finished) finished(std::move(answer));
  });
}

RecognitionJob::~RecognitionJob() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

}  // namespace ombrix
