#include "translate/translate_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/settings.h"
#include "base/shared_random.h"
#include "net/inet.h"
#include "text/text.h"

namespace ombrix {

namespace {
std::string& LastAnswer() {
  static std::string answer;
  return answer;
}

// The text between the first `start` and the first `end` after it. A plain
// byte search is exact in UTF-8, where no byte of a multi-byte character is
// ASCII; the text rules' search steps over GBK's two-byte characters and
// could swallow a quote that follows a character of the answer.
std::string Utf8Between(std::string_view text, std::string_view start, std::string_view end) {
  const size_t open = text.find(start);
  if (open == std::string_view::npos) return {};
  const size_t from = open + start.size();
  const size_t close = text.find(end, from);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(from, close - from));
}
}  // namespace

std::string TranslateSign(std::string_view utf8Text, std::string_view salt, std::string_view appKey,
                          std::string_view appSecret) {
  std::string input;
  input += appKey;
  input += utf8Text;
  input += salt;
  input += appSecret;
  return Md5Hex(input, /*utf8First=*/false, /*upperCase=*/true);
}

std::string TranslateRequestBody(std::string_view utf8Text, std::string_view from,
                                 std::string_view to, std::string_view salt,
                                 std::string_view appKey, std::string_view appSecret) {
  std::string body = "q=";
  // The text is UTF-8 already: its bytes are escaped as they are.
  body += UrlEncode(utf8Text, /*keepUnreserved=*/false, /*utf8First=*/false);
  body += "&from=";
  body += from;
  body += "&to=";
  body += to;
  body += "&appKey=";
  body += appKey;
  body += "&salt=";
  body += salt;
  body += "&sign=";
  body += TranslateSign(utf8Text, salt, appKey, appSecret);
  return body;
}

TranslationService TranslationSettings() {
  return {AddressSetting("YoudaoApiUrl"), Setting("YoudaoAppKey"), Setting("YoudaoAppSecret")};
}

std::vector<std::string> UnusableTranslationSettings(const TranslationService& service) {
  std::vector<std::string> unusable;
  const QString url = QString::fromStdString(service.url).toLower();
  const bool web = (url.startsWith(QStringLiteral("http://")) && url.size() > 7) ||
                   (url.startsWith(QStringLiteral("https://")) && url.size() > 8);
  if (!web) unusable.emplace_back("YoudaoApiUrl");
  if (service.appKey.empty()) unusable.emplace_back("YoudaoAppKey");
  if (service.appSecret.empty()) unusable.emplace_back("YoudaoAppSecret");
  return unusable;
}

TranslationReply AskTranslation(const TranslationService& service, std::string_view utf8Text,
                                std::string_view from, std::string_view to,
                                TransferCancel* cancel) {
  const std::string salt = std::to_string(SharedRandom(0, 9));
  InetOptions request;
  request.method = 1;
  // The form carries the key and a signature: a redirect (307 and 308 send
  // the form again) could take them to another host, so none is followed;
  // its status is what the user is told.
  request.noRedirect = true;
  // Key and secret are ASCII by their form; they go into the body as written.
  request.body = TranslateRequestBody(utf8Text, from, to, salt, service.appKey, service.appSecret);
  TranslationReply reply;
  request.status = &reply.httpStatus;
  NetFailure failure = NetFailure::None;
  request.failure = &failure;
  request.cancel = cancel;
  request.maxBodyBytes = kLargestTranslationAnswerBytes;
  reply.answer = InetFetch(service.url, request);
  reply.failure = NetFailureText(failure, service.url);
  reply.tooLarge = failure == NetFailure::TooLarge;
  return reply;
}

std::string TranslateText(std::string_view utf8Text, std::string_view from, std::string_view to) {
  return AskTranslation(TranslationSettings(), utf8Text, from, to).answer;
}

std::string FirstTranslation(std::string_view answer) {
  return Utf8Between(answer, "translation\":[\"", "\"");
}

std::string DecodedFirstTranslation(std::string_view answer) {
  // Qt's JSON reader refuses a document with a byte that is not UTF-8: such
  // bytes become U+FFFD first, so that the rest of the answer still reads.
  const QByteArray utf8 =
      QString::fromUtf8(answer.data(), static_cast<qsizetype>(answer.size())).toUtf8();
  const auto text = [](const QJsonValue& value) {
    return value.isString() ? value.toString().toStdString() : std::string();
  };
  const QJsonDocument whole = QJsonDocument::fromJson(utf8);
  if (whole.isObject())
    return text(whole.object().value(QStringLiteral("translation")).toArray().at(0));
  // An answer that is not JSON as a whole (cut off, or with something around
  // it) still gives the one string that follows the marker, read as JSON.
  static constexpr std::string_view kMarker = "translation\":[\"";
  const size_t start = utf8.toStdString().find(kMarker);
  if (start == std::string::npos) return {};
  const qsizetype open = static_cast<qsizetype>(start + kMarker.size()) - 1;
  for (qsizetype i = open + 1; i < utf8.size(); ++i) {
    if (utf8[i] == '\\') {
      ++i;
    } else if (utf8[i] == '"') {
      const QJsonDocument one = QJsonDocument::fromJson("[" + utf8.mid(open, i - open + 1) + "]");
      return text(one.array().at(0));
    }
  }
  return {};
}

std::string TranslationErrorCode(std::string_view answer) {
  return Utf8Between(answer, "errorCode\":\"", "\"");
}

std::string TranslationErrorMeaning(std::string_view code) {
  struct Meaning {
    const char* code;
    const char* text;
  };
  static constexpr Meaning kMeanings[] = {
      {"101", "缺少必填的参数"},
      {"102", "不支持的语言"},
      {"103", "要翻译的文字太长"},
      {"108", "应用ID无效，请检查应用ID"},
      {"110", "这个应用没有开通翻译服务"},
      {"111", "开发者账号无效"},
      {"113", "要翻译的文字不能为空"},
      {"202", "签名检验失败，请检查应用ID和应用密钥"},
      {"203", "本机的IP地址不在应用允许的范围内"},
      {"206", "时间戳无效，签名检验失败"},
      {"302", "翻译查询失败"},
      {"303", "翻译服务内部出错"},
      {"401", "账户已经欠费，请充值"},
      {"411", "访问太频繁，请稍后再试"},
      {"412", "长文字请求太频繁，请稍后再试"},
  };
  for (const Meaning& m : kMeanings)
    if (code == m.code) return m.text;
  return {};
}

std::string TranslationProblem(const TranslationReply& reply) {
  if (reply.tooLarge)
    return "翻译服务的回答太大（超过 " + SizeText(kLargestTranslationAnswerBytes) + "），没有读取";
  if (reply.httpStatus == 0)
    return (reply.failure.empty() ? std::string("网络连接失败") : reply.failure) +
           "，没有收到翻译服务的回答";
  if (reply.httpStatus >= 300 && reply.httpStatus < 400)
    return "翻译服务把请求转向了别的地址（HTTP " + std::to_string(reply.httpStatus) +
           "），为保护应用ID和签名没有转过去，请检查 YoudaoApiUrl";
  const std::string code = TranslationErrorCode(reply.answer);
  if (!code.empty() && code != "0") {
    std::string problem = "翻译服务返回错误码 " + code;
    if (const std::string meaning = TranslationErrorMeaning(code); !meaning.empty())
      problem += "：" + meaning;
    return problem;
  }
  if (!FirstTranslation(reply.answer).empty() || !DecodedFirstTranslation(reply.answer).empty())
    return {};
  std::string problem = "翻译服务的回答里没有译文";
  if (reply.httpStatus != 200) problem += "（HTTP " + std::to_string(reply.httpStatus) + "）";
  return problem;
}

const std::string& LastTranslation() { return LastAnswer(); }
void SetLastTranslation(std::string answer) { LastAnswer() = std::move(answer); }

}  // namespace ombrix
