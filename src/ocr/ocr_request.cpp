#include "ocr_request.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "image_codec.h"
#include "local_engine.h"
#include "settings.h"
#include "shared_random.h"
#include "text.h"
#include "winhttp.h"

namespace ombrix {

namespace {

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(ms);
}

std::string StatusOf(std::string_view answer) { return TextBetween(answer, "msg\":\"", "\""); }

std::string Verdict(std::string answer) {
  std::string status = StatusOf(answer);
  if (status == "success") return answer;
  return RecognitionFailureText() + status;
}

std::string AskService(const std::string& serviceUrl, const std::string& address, bool isRemote) {
  std::string body;
  if (isRemote) {
    body = RemoteImageBody(address);
  } else {
    std::string jpeg;
    ReencodeImage(ReadFileBytes(address), kJpeg, jpeg);
    body = LocalImageBody(jpeg);
  }
  std::string cookies = RecognitionCookie();
  WinHttpOptions options;
  options.method = 1;
  options.body = std::move(body);
  options.cookies = &cookies;
  std::string answerBytes = WinHttpFetch(serviceUrl, options);
  if (const size_t zero = answerBytes.find('\0'); zero != std::string::npos) {
    answerBytes.resize(zero);
  }
  return Verdict(Utf8ToGbk(answerBytes));
}

}  // namespace

const std::string& RecognitionFailureText() {
  static const std::string text = Gbk("没有识别到文本  ");
  return text;
}

std::string RecognitionCookie() {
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
  body += "&image_url=";
  return body;
}

std::string ReadFileBytes(const std::string& path) {
  if (path.empty()) return {};
  const std::filesystem::path file_path(GbkToUtf8(path));
  std::error_code error;
  // Only plain files: a folder reads as nothing and a device may never end.
  if (!std::filesystem::is_regular_file(file_path, error)) return {};
  std::ifstream file(file_path, std::ios::binary);
  if (!file) return {};
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  return bytes;
}

std::string RecognizeImage(const std::string& address, bool isRemote,
                           const std::atomic<bool>* cancel) {
  const std::string serviceUrl = Setting("OcrServiceUrl");
  if (!serviceUrl.empty()) return AskService(serviceUrl, address, isRemote);
  // The embedded engine has to fetch a web picture itself, where the service would.
  const std::string picture = isRemote ? WinHttpFetch(address) : ReadFileBytes(address);
  return Verdict(RecognizeLocally(picture, cancel));
}

}  // namespace ombrix
