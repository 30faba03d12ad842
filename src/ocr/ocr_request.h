// The recognition request: one picture in, the recogniser's raw answer out.
// With the setting `OcrServiceUrl` the picture goes to that service (a form
// POST carrying either the picture's web address or the picture itself as
// Base64 JPEG); without it the embedded engine reads it on this machine.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace ombrix {

// "没有识别到文本  " (GBK): the start of every failure result.
const std::string& RecognitionFailureText();

// "BAIDUID=" + the sum of two draws of 0..99999 from the shared generator,
// seeded from the millisecond tick count first.
std::string RecognitionCookie();

// The two request bodies. `address` goes out exactly as given; `jpeg` is
// written as Base64 with "+", "/" and "=" escaped, under the "image/png" label.
std::string RemoteImageBody(std::string_view address);
std::string LocalImageBody(std::string_view jpeg);

// The bytes of the file at `path` (GBK text); "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// `address` is a web address when `isRemote`, else a local file path (GBK).
// The answer (GBK) when the recogniser reports "success", otherwise
// RecognitionFailureText() followed by the status word it reported (nothing
// when there was no readable answer). Blocks the calling thread: up to 15
// seconds for each phase of a service request. `cancel` stops a local
// recognition early (a service request runs to its end).
std::string RecognizeImage(const std::string& address, bool isRemote,
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrix
