// The request to the Youdao text-translation API: a signed form POST over the
// browser-like client, answered with JSON that is read by markers only.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Upper-case MD5 hex of key + UTF-8 text + salt + secret: what the service
// recomputes to trust the request.
std::string TranslateSign(std::string_view gbkText, std::string_view salt,
                          std::string_view appKey, std::string_view appSecret);

// The form body in the service's order:
// q, from, to, appKey, salt, sign. Every byte of the UTF-8 text is escaped.
std::string TranslateRequestBody(std::string_view gbkText, std::string_view from,
                                 std::string_view to, std::string_view salt,
                                 std::string_view appKey, std::string_view appSecret);

// Sends `gbkText` for translation from `from` into `to` with the address and
// keys of the settings YoudaoApiUrl, YoudaoAppKey and YoudaoAppSecret, and
// returns the answer decoded to GBK ("" when nothing came back).
std::string TranslateText(std::string_view gbkText, std::string_view from, std::string_view to);

// The first element of the answer's translation array, JSON escapes left as
// they are; "" when the answer holds none.
std::string FirstTranslation(std::string_view answer);

// The raw answer of the latest request of this run.
const std::string& LastTranslation();
void SetLastTranslation(std::string answer);

}  // namespace ombrix
