// The request to the Youdao text-translation API: a signed form POST over the
// browser-like client, answered with JSON that is read by markers only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TransferCancel;

// The service speaks UTF-8 both ways, and so does everything here: the text
// to translate, the answer and what is told about it are UTF-8, never GBK,
// which cannot hold Korean, emoji or most accented letters.

// Upper-case MD5 hex of key + text + salt + secret, over the UTF-8 bytes of
// the text: what the service recomputes to trust the request.
std::string TranslateSign(std::string_view utf8Text, std::string_view salt, std::string_view appKey,
                          std::string_view appSecret);

// The form body in the service's order:
// q, from, to, appKey, salt, sign. Every byte of the UTF-8 text is escaped.
std::string TranslateRequestBody(std::string_view utf8Text, std::string_view from,
                                 std::string_view to, std::string_view salt,
                                 std::string_view appKey, std::string_view appSecret);

// Where and as whom requests go (UTF-8, as the settings hold them).
struct TranslationService {
  std::string url;        // YoudaoApiUrl
  std::string appKey;     // YoudaoAppKey: a secret, never shown or printed
  std::string appSecret;  // YoudaoAppSecret: a secret, never sent, shown or printed
};
// The service as the settings give it now.
TranslationService TranslationSettings();
// The names of the settings that keep `service` from being asked: empty ones,
// and an address that is not http or https. Empty when it can be asked.
std::vector<std::string> UnusableTranslationSettings(const TranslationService& service);

// The longest answer read: one translation of a text the service takes
// (it refuses long ones) with its JSON around it is a few dozen KB.
inline constexpr std::size_t kLargestTranslationAnswerBytes = 1024 * 1024;

struct TranslationReply {
  std::string answer;     // the service's answer as it came, UTF-8 ("" when nothing came back)
  int httpStatus = 0;     // 0: no whole answer arrived (no network, cut off, cancelled)
  std::string failure;    // with httpStatus 0: why, as the user is told (NetFailureText)
  bool tooLarge = false;  // the answer was over kLargestTranslationAnswerBytes: not read
};
// Sends `utf8Text` for translation from `from` into `to`. Cancelling `cancel`
// from another thread ends the request at once, as one without an answer.
TranslationReply AskTranslation(const TranslationService& service, std::string_view utf8Text,
                                std::string_view from, std::string_view to,
                                TransferCancel* cancel = nullptr);

// The same with the service of the settings; only the answer.
std::string TranslateText(std::string_view utf8Text, std::string_view from, std::string_view to);

// The first element of the answer's translation array, JSON escapes left as
// they are; "" when the answer holds none.
std::string FirstTranslation(std::string_view answer);
// The same element read as JSON: escapes decoded ("\n" is a line break,
// "\u4f60" is 你, an escaped quote is a quote); "" when the answer holds none.
// Bytes that are not UTF-8 come out as U+FFFD.
std::string DecodedFirstTranslation(std::string_view answer);
// The answer's errorCode ("" when it has none; "0" means no error).
std::string TranslationErrorCode(std::string_view answer);
// What a common error code means, "" for one this program does not know.
std::string TranslationErrorMeaning(std::string_view code);
// What the user is told about a reply: no network, the service's error code
// with its meaning, an answer without a translation; "" when the reply holds
// a translation.
std::string TranslationProblem(const TranslationReply& reply);

// The raw (UTF-8) answer of the latest request of this run.
const std::string& LastTranslation();
void SetLastTranslation(std::string answer);

}  // namespace ombrix
