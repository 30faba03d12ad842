// The recognition request: one picture in, the recogniser's raw answer out.
// With the setting `OcrServiceUrl` the picture goes to that service (a form
// POST carrying either the picture's web address or the picture itself as
// Base64 JPEG); without it the embedded engine reads it on this machine.
#pragma once

#include <QImage>
#include <QSize>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TransferCancel;

// "没有识别到文本  " (GBK): the start of every failure result.
const std::string& RecognitionFailureText();

// Reading an answer, the service's or the embedded engine's (GBK): the status
// word ("success" when the picture was read)...
std::string AnswerStatus(std::string_view answer);
// ...and the recognised lines in order, each blank-trimmed; reading stops at
// the first empty one.
std::vector<std::string> AnswerLines(std::string_view answer);

// Status words of a web picture that could not be had, besides the picture
// reader's: the server answered with this status ("image download status
// 404")...
inline constexpr char kDownloadStatus[] = "image download status ";
// ...or it was larger than a picture file is read (kMostPictureFileBytes),
// and the transfer was stopped...
inline constexpr char kDownloadTooLarge[] = "image download too large";
// ...or the answer did not arrive, for the reason given (GBK): "image
// download error: " and the reason.
std::string DownloadFailure(std::string_view reason);

// "BAIDUID=" + the sum of two draws of 0..99999 from the shared generator,
// seeded from the millisecond tick count first.
std::string RecognitionCookie();

// The two request bodies. `address` goes out exactly as given; `jpeg` is
// written as Base64 with "+", "/" and "=" escaped, under the "image/png" label.
std::string RemoteImageBody(std::string_view address);
std::string LocalImageBody(std::string_view jpeg);

// The bytes of the file at `path` (GBK text) as ReadPictureFile() reads
// them; "" when it cannot be read (or is past that limit).
std::string ReadFileBytes(const std::string& path);

// `address` is a web address when `isRemote`, else a local file path (GBK).
// The answer (GBK) when the recogniser reports "success", otherwise
// RecognitionFailureText() followed by the status word it reported (nothing
// when there was no readable answer; the picture reader's words, see
// picture_reader.h, when the embedded engine got no picture). A service is
// sent whatever the file holds, an empty picture when it holds none. Blocks
// the calling thread: up to 15 seconds for each phase of a service request.
// Cancelling `cancel` ends a request or a recognition at once, with the
// status word "cancelled".
std::string RecognizeImage(const std::string& address, bool isRemote,
                           TransferCancel* cancel = nullptr);

// One recognition as the image window asks for it.
struct RecognitionRequest {
  std::string address{};  // GBK: a local path, or a web address when isRemote
  bool isRemote = false;
  // When not null, these pixels are the picture (a screen capture held in
  // memory) and nothing is read from the address...
  QImage capture{};
  // ...at this resolution (ScreenDotsPerInch of the screen they come from),
  // which the engines that use one are told; 0 for none.
  int captureDotsPerInch = 0;
  // Without pixels: the picture is the capture's file, read through the
  // cache's checked folder (capture_file.h) rather than by its address.
  bool captureFile = false;
  // When set, called with the decoded picture before it is recognised, for
  // display. A web picture is fetched once for both.
  std::function<void(const QImage&)> showPicture{};
  TransferCancel* cancel = nullptr;
  // Read by the embedded engine even when a service is set up: the user's
  // answer after the service failed.
  bool localOnly = false;
  // The picture's lines kept as they are ("保留换行"): no paragraphs joined.
  bool keepLines = false;
};

// What the window says about the picture besides its lines.
struct PictureNotes {
  QSize fullSize;        // the picture's own size, when it was read smaller (else empty)
  QSize readSize;        // the size it was read at then
  bool damaged = false;  // only part of the file could be read
  int frames = 1;        // frames (or pages) in the file, of which the first was read
  bool pages = false;    // `frames` counts pages

  bool reduced() const { return fullSize.isValid() && fullSize != readSize; }
};

// As RecognizeImage, except that a local picture that cannot be read is
// never sent to a service: the result names the reason at once. `notes`,
// when given, learns what became of the picture on the way.
std::string Recognize(const RecognitionRequest& request, PictureNotes* notes = nullptr);

// Whether a failed result of `request` came from the service (out of reach,
// or a status word of its own) rather than from reading the picture here:
// only then can the embedded engine be offered instead. `word` is what
// follows RecognitionFailureText().
bool ServiceFailed(const RecognitionRequest& request, const std::string& word);

}  // namespace ombrix
