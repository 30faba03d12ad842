/*
 * Tests the translation client, its window and its popup against a LoopbackServer that checks each
 * request's MD5 sign the way the remote service does. TranslateTest points the YoudaoApiUrl,
 * YoudaoAppKey and YoudaoAppSecret environment settings at that server before each test. The
 * window and popup fixtures build on TranslateTest, record calls to the settings opener and
 * capture user prompts. Request tests check the form body, the sign and the salt. Answer tests
 * check how FirstTranslation, DecodedFirstTranslation and TranslationProblem read replies. Window
 * tests click buttons, wait for Translating() to turn false, then check the result box and status
 * label.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "base/shared_random.h"
#include "cut_controls.h"
#include "find_child.h"
#include "form_fields.h"
#include "loopback_server.h"
#include "net/url.h"
#include "recording_prompts.h"
#include "text/text.h"
#include "translate/translate_client.h"
#include "translate/translate_window.h"
#include "translate/translation_popup.h"
#include "ui/qttext.h"
#include "ui/settings_opener.h"

using ombrix::Gbk;
using ombrix::testkit::FormField;
using ombrix::testkit::FormFields;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::PercentDecode;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;

namespace {

// These credentials are shared by the client settings and FakeTranslationApi. The sign check
// passes only when both sides use the same pair.
constexpr char kKey[] = "0ae24b0c2c9def2c";
constexpr char kSecret[] = "Zq3xYp8WvT2sRn7MkL4jHg9FdC5bA1eE";

// Computes the expected sign independently of the client: OpenSSL's MD5 over the given bytes,
// written as 32 upper-case hex digits (16 bytes, two digits each).
std::string Md5UpperHex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Plays the translation API: trusts a request only when its sign is what the
// service computes from the key, the text, the salt and its own copy of the
// secret; then answers with the translation array `translate` makes.
class FakeTranslationApi {
 public:
  FakeTranslationApi() {
    // Every request the server receives is answered by Answer on this object.
    server_.OnRequest([this](const ReceivedRequest& request) { return Answer(request); });
  }
  std::string Url() const { return server_.Url("/api"); }
  LoopbackServer& Server() { return server_; }

  // UTF-8 text and target code in, UTF-8 array elements (already JSON-escaped) out.
  std::function<std::vector<std::string>(const std::string&, const std::string&)> translate =
      [](const std::string& text, const std::string& to) {
        // By default the answer echoes the target code and the text, for example "EN:hello". This
        // lets the window tests tell which button sent the request.
        return std::vector<std::string>{to + ":" + text};
      };

  // Builds a reply in the service's JSON shape. Each element is pasted between quotes without
  // escaping, so callers pass text that is already JSON-escaped. For example, {"a","b"} becomes
  // "translation":["a","b"].
  static std::string ArrayAnswer(const std::vector<std::string>& elements) {
    std::string list;
    for (const std::string& e : elements) list += (list.empty() ? "\"" : ",\"") + e + "\"";
    return "{\"tSpeakUrl\":\"x\",\"query\":\"q\",\"translation\":[" + list +
           "],\"errorCode\":\"0\",\"l\":\"auto2x\"}";
  }

 private:
  // Checks run in this order: method, then appKey, then sign. A wrong key gives errorCode 108
  // before the sign is examined, and a wrong sign gives 202; both come with HTTP 200, as the
  // TranslationProblem cases expect.
  Reply Answer(const ReceivedRequest& request) {
    if (request.method != "POST") return Reply::Status(405, "{\"errorCode\":\"101\"}");
    const std::string& body = request.body;
    // q is decoded back to UTF-8 because the sign covers the unescaped text. The salt is used
    // exactly as sent.
    const std::string q = PercentDecode(FormField(body, "q"));
    const std::string salt = FormField(body, "salt");
    if (FormField(body, "appKey") != kKey) return Reply::Status(200, "{\"errorCode\":\"108\"}");
    // The expected sign is MD5 over key, text, salt and secret, concatenated in that order.
    if (FormField(body, "sign") != Md5UpperHex(kKey + q + salt + kSecret))
      return Reply::Status(200, "{\"errorCode\":\"202\"}");
    return Reply::Status(200, ArrayAnswer(translate(q, FormField(body, "to"))),
                         {"Content-Type: application/json;charset=utf-8"});
  }

  LoopbackServer server_;
};

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fixture owns a new api_ on its own port, so the address is set anew in every SetUp.
    // Overwriting also restores values that an earlier case changed or unset.
    setenv("YoudaoApiUrl", api_.Url().c_str(), 1);
    setenv("YoudaoAppKey", kKey, 1);
    setenv("YoudaoAppSecret", kSecret, 1);
  }
  void TearDown() override {
    for (const char* name : {"YoudaoApiUrl", "YoudaoAppKey", "YoudaoAppSecret"}) unsetenv(name);
  }
  FakeTranslationApi api_;
};

// ---- the request ---------------------------------------------------------------

TEST_F(TranslateTest, BodyEscapesEveryUtf8ByteAndKeepsTheFieldOrder) {
  struct Case {
    const char* text;  // UTF-8
    const char* q;
  };
  // Every byte of q is escaped as %XX, letters and unreserved marks included, and the text is sent
  // as UTF-8. For example, "ab" becomes %61%62, and 中 becomes its three UTF-8 bytes.
  const Case cases[] = {
      {"ab", "%61%62"},
      {"中", "%E4%B8%AD"},
      {"", ""},
      {"a b\r\n-.~", "%61%20%62%0D%0A%2D%2E%7E"},
      // Nothing of it fits GBK but the letters and the spaces.
      {"I ❤ 😀 안녕 ça", "%49%20%E2%9D%A4%20%F0%9F%98%80%20%EC%95%88%EB%85%95%20%C3%A7%61"}};
  for (const Case& c : cases) {
    // A fixed salt of "7" keeps the expected sign predictable.
    const std::string body = ombrix::TranslateRequestBody(c.text, "auto", "EN", "7", kKey, kSecret);
    const auto fields = FormFields(body);
    // Six fields in a fixed order. Empty text still sends q, with an empty value.
    ASSERT_EQ(fields.size(), 6u) << body;
    const char* names[] = {"q", "from", "to", "appKey", "salt", "sign"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fields[i].first, names[i]) << body;
    EXPECT_EQ(fields[0].second, c.q);
    EXPECT_EQ(fields[1].second, "auto");
    EXPECT_EQ(fields[2].second, "EN");
    EXPECT_EQ(fields[3].second, kKey);
    EXPECT_EQ(fields[4].second, "7");
    // The sign covers the raw UTF-8 text, not the escaped q.
    EXPECT_EQ(fields[5].second, Md5UpperHex(std::string(kKey) + c.text + "7" + kSecret)) << c.text;
  }
}

TEST_F(TranslateTest, SignIsUpperCaseMd5OverTheUtf8TextNotItsGbkOrEscapedForm) {
  for (const char* text : {"你好，世界", "안녕 😀 ça"}) {
    const std::string sign = ombrix::TranslateSign(text, "3", kKey, kSecret);
    EXPECT_TRUE(std::regex_match(sign, std::regex("[0-9A-F]{32}"))) << sign;
    EXPECT_EQ(sign, Md5UpperHex(std::string(kKey) + text + "3" + kSecret)) << text;
    // Both texts hold non-ASCII characters, so a sign taken over the GBK bytes would differ. This
    // proves the client signs the UTF-8 form.
    EXPECT_NE(sign, Md5UpperHex(std::string(kKey) + Gbk(text) + "3" + kSecret)) << text;
  }
}

TEST_F(TranslateTest, SaltIsOneDigitDrawnFromTheSharedGenerator) {
  for (int round = 0; round < 20; ++round) {
    // Reseeding with the same value makes the client's draw repeat the one just taken, so the salt
    // it sends is known in advance.
    ombrix::SeedSharedRandom(1000 + round);
    const int expected = ombrix::SharedRandom(0, 9);
    ombrix::SeedSharedRandom(1000 + round);
    ombrix::TranslateText("x", "auto", "EN");
    // Requests pile up on the one server, so round k's request sits at index k.
    ASSERT_TRUE(api_.Server().WaitForRequests(round + 1));
    EXPECT_EQ(FormField(api_.Server().Request(round).body, "salt"), std::to_string(expected));
  }
}

TEST_F(TranslateTest, ServiceAcceptsTheSignedRequestAndTheAnswerComesBackAsUtf8) {
  // The default translate callback echoes "zh-CHS:" plus the text, which shows that the service
  // accepted the sign.
  const std::string answer = ombrix::TranslateText("早上好", "auto", "zh-CHS");
  const ReceivedRequest request = api_.Server().Request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(request.HasHeader("Cookie"));
  // The secret only goes into the MD5 input; it must not appear in the body.
  EXPECT_EQ(request.body.find(kSecret), std::string::npos) << "the secret is never sent";
  EXPECT_TRUE(std::regex_match(request.body,
                               std::regex("q=%E6%97%A9%E4%B8%8A%E5%A5%BD&from=auto&to=zh-CHS"
                                          "&appKey=0ae24b0c2c9def2c&salt=[0-9]&sign=[0-9A-F]{32}")))
      << request.body;
  EXPECT_EQ(ombrix::FirstTranslation(answer), "zh-CHS:早上好");
}

// A redirect would send the signed form with the key on, maybe to another
// host: none is followed, and the user is told the status.
TEST_F(TranslateTest, ARedirectIsNotFollowedWithTheSignedForm) {
  // The redirects point at this server; it must receive nothing.
  LoopbackServer elsewhere;
  elsewhere.OnRequest([](const ReceivedRequest&) { return Reply::Status(200, "{}"); });
  for (const int code : {301, 302, 307, 308}) {
    LoopbackServer service;
    // The service answers once, with a redirect status and a Location header pointing elsewhere.
    service.Script({Reply::Status(code, "", {"Location: " + elsewhere.Url("/api")})});
    // The address and keys are passed directly instead of coming from the environment.
    ombrix::TranslationService settings{service.Url("/api"), kKey, kSecret};
    const ombrix::TranslationReply reply = ombrix::AskTranslation(settings, "你好", "auto", "en");
    EXPECT_EQ(reply.httpStatus, code);
    EXPECT_EQ(ombrix::TranslationProblem(reply),
              "翻译服务把请求转向了别的地址（HTTP " + std::to_string(code) +
                  "），为保护应用ID和签名没有转过去，请检查 YoudaoApiUrl");
  }
  // The message streamed after the check is built only when the check fails. It then shows the raw
  // request that reached the other server.
  EXPECT_EQ(elsewhere.RequestCount(), 0u) << elsewhere.Request(0).raw;
}

// ---- the answer ----------------------------------------------------------------

TEST(FirstTranslation, CutsTheFirstArrayElementAtItsFirstQuote) {
  struct Case {
    const char* answer;
    const char* shown;
  };
  // FirstTranslation takes the text after "translation":[" up to the next quote, without JSON
  // decoding. Escapes stay as written, an escaped quote cuts the text short ("say \"), and a space
  // after the colon means no match.
  const Case cases[] = {
      {R"({"translation":["one","two"],"errorCode":"0"})", "one"},
      {R"({"translation":["line1\nline2"]})", R"(line1\nline2)"},
      {R"({"translation":["say \"hi\""]})", R"(say \)"},
      {R"({"errorCode":"202"})", ""},
      {"<html><body>502 Bad Gateway</body></html>", ""},
      {R"({"translation": ["spaced"]})", ""},
      {"", ""},
      // UTF-8 is searched as UTF-8: the quote after a character whose last
      // byte would start a GBK pair still ends the element.
      {R"({"translation":["안녕하세요","x"]})", "안녕하세요"},
      {R"({"translation":["中"],"errorCode":"0"})", "中"},
  };
  for (const Case& c : cases) EXPECT_EQ(ombrix::FirstTranslation(c.answer), c.shown) << c.answer;
}

TEST(DecodedFirstTranslation, ReadsTheFirstElementAsJson) {
  struct Case {
    const char* answer;
    const char* shown;  // UTF-8
  };
  // DecodedFirstTranslation reads the first element as a JSON string. It decodes escapes,
  // including surrogate pairs, and allows a space after the colon. An empty array, a non-string
  // element or an unclosed string gives empty text.
  const Case cases[] = {
      {R"({"translation":["one","two"],"errorCode":"0"})", "one"},
      {R"({"translation":["line1\nline2"]})", "line1\nline2"},
      {R"({"translation":["\u4f60\u597d"]})", "你好"},
      {R"({"translation":["say \"hi\""]})", "say \"hi\""},
      {R"({"translation":["a\\b\/c\ttab"]})", "a\\b/c\ttab"},
      {R"({"translation": ["spaced"]})", "spaced"},
      {R"({"errorCode":"202"})", ""},
      {R"({"translation":[]})", ""},
      {R"({"translation":[7]})", ""},
      // Not JSON as a whole: the string after the marker is still read whole.
      {R"(garbage{"translation":["cut \"here\" \u4e2d"],"l":)", "cut \"here\" 中"},
      {R"({"translation":["never closed)", ""},
      {"<html><body>502 Bad Gateway</body></html>", ""},
      {"", ""},
      // Whatever UTF-8 holds, written out or escaped (a surrogate pair for 😀).
      {R"({"translation":["Xin chào, tiếng Việt ❤ 😀"]})", "Xin chào, tiếng Việt ❤ 😀"},
      {R"({"translation":["\uc548\ub155 \u00e7a \ud83d\ude00"]})", "안녕 ça 😀"},
      // A byte that is not UTF-8 spoils only itself.
      {"{\"translation\":[\"caf\xE9 ok\"]}", "caf\xEF\xBF\xBD ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::DecodedFirstTranslation(c.answer), c.shown) << c.answer;
}

TEST(TranslationProblem, SaysWhatWentWrongOrNothing) {
  struct Case {
    const char* answer;
    int status;
    const char* told;  // UTF-8; "" for nothing to tell
  };
  // Status 0 means no HTTP answer arrived; the network message then wins even over a partial body.
  // With a status but no translation, the status is named unless it is 200. A known error code
  // adds an explanation, while an unknown one such as 999 gives only the number.
  const Case cases[] = {
      {R"({"translation":["hi"],"errorCode":"0"})", 200, ""},
      {R"({"errorCode":"108"})", 200, "翻译服务返回错误码 108：应用ID无效，请检查应用ID"},
      {R"({"errorCode":"202"})", 200,
       "翻译服务返回错误码 202：签名检验失败，请检查应用ID和应用密钥"},
      {R"({"errorCode":"401"})", 200, "翻译服务返回错误码 401：账户已经欠费，请充值"},
      {R"({"errorCode":"411"})", 200, "翻译服务返回错误码 411：访问太频繁，请稍后再试"},
      {R"({"errorCode":"102"})", 200, "翻译服务返回错误码 102：不支持的语言"},
      {R"({"errorCode":"999"})", 200, "翻译服务返回错误码 999"},
      {"<html>bad gateway</html>", 502, "翻译服务的回答里没有译文（HTTP 502）"},
      {"", 200, "翻译服务的回答里没有译文"},
      {"", 0, "网络连接失败，没有收到翻译服务的回答"},
      {R"({"transl)", 0, "网络连接失败，没有收到翻译服务的回答"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::TranslationProblem({c.answer, c.status}), c.told) << c.answer;
  // What the request found out is said in place of the bare "网络连接失败".
  EXPECT_EQ(ombrix::TranslationProblem({"", 0, "服务器 h 回答到一半停止了发送"}),
            "服务器 h 回答到一半停止了发送，没有收到翻译服务的回答");
}

// ---- the window ----------------------------------------------------------------

class TranslateWindowTest : public TranslateTest {
 protected:
  void SetUp() override {
    TranslateTest::SetUp();
    // The opener is replaced so that opening the settings records the parent and the setting name
    // instead of showing anything. A null name is stored as empty.
    ombrix::SetSettingsOpener([this](QWidget* parent, const char* name) {
      opened_.emplace_back(parent, name ? name : "");
    });
    Open();
  }
  void Open() {
    // Open is also called in the middle of a test, after close has destroyed the window.
    window_ = new ombrix::TranslateWindow;
    window_->show();
    source_ = Find<QPlainTextEdit>("编辑框1");
    result_ = Find<QPlainTextEdit>("编辑框2");
    status_ = Find<QLabel>("标签_状态");
    ASSERT_NE(source_, nullptr);
    ASSERT_NE(result_, nullptr);
    ASSERT_NE(status_, nullptr);
  }
  void TearDown() override {
    // window_ is a QPointer. Once the window has been destroyed on close it reads null, and
    // deleting a null pointer does nothing.
    delete window_;
    ombrix::SetSettingsOpener(nullptr);
    TranslateTest::TearDown();
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    return ombrix::testkit::Find<T>(window_, name);
  }
  // Clicks and waits for the answer to be shown.
  void Click(const char* name) {
    auto* button = Find<QToolButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    // Polling Translating() makes Click return only after the answer is shown. The 20-second limit
    // fails the test instead of letting it hang.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Translating(); }, 20000)) << name;
  }
  // The tests read prompts_->records for questions and clipboard writes, and preset
  // prompts_->questionAnswers for the answers to questions.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  std::vector<std::pair<QWidget*, std::string>> opened_;
  // QPointer turns null when the window is deleted, which the close test waits for.
  QPointer<ombrix::TranslateWindow> window_;
  QPlainTextEdit* source_ = nullptr;
  QPlainTextEdit* result_ = nullptr;
  QLabel* status_ = nullptr;
};

TEST_F(TranslateWindowTest, HasItsControlsAtTheirPlaces) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("有道翻译"));
  EXPECT_EQ(window_->size(), QSize(457, 337));
  EXPECT_EQ(source_->geometry(), QRect(8, 8, 168, 296));
  EXPECT_EQ(result_->geometry(), QRect(272, 8, 168, 296));
  EXPECT_TRUE(QRect(0, 0, 457, 337).contains(status_->geometry()));
  EXPECT_FALSE(status_->geometry().intersects(source_->geometry()));
  EXPECT_FALSE(status_->geometry().intersects(result_->geometry()));
  EXPECT_TRUE(source_->toPlainText().isEmpty());
  EXPECT_TRUE(result_->toPlainText().isEmpty());
  EXPECT_TRUE(status_->text().isEmpty());
  EXPECT_EQ(ombrix::testkit::CutControls(window_), "");
}

TEST_F(TranslateWindowTest, EachButtonSendsItsOwnCodeAndShowsTheTranslation) {
  struct Expected {
    const char* name;
    const char* caption;
    int y;
    const char* code;
  };
  // Buttons sit 32 pixels apart, starting at y 12. Each one must send its own "to" code, which the
  // echoed answer then shows in the result box.
  const Expected buttons[] = {
      {"超级按钮1", "转中文>>>", 12, "zh-CHS"}, {"超级按钮2", "转日文>>>", 44, "ja"},
      {"超级按钮3", "转英文>>>", 76, "EN"},     {"超级按钮4", "转韩文>>>", 108, "ko"},
      {"超级按钮5", "转法文>>>", 140, "fr"},    {"超级按钮6", "转俄文>>>", 172, "ru"},
      {"超级按钮7", "转葡萄牙文>", 204, "pt"},  {"超级按钮8", "转西班牙文>", 236, "es"},
      {"超级按钮9", "转越南文>>>", 268, "vi"},
  };
  source_->setPlainText(QStringLiteral("你好 world"));
  size_t sent = 0;
  for (const Expected& b : buttons) {
    auto* button = Find<QToolButton>(b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(button->geometry(), QRect(177, b.y, 88, 32)) << b.name;
    Click(b.name);
    ASSERT_EQ(api_.Server().RequestCount(), ++sent);
    const std::string body = api_.Server().Request(sent - 1).body;
    EXPECT_EQ(FormField(body, "from"), "auto");
    EXPECT_EQ(FormField(body, "to"), b.code) << b.name;
    EXPECT_EQ(result_->toPlainText(), QString::fromUtf8(b.code) + QStringLiteral(":你好 world"))
        << "the service accepted the sign and the result box shows its answer";
    EXPECT_TRUE(status_->text().isEmpty()) << b.name;
    EXPECT_EQ(source_->toPlainText(), QStringLiteral("你好 world"));
  }
}

// The service speaks UTF-8 both ways. The source holds a heart, an emoji,
// Korean and a c-cedilla, and each target answers with letters of its own:
// none of it may come out as "?" on either side, nor break the sign.
TEST_F(TranslateWindowTest, EveryTargetLanguageTravelsUnchangedBothWays) {
  // Every answer, and the source below, holds characters outside GBK. A GBK step anywhere on the
  // path would turn them into "?" or spoil the sign.
  const std::map<std::string, std::string> answers = {
      {"zh-CHS", "我 ❤ 😀 你好，就这样"},
      {"ja", "私 ❤ 😀 こんにちは〜それです"},
      {"EN", "I ❤ 😀 hello — that’s it, naïve café"},
      {"ko", "나 ❤ 😀 안녕하세요, 그거"},
      {"fr", "Je ❤ 😀 salut, ça : où ? Cœur naïf, à bientôt, garçon"},
      {"ru", "Я ❤ 😀 привет, это ёлка; Ђ Ї"},
      {"pt", "Eu ❤ 😀 olá, isso: Não, ação, coração, você"},
      {"es", "Yo ❤ 😀 hola, eso: ¿Dónde está el niño? ¡Año!"},
      {"vi", "Tôi ❤ 😀 xin chào, cái đó: tiếng Việt đẹp lắm, ư ơ đ"},
  };
  api_.translate = [&](const std::string&, const std::string& to) {
    const auto known = answers.find(to);
    // Answers by target code, so a wrong code shows up as "unknown" plus the code.
    return std::vector<std::string>{known != answers.end() ? known->second : "unknown " + to};
  };
  const QString source = QStringLiteral("I ❤ 😀 안녕 ça");
  source_->setPlainText(source);
  // The table and kTargets must match in size, so that every target is checked.
  ASSERT_EQ(std::size(ombrix::TranslateWindow::kTargets), answers.size());
  size_t sent = 0;
  for (const auto& target : ombrix::TranslateWindow::kTargets) {
    SCOPED_TRACE(target.code);
    Click(target.name);
    ASSERT_EQ(api_.Server().RequestCount(), ++sent);
    const std::string body = api_.Server().Request(sent - 1).body;
    // Decoded, q equals the typed text as UTF-8.
    EXPECT_EQ(PercentDecode(FormField(body, "q")), source.toStdString())
        << "the text reaches the service as typed";
    EXPECT_EQ(result_->toPlainText().toStdString(), answers.at(target.code))
        << "the service took the sign, and its answer is shown as written";
    EXPECT_TRUE(status_->text().isEmpty()) << status_->text().toStdString();
    // LastTranslation keeps the whole raw answer body, not only the element that was shown.
    EXPECT_EQ(ombrix::LastTranslation(),
              FakeTranslationApi::ArrayAnswer({answers.at(target.code)}));
  }
}

TEST_F(TranslateWindowTest, ShowsOnlyTheFirstElementDecodedAndKeepsTheRawAnswer) {
  const std::vector<std::string> elements = {R"(第一行\n第二行 \"引号\" \u4f60\u597d)", "second"};
  api_.translate = [&](const std::string&, const std::string&) { return elements; };
  source_->setPlainText(QStringLiteral("两行"));
  Click("超级按钮1");
  EXPECT_EQ(result_->toPlainText(), QStringLiteral("第一行\n第二行 \"引号\" 你好"))
      << "a line break is a line break, an escaped quote does not cut the text";
  EXPECT_EQ(ombrix::LastTranslation(), FakeTranslationApi::ArrayAnswer(elements));
}

TEST_F(TranslateWindowTest, EveryFailureLeavesAnEmptyResultBox) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // Each arrange step breaks one thing after a working translation. An empty box afterwards
  // therefore shows the old result was cleared, not that it was never filled.
  const Case cases[] = {
      {"wrong secret", [] { setenv("YoudaoAppSecret", "not-the-secret", 1); }},
      {"an HTML page",
       [this] { api_.Server().Script(Reply::Status(502, "<html>bad gateway</html>")); }},
      {"an empty answer", [this] { api_.Server().Script(Reply::Status(200)); }},
      {"a broken answer",
       [this] {
         // The header promises 90 bytes, but only 8 follow, so the body is cut short.
         api_.Server().Script(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"transl"));
       }},
      {"no server",
       [] {
         // The server is started only to get an address, then stopped, so nothing is expected to
         // answer there.
         LoopbackServer gone;
         const std::string url = gone.Url("/api");
         gone.Stop();
         setenv("YoudaoApiUrl", url.c_str(), 1);
       }},
  };
  for (const Case& c : cases) {
    // Restores the settings that the previous case's arrange step changed.
    TranslateTest::SetUp();  // settings back to the working ones
    source_->setPlainText(QStringLiteral("hello"));
    Click("超级按钮3");
    ASSERT_EQ(result_->toPlainText(), QStringLiteral("EN:hello")) << "works before: " << c.what;
    c.arrange();
    Click("超级按钮3");
    EXPECT_TRUE(result_->toPlainText().isEmpty()) << c.what;
    // Each failure must leave a reason in the status line; a dialog is ruled out after the loop.
    EXPECT_FALSE(status_->text().isEmpty()) << c.what << ": the status line says why";
  }
  EXPECT_TRUE(prompts_->records.empty()) << "a failed request is told in the status line";
}

TEST_F(TranslateWindowTest, TheStatusLineSaysWhatTheServiceOrTheNetworkDid) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* told;
  };
  const Case cases[] = {
      {"wrong key", [] { setenv("YoudaoAppKey", "ffffffffffffffff", 1); },
       "翻译服务返回错误码 108：应用ID无效，请检查应用ID"},
      {"wrong secret", [] { setenv("YoudaoAppSecret", "not-the-secret", 1); },
       "翻译服务返回错误码 202：签名检验失败，请检查应用ID和应用密钥"},
      {"quota",
       [this] { api_.Server().Script(Reply::Status(200, R"({"errorCode":"401","l":"auto2EN"})")); },
       "翻译服务返回错误码 401：账户已经欠费，请充值"},
      {"no server",
       [] {
         LoopbackServer gone;
         const std::string url = gone.Url("/api");
         gone.Stop();
         setenv("YoudaoApiUrl", url.c_str(), 1);
       },
       "连不上服务器 {host}（网络不通，或者服务器没有开），没有收到翻译服务的回答"},
  };
  for (const Case& c : cases) {
    TranslateTest::SetUp();
    c.arrange();
    source_->setPlainText(QStringLiteral("hello"));
    Click("超级按钮3");
    const char* url = std::getenv("YoudaoApiUrl");
    // The "{host}" placeholder in the expected text is filled from UrlHost of the address
    // currently in force.
    EXPECT_EQ(status_->text(), QString::fromUtf8(c.told).replace(
                                   QStringLiteral("{host}"),
                                   QString::fromStdString(ombrix::UrlHost(url ? url : "", true))))
        << c.what;
    EXPECT_TRUE(result_->toPlainText().isEmpty()) << c.what;
    // With no server there is no raw answer to keep.
    if (std::string(c.what) != "no server") {
      EXPECT_NE(ombrix::LastTranslation().find("errorCode"), std::string::npos)
          << c.what << ": the raw answer is kept";
    }
  }
  // The last case left a dead address, so the settings are restored; a successful click must then
  // empty the status line.
  TranslateTest::SetUp();
  Click("超级按钮3");
  EXPECT_TRUE(status_->text().isEmpty()) << "a translation clears the last complaint";
}

// An answer past its limit (a 300 MB one took 1.7 GB, then showed nothing
// without a word) is not read on, and the status line says so.
TEST_F(TranslateWindowTest, AnAnswerPastItsLimitIsNotReadAndSaysSo) {
  // Produces the body piece by piece instead of holding it in memory; each call fills the piece it
  // is asked for with spaces.
  const auto fill = [](std::uint64_t, char* out, std::size_t size) {
    std::fill(out, out + size, ' ');
  };
  for (const bool chunked : {false, true}) {
    // 300ull << 20 is 300 × 1048576 bytes, far above the 1 MB limit that the message names.
    Reply huge = Reply::Generated(200, 300ull << 20, fill);
    // The second pass sends the body chunked, in 64 KB pieces, so there is no Content-Length to
    // reject up front and the limit must hold while reading.
    if (chunked) huge.Chunked(64 * 1024);
    api_.Server().Script(huge);
    source_->setPlainText(QStringLiteral("hello"));
    Click("超级按钮3");
    EXPECT_EQ(status_->text(), QStringLiteral("翻译服务的回答太大（超过 1 MB），没有读取"));
    EXPECT_TRUE(result_->toPlainText().isEmpty());
  }
  // Within it, as before.
  Click("超级按钮3");
  EXPECT_TRUE(status_->text().isEmpty());
  EXPECT_EQ(result_->toPlainText(), QStringLiteral("EN:hello"));
}

// An address written without its scheme ("openapi.youdao.com/api") was taken
// for no address: it goes out over https. The stand-in here speaks TLS with a
// certificate no one trusts, which shows where the request went.
TEST_F(TranslateWindowTest, AnAddressWithoutItsSchemeGoesOutOverHttps) {
  // This server's certificate is not trusted, so a TLS failure at it proves the request went out
  // over https.
  LoopbackServer tls({.tls = true});
  // Host, port and path, but no scheme.
  const std::string typed = "127.0.0.1:" + std::to_string(tls.Port()) + "/api";
  setenv("YoudaoApiUrl", typed.c_str(), 1);
  source_->setPlainText(QStringLiteral("hello"));
  Click("超级按钮3");
  EXPECT_TRUE(tls.WaitForTlsFailures(1)) << "an https request reached the address";
  EXPECT_TRUE(prompts_->records.empty()) << "the address counts as set";
  EXPECT_TRUE(status_->text().startsWith(
      QStringLiteral("服务器 127.0.0.1:%1 的证书不被信任").arg(tls.Port())))
      << status_->text().toStdString();
}

TEST_F(TranslateWindowTest, WithoutAddressOrKeysNothingIsSentAndTheUserIsToldWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<const char*> missing;  // as the message names them
    // told is the expected start of the question text, and missing lists the labels that must
    // appear in it, in the order they are named.
    const char* told = "翻译服务还没有设置好，无法翻译。";
  };
  const Case cases[] = {
      {"no key", [] { unsetenv("YoudaoAppKey"); }, {"应用ID（YoudaoAppKey）"}},
      {"no secret", [] { unsetenv("YoudaoAppSecret"); }, {"应用密钥（YoudaoAppSecret）"}},
      {"no address", [] { unsetenv("YoudaoApiUrl"); }, {"接口地址（YoudaoApiUrl）"}},
      // Filled but not an address: what is wrong with it is said.
      {"not a web address",
       [] { setenv("YoudaoApiUrl", "file:///etc/passwd", 1); },
       {"接口地址（YoudaoApiUrl）"},
       "翻译服务的接口地址填写得不对：不是 http 或 https 开头的地址（这里是 file://）。"},
      {"not an address at all",
       [] { setenv("YoudaoApiUrl", "youdao", 1); },
       {"接口地址（YoudaoApiUrl）"},
       "翻译服务的接口地址填写得不对：不是网址"},
      {"nothing set",
       [] {
         for (const char* name : {"YoudaoApiUrl", "YoudaoAppKey", "YoudaoAppSecret"})
           unsetenv(name);
       },
       {"接口地址（YoudaoApiUrl）", "应用ID（YoudaoAppKey）", "应用密钥（YoudaoAppSecret）"}},
  };
  for (const Case& c : cases) {
    TranslateTest::SetUp();
    source_->setPlainText(QStringLiteral("hello"));
    Click("超级按钮3");
    // A working translation comes first, so the empty box afterwards shows it was cleared.
    ASSERT_EQ(result_->toPlainText(), QStringLiteral("EN:hello"));
    const size_t sent = api_.Server().RequestCount();
    c.arrange();
    prompts_->records.clear();
    opened_.clear();
    // The single question is answered yes, which must open the settings at the first missing
    // setting.
    prompts_->questionAnswers = {true};
    Click("超级按钮3");
    // When a setting is missing or invalid, nothing may reach the server.
    EXPECT_EQ(api_.Server().RequestCount(), sent) << c.what << ": no request";
    EXPECT_TRUE(result_->toPlainText().isEmpty()) << c.what;
    EXPECT_EQ(status_->text(), QStringLiteral("翻译服务还没有设置好")) << c.what;
    ASSERT_EQ(prompts_->records.size(), 1u) << c.what;
    const auto& asked = prompts_->records[0];
    EXPECT_EQ(asked.kind, QStringLiteral("question"));
    EXPECT_EQ(asked.title, QStringLiteral("提示信息"));
    EXPECT_EQ(asked.owner, window_);
    EXPECT_TRUE(asked.text.startsWith(QString::fromUtf8(c.told)))
        << c.what << ": " << asked.text.toStdString();
    EXPECT_TRUE(asked.text.endsWith(QStringLiteral("是否现在打开设置？"))) << c.what;
    for (const char* label : c.missing)
      EXPECT_TRUE(asked.text.contains(QString::fromUtf8(label))) << c.what << ": " << label;
    ASSERT_EQ(opened_.size(), 1u) << c.what << ": yes opens the settings";
    EXPECT_EQ(opened_[0].first, window_);
    // The setting name is the text inside the full-width parentheses of the first label. section
    // keeps what follows the opening parenthesis, and chopped(1) drops the closing one; for
    // example, "应用ID（YoudaoAppKey）" gives "YoudaoAppKey".
    const std::string first =
        QString::fromUtf8(c.missing[0]).section(QStringLiteral("（"), 1).chopped(1).toStdString();
    EXPECT_EQ(opened_[0].second, first) << c.what << ": at the first missing setting";
  }
  // Declining leaves the settings closed.
  unsetenv("YoudaoAppKey");
  opened_.clear();
  // No answer is queued for this question. The test expects that to count as declining, so nothing
  // is opened.
  Click("超级按钮3");
  EXPECT_TRUE(opened_.empty());
}

// A service that never answers, or trickles its answer a byte a second, is
// asked off the window thread: the window shows that it waits and stays
// usable, and closing it ends the request at once.
TEST_F(TranslateWindowTest, ASilentOrTricklingServiceNeitherFreezesTheWindowNorHoldsItsClose) {
  // At one byte a second, the padded answer stays unfinished for minutes, far longer than the
  // 3-second close limit.
  const std::string body = FakeTranslationApi::ArrayAnswer({"late"}) + std::string(200, ' ');
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {
      {"silent", Reply::Silence()},
      {"trickling",
       Reply::Raw(head + body).Trickle(1, std::chrono::milliseconds(1000), head.size())},
  };
  size_t asked = 0;
  for (const auto& c : cases) {
    // close destroyed the window in the previous case, so a new one is opened.
    if (window_.isNull()) Open();
    api_.Server().Script(c.reply);
    source_->setPlainText(QStringLiteral("hello"));
    // The button is clicked directly rather than through Click, which would wait for an answer
    // that never comes.
    QTest::mouseClick(Find<QToolButton>("超级按钮3"), Qt::LeftButton);
    // Waiting until the server holds the request ensures the busy state is checked while the
    // request is still open.
    ASSERT_TRUE(api_.Server().WaitForRequests(++asked)) << c.what;
    EXPECT_TRUE(window_->Translating()) << c.what;
    EXPECT_EQ(status_->text(), QStringLiteral("正在翻译…")) << c.what;
    for (const auto& target : ombrix::TranslateWindow::kTargets)
      EXPECT_FALSE(Find(target.name)->isEnabled()) << c.what << ": " << target.name;
    EXPECT_EQ(window_->cursor().shape(), Qt::BusyCursor) << c.what;
    // The window answers meanwhile: typing goes on.
    source_->moveCursor(QTextCursor::End);
    QTest::keyClicks(source_, QStringLiteral(" world"));
    EXPECT_EQ(source_->toPlainText(), QStringLiteral("hello world")) << c.what;

    QElapsedTimer clock;
    clock.start();
    // Closing must end the pending request at once; the window has to be gone within 3 seconds.
    window_->close();
    // The server would hold the request for half a minute or more.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_.isNull(); }, 3000)) << c.what;
    EXPECT_LT(clock.elapsed(), 3000) << c.what;
  }
  EXPECT_TRUE(prompts_->records.empty());
}

TEST_F(TranslateWindowTest, AnEmptySourceStillAsksTheService) {
  Click("超级按钮2");
  ASSERT_EQ(api_.Server().RequestCount(), 1u);
  // The request body starts with an empty q field.
  EXPECT_EQ(api_.Server().Request(0).body.substr(0, 7), "q=&from");
  EXPECT_EQ(result_->toPlainText(), QStringLiteral("ja:"));
}

// ---- the translation window beside a selection or a captured region -------------

class TranslationPopupTest : public TranslateTest {
 protected:
  void SetUp() override {
    TranslateTest::SetUp();
    // Each process gets its own ini file, so the kept target language starts unset.
    config_ = std::filesystem::temp_directory_path() /
              ("ombrix-popup-" + std::to_string(::getpid()) + ".ini");
    // Removing any leftover file keeps "Chinese until one is chosen" true on a rerun.
    std::filesystem::remove(config_);
    setenv("OMBRIX_CONFIG", config_.c_str(), 1);
    ombrix::SetSettingsOpener([this](QWidget* parent, const char* name) {
      opened_.emplace_back(parent, name ? name : "");
    });
  }
  void TearDown() override {
    // data() is null once the popup is gone, and deleting null does nothing.
    delete popup_.data();
    ombrix::SetSettingsOpener(nullptr);
    std::filesystem::remove(config_);
    unsetenv("OMBRIX_CONFIG");
    TranslateTest::TearDown();
  }
  // Shows `source` beside `region` and waits for what comes of it.
  void Show(const QString& source, QRect region = {}) {
    // spoken_ collects what would be read aloud. The region is empty unless one is given.
    popup_ = ombrix::ShowTranslationPopup(nullptr, source, region,
                                          [this](const QString& text) { spoken_ << text; });
    ASSERT_NE(popup_, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !popup_->Translating(); }, 20000));
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    return ombrix::testkit::Find<T>(popup_, name);
  }
  QString Text(const char* name) { return Find<QPlainTextEdit>(name)->toPlainText(); }
  // Reads the whole config file, to check what was kept.
  std::string Kept() {
    std::ifstream in(config_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  ombrix::testkit::ScopedRecordingPrompts prompts_;
  std::filesystem::path config_;
  std::vector<std::pair<QWidget*, std::string>> opened_;
  QStringList spoken_;
  QPointer<ombrix::TranslationPopup> popup_;
};

TEST_F(TranslationPopupTest, TranslatesIntoTheKeptLanguageAndKeepsANewChoice) {
  Show(QStringLiteral("hello 世界"));
  EXPECT_EQ(popup_->TargetCode(), QStringLiteral("zh-CHS")) << "Chinese until one is chosen";
  EXPECT_EQ(Text("编辑框_原文"), QStringLiteral("hello 世界"));
  EXPECT_EQ(Text("编辑框_译文"), QStringLiteral("zh-CHS:hello 世界"));
  EXPECT_TRUE(Find<QLabel>("标签_状态")->text().isEmpty());
  EXPECT_FALSE(Find<QPushButton>("按钮_设置")->isVisible());

  // Another language translates again at once and is kept for the next time.
  auto* target = Find<QComboBox>("组合框_目标语言");
  ASSERT_EQ(target->count(), 9);
  const int english = target->findData(QStringLiteral("EN"));
  ASSERT_GE(english, 0);
  EXPECT_EQ(target->itemText(english), QStringLiteral("译成英文"));
  target->setCurrentIndex(english);
  // activated is the signal for a user's choice, and setCurrentIndex does not emit it, so it is
  // emitted here by hand.
  Q_EMIT target->activated(english);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !popup_->Translating(); }, 20000));
  EXPECT_EQ(Text("编辑框_译文"), QStringLiteral("EN:hello 世界"));
  EXPECT_NE(Kept().find("TranslationTarget=EN"), std::string::npos) << Kept();

  // A new popup starts with it; a corrected source is translated again.
  delete popup_.data();
  Show(QStringLiteral("second"), QRect(100, 100, 50, 20));
  EXPECT_EQ(popup_->TargetCode(), QStringLiteral("EN"));
  EXPECT_EQ(Text("编辑框_译文"), QStringLiteral("EN:second"));
  Find<QPlainTextEdit>("编辑框_原文")->setPlainText(QStringLiteral("corrected"));
  QTest::mouseClick(Find<QPushButton>("按钮_翻译"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !popup_->Translating(); }, 20000));
  EXPECT_EQ(Text("编辑框_译文"), QStringLiteral("EN:corrected"));

  // Either side is copied and read aloud.
  QTest::mouseClick(Find<QPushButton>("按钮_复制原文"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>("按钮_复制译文"), Qt::LeftButton);
  // Clipboard writes show up as prompt records of kind "clipboard".
  const auto copied = prompts_->OfKind(QStringLiteral("clipboard"));
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].text, QStringLiteral("corrected"));
  EXPECT_EQ(copied[1].text, QStringLiteral("EN:corrected"));
  QTest::mouseClick(Find<QPushButton>("按钮_朗读原文"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>("按钮_朗读译文"), Qt::LeftButton);
  EXPECT_EQ(spoken_, (QStringList{QStringLiteral("corrected"), QStringLiteral("EN:corrected")}));
  // Four requests: the first show, the language change, the second show and the translate click.
  EXPECT_EQ(api_.Server().RequestCount(), 4u);
}

TEST_F(TranslationPopupTest, WithoutTheServiceTheSourceStaysWithTheWayToTheSettings) {
  const struct {
    const char* what;
    const char* unset;  // the setting left out
    const char* told;
  } cases[] = {
      {"no key", "YoudaoAppKey", "翻译服务还没有设置好，无法翻译。"},
      {"no address", "YoudaoApiUrl", "翻译服务还没有设置好，无法翻译。"},
  };
  for (const auto& c : cases) {
    TranslateTest::SetUp();
    // The setting is removed after SetUp, which had restored all three.
    unsetenv(c.unset);
    opened_.clear();
    Show(QStringLiteral("读出来的文字"));
    EXPECT_EQ(api_.Server().RequestCount(), 0u) << c.what;
    EXPECT_EQ(Text("编辑框_原文"), QStringLiteral("读出来的文字")) << c.what;
    EXPECT_TRUE(Text("编辑框_译文").isEmpty()) << c.what;
    EXPECT_EQ(Find<QLabel>("标签_状态")->text(), QString::fromUtf8(c.told)) << c.what;
    auto* settings = Find<QPushButton>("按钮_设置");
    ASSERT_TRUE(settings->isVisible()) << c.what;
    QTest::mouseClick(settings, Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1u) << c.what;
    EXPECT_EQ(opened_[0].first, popup_.data());
    // The settings open at the setting that was left out.
    EXPECT_EQ(opened_[0].second, c.unset) << c.what;
    EXPECT_TRUE(prompts_->records.empty()) << c.what << ": no dialog in the way";
  }
  // Nothing to translate is said, and nothing is sent.
  TranslateTest::SetUp();
  // The text holds only blanks and a line break, so nothing is sent and the settings button stays
  // hidden.
  Show(QStringLiteral("  \n"));
  EXPECT_EQ(Find<QLabel>("标签_状态")->text(), QStringLiteral("没有要翻译的文字。"));
  EXPECT_FALSE(Find<QPushButton>("按钮_设置")->isVisible());
  EXPECT_EQ(api_.Server().RequestCount(), 0u);
}

}  // namespace
