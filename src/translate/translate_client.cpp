#include "translate_client.h"

#include "inet.h"
#include "settings.h"
#include "shared_random.h"
#include "text.h"

namespace ombrix {

namespace {
std::string& LastAnswer() {
  static std::string answer;
  return answer;
}
}  // namespace

std::string TranslateSign(std::string_view gbkText, std::string_view salt,
                          std::string_view appKey, std::string_view appSecret) {
  std::string input;
  input += appKey;
  input += GbkToUtf8(gbkText);
  input += salt;
  input += appSecret;
  return Md5Hex(input, /*utf8First=*/false, /*upperCase=*/true);
}

std::string TranslateRequestBody(std::string_view gbkText, std::string_view from,
                                 std::string_view to, std::string_view salt,
                                 std::string_view appKey, std::string_view appSecret) {
  std::string body = "q=";
  body += UrlEncode(gbkText, /*keepUnreserved=*/false, /*utf8First=*/true);
  body += "&from=";
  body += from;
  body += "&to=";
  body += to;
  body += "&appKey=";
  body += appKey;
  body += "&salt=";
  body += salt;
  body += "&sign=";
  body += TranslateSign(gbkText, salt, appKey, appSecret);
  return body;
}

std::string TranslateText(std::string_view gbkText, std::string_view from, std::string_view to) {
  const std::string salt = std::to_string(SharedRandom(0, 9));
  InetOptions request;
  request.method = 1;
  // Key and secret are ASCII by their form; they go into the body as written.
  request.body = TranslateRequestBody(gbkText, from, to, salt, Setting("YoudaoAppKey"),
                                      Setting("YoudaoAppSecret"));
  return Utf8BytesToGbk(InetFetch(Setting("YoudaoApiUrl"), request));
}

std::string FirstTranslation(std::string_view answer) {
  return TextBetween(answer, "translation\":[\"", "\"");
}

const std::string& LastTranslation() { return LastAnswer(); }
void SetLastTranslation(std::string answer) { LastAnswer() = std::move(answer); }

}  // namespace ombrix
