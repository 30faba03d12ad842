/*
 * Turns one picture into the recogniser's raw answer: Recognize takes the picture from capture
 * pixels, a web download or a local file, decodes it, records what happened to it in PictureNotes
 * and hands it to the display callback. The decoded picture then goes either to the service
 * configured by `OcrServiceUrl`, as a cookie-carrying POST whose UTF-8 reply is cut at its first
 * NUL and converted to GBK, or to RecognizePicture on this machine. Verdict passes a "success"
 * answer through and turns anything else into RecognitionFailureText() plus the status word.
 * ServiceFailed later sorts those words into the service's failures and the ones found here.
 */
#include "ocr/ocr_request.h"

#include <time.h>

#include <cmath>

#include "base/settings.h"
#include "base/shared_random.h"
#include "net/inet.h"
#include "net/net_failure.h"
#include "net/transfer_cancel.h"
#include "net/winhttp.h"
#include "ocr/capture_file.h"
#include "ocr/image_codec.h"
#include "ocr/local_engine.h"
#include "ocr/picture_reader.h"
#include "text/text.h"

namespace ombrix {

namespace {

// Milliseconds since an arbitrary start, cut to 32 bits, so the value wraps; here it only seeds
// the shared generator, so the wrap does not matter.
std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(ms);
}

std::string Failure(std::string_view word) { return RecognitionFailureText() + std::string(word); }

// An answer without a "msg" field has an empty status, so the result is the bare failure text,
// which the window reads as "no readable answer".
std::string Verdict(std::string answer) {
  std::string status = AnswerStatus(answer);
  if (status == "success") return answer;
  return Failure(status);
}

bool Cancelled(const TransferCancel* cancel) { return cancel != nullptr && cancel->Cancelled(); }

std::string AskService(const std::string& serviceUrl, std::string body, TransferCancel* cancel) {
  std::string cookies = RecognitionCookie();
  WinHttpOptions options;
  options.method = 1;
  options.body = std::move(body);
  options.cookies = &cookies;
  options.cancel = cancel;
  std::string answerBytes = WinHttpFetch(serviceUrl, options);
  // Checked after the fetch, so a cancelled transfer always reports "cancelled", whatever partial
  // bytes arrived.
  if (Cancelled(cancel)) return Failure(kLocalCancelled);
  // Everything from the first NUL on is dropped before the UTF-8 to GBK conversion, so the status
  // and lines are read only from the text before it.
  if (const size_t zero = answerBytes.find('\0'); zero != std::string::npos) {
    answerBytes.resize(zero);
  }
  return Verdict(Utf8ToGbk(answerBytes));
}

// A plain GET, as a browser would fetch the picture. When no picture came,
// `problem` says why: the server's status (a page not found), or what kept
// the answer from arriving.
std::string Download(const std::string& address, TransferCancel* cancel, std::string& problem) {
  // Cleared first, so a value left over from an earlier call can never be taken as this download's
  // failure.
  problem.clear();
  int status = 0;
  NetFailure failure = NetFailure::None;
  InetOptions options;
  options.status = &status;
  options.failure = &failure;
  options.cancel = cancel;
  // No larger than a picture file is read: past it, the transfer stops as
  // soon as the size is announced or reached.
  options.maxBodyBytes = static_cast<std::size_t>(kMostPictureFileBytes);
  std::string body = InetFetch(address, options);
  // Tested before the other transport failures, so an oversized picture gets its own status word
  // rather than the generic download error.
  if (failure == NetFailure::TooLarge) {
    problem = kDownloadTooLarge;
    return {};
  }
  if (failure != NetFailure::None) {
    problem = DownloadFailure(Utf8ToGbk(NetFailureText(failure, address)));
    return {};
  }
  // Only a 2xx answer gives a body; for example a 404 leaves `problem` as "image download status
  // 404" and the result empty.
  if (status < 200 || status > 299) {
    problem = kDownloadStatus + std::to_string(status);
    return {};
  }
  return body;
}

}  // namespace

std::string DownloadFailure(std::string_view reason) {
  return std::string(kDownloadFailed) + ": " + std::string(reason);
}

// Reading up to the next quote works for local answers because LocalAnswer replaces quotes inside
// lines.
std::string AnswerStatus(std::string_view answer) { return TextBetween(answer, "msg\":\"", "\""); }

std::vector<std::string> AnswerLines(std::string_view answer) {
  std::vector<std::string> lines;
  TextBetweenAll(answer, "words\":\"", "\"", lines);
  return lines;
}

const std::string& RecognitionFailureText() {
  static const std::string text = Gbk("没有识别到文本  ");
  return text;
}

std::string RecognitionCookie() {
  // Reseeded on every call; the sum of the two draws lies between 0 and 199998.
  SeedSharedRandom(TickCount());
  const int r1 = SharedRandom(0, 99999);
  const int r2 = SharedRandom(0, 99999);
  return "BAIDUID=" + std::to_string(r1 + r2);
}

std::string RemoteImageBody(std::string_view address) {
  std::string body = "type=webimage&image_url=";
  body += address;
  return body;
}

std::string LocalImageBody(std::string_view jpeg) {
  std::string body = "type=webimage&image=data:image/png;base64,";
  // Base64 is ASCII, which reads the same in GBK and UTF-8: escaping it
  // without the conversion pass gives the same bytes, faster.
  body += UrlEncode(Base64Encode(jpeg), true, false);
  // The address field is sent empty, since the picture travels in the body itself.
  body += "&image_url=";
  return body;
}

std::string ReadFileBytes(const std::string& path) {
  std::string problem;
  return ReadPictureFile(path, problem);
}

std::string RecognizeImage(const std::string& address, bool isRemote, TransferCancel* cancel) {
  const std::string serviceUrl = Setting("OcrServiceUrl");
  // Without a service the checked path of Recognize is used, so an unreadable local file is
  // reported here and never sent anywhere.
  if (serviceUrl.empty())
    return Recognize({.address = address, .isRemote = isRemote, .cancel = cancel});
  if (isRemote) return AskService(serviceUrl, RemoteImageBody(address), cancel);
  std::string jpeg;
  ReencodeImage(ReadFileBytes(address), kJpeg, jpeg);
  return AskService(serviceUrl, LocalImageBody(jpeg), cancel);
}

std::string Recognize(const RecognitionRequest& request, PictureNotes* notes) {
  // With `localOnly` the service address is empty, so every branch below reads the picture with
  // the embedded engine.
  const std::string serviceUrl = request.localOnly ? std::string() : Setting("OcrServiceUrl");
  const std::atomic<bool>* stop = request.cancel != nullptr ? &request.cancel->Flag() : nullptr;
  // Gives the code below a target it can always write to, so no write has to test `notes` for
  // null.
  PictureNotes ignored;
  if (notes == nullptr) notes = &ignored;

  if (!request.capture.isNull()) {
    // A capture of many screens together could still be past the limits.
    const QImage capture = FittedForEngines(request.capture);
    if (capture.isNull()) return Failure(kPictureTooLarge);
    int dotsPerInch = request.captureDotsPerInch;
    if (capture.size() != request.capture.size()) {
      notes->fullSize = request.capture.size();
      notes->readSize = capture.size();
      // The stated resolution shrinks with the width, e.g. 192 dpi at 8000 pixels wide read at
      // 4000 wide becomes 96 dpi.
      dotsPerInch = static_cast<int>(std::lround(static_cast<double>(dotsPerInch) *
                                                 capture.width() / request.capture.width()));
    }
    if (serviceUrl.empty()) {
      return Verdict(
          RecognizePicture(capture, dotsPerInch, stop, {.keepLines = request.keepLines}));
    }
    const std::string jpeg = EncodeImage(capture, kJpeg);
    if (jpeg.empty()) return Failure(kPictureTooLarge);
    return AskService(serviceUrl, LocalImageBody(jpeg), request.cancel);
  }

  std::string bytes;
  if (request.isRemote) {
    // The service fetches a web picture itself; here it is fetched for
    // display, and for the embedded engine, which has to read it here.
    if (!serviceUrl.empty() && !request.showPicture) {
      return AskService(serviceUrl, RemoteImageBody(request.address), request.cancel);
    }
    std::string problem;
    bytes = Download(request.address, request.cancel, problem);
    // Tested before `problem` is looked at, so a cancelled download reports "cancelled" rather
    // than a transfer error.
    if (Cancelled(request.cancel)) return Failure(kLocalCancelled);
    // Here the download only feeds the display; if it failed, the service is still asked with the
    // address.
    if (!serviceUrl.empty()) {
      const DecodedPicture shown = DecodePicture(bytes);
      if (!shown.image.isNull()) request.showPicture(shown.image);
      return AskService(serviceUrl, RemoteImageBody(request.address), request.cancel);
    }
    if (!problem.empty()) return Failure(problem);
  } else {
    std::string problem;
    bytes =
        request.captureFile ? ReadCaptureFile(problem) : ReadPictureFile(request.address, problem);
    if (!problem.empty()) return Failure(problem);
  }

  DecodedPicture picture = DecodePicture(bytes);
  if (picture.image.isNull()) return Failure(picture.problem);
  bytes = std::string();  // a large picture's file need not stay beside its pixels
  // The sizes are set only for a reduced picture; otherwise `fullSize` stays invalid and
  // `reduced()` is false.
  if (picture.reduced()) {
    notes->fullSize = picture.fullSize;
    notes->readSize = picture.image.size();
  }
  notes->damaged = picture.damaged;
  notes->frames = picture.frames;
  notes->pages = picture.pages;
  if (request.showPicture) request.showPicture(picture.image);
  if (!serviceUrl.empty()) {
    // The service gets the decoded first frame, re-encoded as JPEG, never the original file's
    // bytes.
    const std::string jpeg = EncodeImage(picture.image, kJpeg);
    if (jpeg.empty()) return Failure(kPictureTooLarge);
    return AskService(serviceUrl, LocalImageBody(jpeg), request.cancel);
  }
  return Verdict(
      RecognizePicture(picture.image, picture.dotsPerInch, stop, {.keepLines = request.keepLines}));
}

bool ServiceFailed(const RecognitionRequest& request, const std::string& word) {
  // Without a service nothing could have failed there, so the embedded engine is not offered
  // again.
  if (request.localOnly || Setting("OcrServiceUrl").empty()) return false;
  // The reasons found here before anything is sent, and the engine's own.
  for (const char* local :
       {kNoSuchFile, kNotAFile, kUnreadableFile, kFileTooLarge, kNotAPicture, kPictureTooLarge,
        kDownloadFailed, kDownloadTooLarge, kLocalEngineError, kLocalCancelled}) {
    if (word == local) return false;
  }
  // Any other word, including the empty one of an unreadable reply, is taken as coming from the
  // service.
  return !word.starts_with(kDownloadStatus) && !word.starts_with(DownloadFailure("")) &&
         !word.starts_with(kNotAFile);
}

}  // namespace ombrix
