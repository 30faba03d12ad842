#include "net/inet.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "http_test_support.h"
#include "loopback_server.h"
#include "net/http_transfer.h"
#include "net/transfer_cancel.h"
#include "net/url.h"
#include "text/text.h"

namespace {

using ombrix::ClearCookieStore;
using ombrix::InetFetch;
using ombrix::InetOptions;
using ombrix::kDefaultAgent;
using ombrix::testing::SecondsFor;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

// Expected agent line; with no caller agent it comes first after Host in every default head.
const std::string kAgentLine = "User-Agent: " + std::string(kDefaultAgent);
// The client adds this content type to every request, GETs included, unless the caller gives its
// own.
const std::string kFormType = "Content-Type: application/x-www-form-urlencoded";

// Every test starts with an empty process-wide cookie store: cookies are
// kept per host, and every server here is 127.0.0.1.
class InetTest : public ::testing::Test {
 protected:
  // Clearing on both sides keeps a Set-Cookie seen in one test from turning into a Cookie line in
  // the next.
  void SetUp() override { ClearCookieStore(); }
  void TearDown() override { ClearCookieStore(); }

  // The port is part of Host because each LoopbackServer listens on its own port, so the expected
  // line is rebuilt per test.
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(server_.Port()); }

  // Requests to this server are numbered from 0 in arrival order over the whole test, so a loop
  // can use Request(i) only while each case makes exactly one request.
  LoopbackServer server_;
};

// ---- what goes on the wire --------------------------------------------------

struct WireCase {
  const char* name;
  // 0 is GET and 1 is POST; per the cases below, any other value sends a GET that carries the
  // body.
  int method = 0;
  std::string body{};
  // When non-empty this replaces body, and its length is counted, not read up to a zero byte.
  std::string bodyBytes{};
  std::string extraHeaders{};
  // nullopt gives InetFetch no cookie text, so the store decides the Cookie line; an empty string
  // is a given text that adds none.
  std::optional<std::string> cookies{};
  std::string verb{};
  // Expected order: default agent, caller lines in their order, then the defaults the caller did
  // not name, then Content-Length or a given Cookie line last.
  std::vector<std::string> lines{};  // after the Host line; "{url}" is the request's address
  // Bytes the server must receive after the head; empty for any request that sends no body.
  std::string sentBody{};
};

std::vector<WireCase> WireCases() {
  // 2 << 20 is 2,097,152 bytes, the Content-Length the case expects; no Expect header may appear,
  // or the head would not match.
  const std::string twoMegabytes(2 << 20, 'z');
  return {
      {.name = "plain GET gets the completed defaults",
       .verb = "GET",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType}},
      {.name = "a GET sends no body even when given one",
       .body = "x=1",
       .verb = "GET",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType}},
      {.name = "POST sends the body text with its length",
       .method = 1,
       .body = "a=1&b=%E4",
       .verb = "POST",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Content-Length: 9"},
       .sentBody = "a=1&b=%E4"},
      {.name = "body bytes win over the body text, zeros included",
       .method = 1,
       .body = "ignored",
       .bodyBytes = std::string("\0\1\2zz", 5),
       .verb = "POST",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Content-Length: 5"},
       .sentBody = std::string("\0\1\2zz", 5)},
      {.name = "an empty POST still says its length",
       .method = 1,
       .verb = "POST",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Content-Length: 0"}},
      {.name = "a method other than 0 and 1 is a GET that carries the body",
       .method = 2,
       .body = "q",
       .verb = "GET",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Content-Length: 1"},
       .sentBody = "q"},
      {.name = "a big body goes out at once, without asking to continue",
       .method = 1,
       .bodyBytes = twoMegabytes,
       .verb = "POST",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Content-Length: 2097152"},
       .sentBody = twoMegabytes},
      {.name = "a given cookie text is the last header line",
       .cookies = "sid=1; lang=zh",
       .verb = "GET",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType,
                 "Cookie: sid=1; lang=zh"}},
      {.name = "a given empty cookie text adds no Cookie line",
       .cookies = "",
       .verb = "GET",
       .lines = {kAgentLine, "Referer: {url}", "Accept: */*", "Accept-Language: zh-cn", kFormType}},
      {.name = "an Accept of the caller gets no second one",
       .extraHeaders = "Accept: text/html",
       .verb = "GET",
       .lines = {kAgentLine, "Accept: text/html", "Referer: {url}", "Accept-Language: zh-cn",
                 kFormType}},
      {.name = "Accept-Language alone still gets Accept",
       .extraHeaders = "Accept-Language: en",
       .verb = "GET",
       .lines = {kAgentLine, "Accept-Language: en", "Referer: {url}", "Accept: */*", kFormType}},
      {.name = "a single User-Agent line is the agent, sent as written",
       .extraHeaders = "User-Agent:Custom/1.0 (x)",
       .verb = "GET",
       .lines = {"User-Agent:Custom/1.0 (x)", "Referer: {url}", "Accept: */*",
                 "Accept-Language: zh-cn", kFormType}},
      {.name = "a User-Agent line among others is the agent",
       .extraHeaders = "X-A: 1\r\nUser-Agent: Two/2\r\nX-B: 2",
       .verb = "GET",
       .lines = {"X-A: 1", "User-Agent: Two/2", "X-B: 2", "Referer: {url}", "Accept: */*",
                 "Accept-Language: zh-cn", kFormType}},
      {.name = "any line holding User-Agent: names the agent",
       .extraHeaders = "X-User-Agent: Shadow",
       .verb = "GET",
       .lines = {"User-Agent: Shadow", "X-User-Agent: Shadow", "Referer: {url}", "Accept: */*",
                 "Accept-Language: zh-cn", kFormType}},
      {.name = "the caller's Referer and Content-Type are kept",
       .method = 1,
       .body = "{}",
       .extraHeaders = "Referer: http://elsewhere/\r\nContent-Type: application/json",
       .verb = "POST",
       .lines = {kAgentLine, "Referer: http://elsewhere/", "Content-Type: application/json",
                 "Accept: */*", "Accept-Language: zh-cn", "Content-Length: 2"},
       .sentBody = "{}"},
      {.name = "an empty-valued line still goes out, blank lines do not",
       .extraHeaders = "X-Empty:\r\n\r\nX-B: 2\r\n",
       .verb = "GET",
       .lines = {kAgentLine, "X-Empty:", "X-B: 2", "Referer: {url}", "Accept: */*",
                 "Accept-Language: zh-cn", kFormType}},
  };
}

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(InetTest, SendsExactlyTheCompletedRequest) {
  const std::string url = server_.Url("/wire?q=1");
  const std::vector<WireCase> cases = WireCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const WireCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // One reply per case, consumed by this case's single request.
    server_.Script(Reply::Status(200, "ok"));
    // Kept outside the options because they hold a pointer to it, which must stay valid through
    // the call.
    std::string cookies = c.cookies.value_or("");
    InetOptions options;
    options.method = c.method;
    options.body = c.body;
    options.bodyBytes = c.bodyBytes;
    options.extraHeaders = c.extraHeaders;
    // Left null otherwise, so cases without a cookie text exercise the store, which the fixture
    // has emptied.
    if (c.cookies) options.cookies = &cookies;

    EXPECT_EQ(InetFetch(url, options), "ok");

    // The whole head is compared as one string, so any extra, missing or reordered header line
    // fails the case.
    std::string expected = c.verb + " /wire?q=1 HTTP/1.1\r\n" + Host() + "\r\n";
    for (const std::string& line : c.lines) expected += Replace(line, "{url}", url) + "\r\n";
    expected += "\r\n";
    const auto request = server_.Request(i);
    EXPECT_EQ(request.Head(), expected);
    EXPECT_EQ(request.body, c.sentBody);
  }
}

// Dot segments and the malformed escape %zz go out unchanged; only spaces are escaped, as %20.
TEST_F(InetTest, SendsThePathAsWrittenExceptForSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/../b/./c?x=1&y=/z", "/a/../b/./c?x=1&y=/z"},
      {"/two words?q=a b", "/two%20words?q=a%20b"},
      {"/%41%zz", "/%41%zz"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    server_.Script(Reply::Status(200, "ok"));
    EXPECT_EQ(InetFetch(server_.Url(cases[i].first)), "ok") << cases[i].first;
    EXPECT_EQ(server_.Request(i).target, cases[i].second);
  }
}

TEST_F(InetTest, ReturnsTheBodyBytesAsReceivedWhateverTheStatus) {
  // Sixteen bytes given by count because the literal holds a zero byte; a 404 body is returned
  // just like a 200 one.
  const std::string bytes("\0\xff\xd6\xd0 not found\r\n", 16);
  server_.Script(Reply::Status(404, bytes, {"Content-Type: application/octet-stream"}));
  EXPECT_EQ(InetFetch(server_.Url("/missing")), bytes);
}

TEST_F(InetTest, DecodesAChunkedBody) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "piece " + std::to_string(i) + ";";
  // The body of about forty thousand bytes spans many chunks, and the Set-Cookie pair is reported
  // without its path attribute.
  server_.Script(Reply::Status(200, body, {"Set-Cookie: c=1; path=/"}).Chunked(1000));
  std::string responseCookies;
  EXPECT_EQ(InetFetch(server_.Url(), {.responseCookies = &responseCookies}), body);
  EXPECT_EQ(responseCookies, "c=1");
}

TEST_F(InetTest, ReadsAHundredMegabyteBody) {
  // 100ull << 20 is 104,857,600 bytes; the pattern check finds any byte lost, doubled or shifted
  // while reading.
  constexpr std::uint64_t kSize = 100ull << 20;
  server_.Script(Reply::Generated(200, kSize, ombrix::testing::FillPattern));
  const std::string body = InetFetch(server_.Url("/big"));
  ASSERT_EQ(body.size(), kSize);
  EXPECT_EQ(ombrix::testing::FirstPatternMismatch(body), -1);
}

// ---- cookies -----------------------------------------------------------------

struct SetCookieCase {
  const char* name;
  // Raw header lines added to a 200 reply whose body is "body".
  std::vector<std::string> lines;
  // The pairs joined by "; ", attributes dropped; empty when no line names a cookie.
  std::string expected;
};

TEST_F(InetTest, CollectsThePairsOfTheSetCookieLines) {
  const std::vector<SetCookieCase> cases = {
      {"pairs before their attributes",
       {"Set-Cookie: x=1; path=/", "Set-Cookie: y=2; HttpOnly"},
       "x=1; y=2"},
      {"a pair with no attribute after it still counts", {"Set-Cookie: solo=1"}, "solo=1"},
      {"blanks around the pair go", {"Set-Cookie:   spaced=3   ; path=/"}, "spaced=3"},
      {"a line without a pair adds nothing", {"Set-Cookie: ; path=/", "Set-Cookie: z=9"}, "z=9"},
      {"the header name is matched with case", {"set-cookie: lower=1; path=/"}, ""},
      {"other headers do not count", {"X-Note: Set-Cookie x=1; y"}, ""},
      {"a header block far beyond 5000 bytes is read whole",
       {"X-Big: " + std::string(20000, 'a'), "Set-Cookie: late=1; path=/"},
       "late=1"},
  };
  for (const SetCookieCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(Reply::Status(200, "body", c.lines));
    // Preset so that an empty result shows the text is overwritten, not appended to or left as it
    // was.
    std::string responseCookies = "stale";
    EXPECT_EQ(InetFetch(server_.Url(), {.responseCookies = &responseCookies}), "body");
    EXPECT_EQ(responseCookies, c.expected);
    // Each case's cookies would otherwise go out with the next case's request.
    ClearCookieStore();
  }
}

// Incoming pairs come first, replace stored ones of the same name, and a value of "deleted"
// removes the name: from "a=1; x=0; gone=5" with x=1 and gone=deleted the result is "x=1; a=1".
TEST_F(InetTest, MergesTheResponseCookiesIntoAGivenCookieText) {
  server_.Script(Reply::Status(200, "", {"Set-Cookie: x=1; path=/", "Set-Cookie: gone=deleted"}));
  std::string cookies = "a=1; x=0; gone=5";
  std::string responseCookies;
  InetFetch(server_.Url(), {.cookies = &cookies, .responseCookies = &responseCookies});
  // The request carries the given text exactly as it was before the merge.
  EXPECT_EQ(server_.Request(0).Header("Cookie"), "a=1; x=0; gone=5");
  EXPECT_EQ(cookies, "x=1; a=1");
  // The merge rewrites its incoming text without blanks.
  EXPECT_EQ(responseCookies, "x=1;gone=deleted");
}

// The first request finds the store empty; its reply fills it for the second.
TEST_F(InetTest, TheStoreKeepsAndSendsTheSiteCookiesAcrossRequests) {
  server_.Script({Reply::Status(200, "", {"Set-Cookie: sid=abc; Path=/"}), Reply::Status(200)});
  InetFetch(server_.Url("/login"));
  InetFetch(server_.Url("/next"));
  EXPECT_FALSE(server_.Request(0).HasHeader("Cookie"));
  // The store's line goes with the agent line, ahead of the completed header text.
  const std::string url = server_.Url("/next");
  // A store cookie goes right after the agent line, while a given cookie text goes last.
  EXPECT_EQ(server_.Request(1).Head(), "GET /next HTTP/1.1\r\n" + Host() + "\r\n" + kAgentLine +
                                           "\r\nCookie: sid=abc\r\nReferer: " + url +
                                           "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n" +
                                           kFormType + "\r\n\r\n");
}

// A given text, even an empty one, replaces the store for that request both ways: nothing from the
// store is sent, and the reply's cookie goes into the text instead of the store.
TEST_F(InetTest, AGivenCookieTextKeepsTheStoreOutOfTheRequest) {
  server_.Script({Reply::Status(200, "", {"Set-Cookie: sid=abc; Path=/"}),
                  Reply::Status(200, "", {"Set-Cookie: other=1; Path=/"}), Reply::Status(200)});
  InetFetch(server_.Url());  // fills the store
  std::string cookies;       // given, empty
  InetFetch(server_.Url(), {.cookies = &cookies});
  InetFetch(server_.Url());

  EXPECT_FALSE(server_.Request(1).HasHeader("Cookie"));
  EXPECT_EQ(cookies, "other=1");
  EXPECT_EQ(server_.Request(2).Header("Cookie"), "sid=abc");  // "other" never reached the store
}

// The cookie set on the 302 is stored before the redirect is followed, so the second hop already
// sends it.
TEST_F(InetTest, TheStoreTakesCookiesSetOnTheWayThroughARedirect) {
  server_.Script({Reply::Status(302, "", {"Location: /next", "Set-Cookie: step=1; Path=/"}),
                  Reply::Status(200, "arrived")});
  EXPECT_EQ(InetFetch(server_.Url("/start")), "arrived");
  EXPECT_EQ(server_.Request(1).Header("Cookie"), "step=1");
}

// Two threads each make 15 requests; each reply sets a cookie named after its path without the
// slash, so "/c1_4" sets c1_4=1.
TEST_F(InetTest, TheStoreIsSharedByEveryThread) {
  constexpr int kThreads = 2;
  constexpr int kPerThread = 15;
  server_.OnRequest([](const ombrix::testkit::ReceivedRequest& request) {
    const std::string name = request.target.substr(1);
    return Reply::Status(200, "", {"Set-Cookie: " + name + "=1; Path=/"});
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        InetFetch(server_.Url("/c" + std::to_string(t) + "_" + std::to_string(i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  InetFetch(server_.Url("/last"));
  // Index 30 is the /last request, since exactly 30 came before it; its Cookie line must hold all
  // 30 pairs, so no thread's store update was lost.
  const std::string sent = server_.Request(kThreads * kPerThread).Header("Cookie");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string pair = "c" + std::to_string(t) + "_" + std::to_string(i) + "=1";
      EXPECT_NE(sent.find(pair), std::string::npos) << pair << " missing from " << sent;
    }
  }
}

TEST_F(InetTest, ClearingTheStoreForgetsItsCookies) {
  server_.Script({Reply::Status(200, "", {"Set-Cookie: sid=abc; Path=/"}), Reply::Status(200)});
  InetFetch(server_.Url());
  ClearCookieStore();
  InetFetch(server_.Url());
  EXPECT_FALSE(server_.Request(1).HasHeader("Cookie"));
}

// ---- redirects -------------------------------------------------------------

TEST_F(InetTest, FollowsARedirectWithTheSameHeaderLines) {
  // The second hop sends the same agent and the first address as its Referer.
  server_.Script({Reply::Status(302, "moved", {"Location: /final"}), Reply::Status(200, "final")});
  const std::string url = server_.Url("/start");
  EXPECT_EQ(InetFetch(url), "final");
  ASSERT_EQ(server_.RequestCount(), 2u);
  const auto second = server_.Request(1);
  EXPECT_EQ(second.target, "/final");
  EXPECT_EQ(second.Header("Referer"), url);
  EXPECT_EQ(second.Header("User-Agent"), kDefaultAgent);
}

TEST_F(InetTest, AGivenCookieTextIsNotCarriedToAnotherSite) {
  LoopbackServer other;
  other.Script(Reply::Status(200, "other site"));
  // The second fetch consumes the last two replies, a same-site 302 and then its 200.
  server_.Script({Reply::Status(302, "", {"Location: " + other.Url("/landing")}),
                  Reply::Status(302, "", {"Location: /again"}), Reply::Status(200, "same site")});
  std::string cookies = "sid=secret";
  EXPECT_EQ(InetFetch(server_.Url("/go"), {.cookies = &cookies}), "other site");
  EXPECT_EQ(server_.Request(0).Header("Cookie"), "sid=secret");
  EXPECT_FALSE(other.Request(0).HasHeader("Cookie"));

  // On the same site the line goes along.
  EXPECT_EQ(InetFetch(server_.Url("/stay"), {.cookies = &cookies}), "same site");
  EXPECT_EQ(server_.Request(2).Header("Cookie"), "sid=secret");
}

TEST_F(InetTest, TheNoRedirectFlagReturnsTheRedirectItself) {
  server_.Script({Reply::Status(302, "moved", {"Location: /final"}), Reply::Status(200, "final")});
  // The 302's own body is returned, and the scripted 200 is never requested.
  EXPECT_EQ(InetFetch(server_.Url("/start"), {.noRedirect = true}), "moved");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// After a 302 the POST is repeated as a GET with no Content-Length and no body.
TEST_F(InetTest, APostRedirectedBy302ContinuesAsAGetWithoutBody) {
  server_.Script({Reply::Status(302, "", {"Location: /done"}), Reply::Status(200, "done")});
  EXPECT_EQ(InetFetch(server_.Url("/form"), {.method = 1, .body = "a=1"}), "done");
  const auto second = server_.Request(1);
  EXPECT_EQ(second.method, "GET");
  EXPECT_FALSE(second.HasHeader("Content-Length"));
  EXPECT_EQ(second.body, "");
}

TEST_F(InetTest, ARedirectLoopEndsEmpty) {
  // Every answer redirects to itself; the fetch gives up empty after at most 21 requests.
  server_.OnRequest([](const auto&) { return Reply::Status(302, "again", {"Location: /loop"}); });
  EXPECT_EQ(InetFetch(server_.Url("/loop")), "");
  EXPECT_LE(server_.RequestCount(), 21u);
}

// ---- bad addresses and broken peers ---------------------------------------------

TEST_F(InetTest, AnAddressThatIsNotHttpLeavesEverythingUntouched) {
  const std::string port = std::to_string(server_.Port());
  // Other schemes, a missing scheme, user information and an empty address are refused before any
  // connection is made.
  const std::vector<std::string> addresses = {
      "ftp://127.0.0.1:" + port + "/",
      "file:///etc/hostname",
      "127.0.0.1:" + port + "/",
      "http://user:pw@127.0.0.1:" + port + "/",
      "",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    std::string cookies = " keep = me ";
    std::string responseCookies = "untouched";
    EXPECT_EQ(InetFetch(address, {.cookies = &cookies, .responseCookies = &responseCookies}), "");
    // Unlike an unreachable peer, a refused address does not even pass the cookie text through the
    // merge, so its blanks stay.
    EXPECT_EQ(cookies, " keep = me ");
    EXPECT_EQ(responseCookies, "untouched");
  }
  // Zero connections proves every refusal happened before the network.
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(InetTest, AnUnreachablePeerGivesAnEmptyBodyAndNoResponseCookies) {
  const std::vector<std::string> addresses = {
      "http://a..b/",  // a host name that cannot resolve, decided without asking any server
      "http://127.0.0.1:" + std::to_string(ombrix::testing::ClosedPort()) + "/",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    std::string cookies = " a=1 ;b=2";
    std::string responseCookies = "stale";
    EXPECT_EQ(InetFetch(address, {.cookies = &cookies, .responseCookies = &responseCookies}), "");
    EXPECT_EQ(responseCookies, "");
    // The merge with nothing incoming still rewrites the text into "name=value; " form.
    EXPECT_EQ(cookies, "a=1; b=2");  // still passed through the merge
  }
}

TEST_F(InetTest, ATransferCutOffMidBodyGivesWhatArrived) {
  const std::string body(100'000, 'b');
  for (Reply::Ending ending : {Reply::Ending::Reset, Reply::Ending::Close}) {
    SCOPED_TRACE(ending == Reply::Ending::Reset ? "reset" : "close");
    // Announces 100,000 body bytes; the server ends the connection after 40,000 of them.
    const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 100000\r\n\r\n";
    server_.Script(Reply::Raw(head + body).CutAfter(head.size() + 40'000, ending));
    std::string cookies = "a=1";
    std::string responseCookies = "stale";
    const std::string got =
        InetFetch(server_.Url(), {.cookies = &cookies, .responseCookies = &responseCookies});
    EXPECT_EQ(got, body.substr(0, 40'000));
    // An answer cut short reports no cookies and leaves the given text unmerged, although its head
    // set one.
    EXPECT_EQ(responseCookies, "");
    EXPECT_EQ(cookies, "a=1");
  }
}

TEST_F(InetTest, AnAnswerThatIsNotHttpGivesAnEmptyBody) {
  // A foreign banner, garbage, nothing at all and a non-numeric status: each must end empty within
  // 5 s, not after a timeout.
  for (const std::string answer : {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
                                   "garbage\r\n\r\nmore garbage", "", "HTTP/1.1 abc\r\n\r\nbody"}) {
    SCOPED_TRACE(answer);
    server_.Script(Reply::Raw(answer));
    double seconds = SecondsFor([&] { EXPECT_EQ(InetFetch(server_.Url()), ""); });
    EXPECT_LT(seconds, 5.0);
  }
}

TEST_F(InetTest, AStalledTransferEndsAfterTheStallTimeWithWhatArrived) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // Ten body bytes arrive, then the connection stays open with nothing more.
  server_.Script(
      Reply::Raw(head + std::string(100, 'p')).CutAfter(head.size() + 10, Reply::Ending::Hang));
  std::string got;
  const double seconds =
      SecondsFor([&] { got = InetFetch(server_.Url(), {.stallTimeoutMs = 1000}); });
  EXPECT_EQ(got, std::string(10, 'p'));
  // The stall limit of 1000 ms bounds the wait from below; the upper bound leaves room for a slow
  // machine.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 4.0);
}

TEST_F(InetTest, ASlowButSteadyAnswerIsNotAStall) {
  // About 1.5 s in all, never more than 0.3 s without a byte.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  // The head is 39 bytes, so (39 + 12) / 5 + 1 = 11 and the 51 bytes go out in five pieces 300 ms
  // apart.
  server_.Script(Reply::Raw(head + std::string(12, 's'))
                     .Trickle((head.size() + 12) / 5 + 1, std::chrono::milliseconds(300)));
  EXPECT_EQ(InetFetch(server_.Url(), {.stallTimeoutMs = 1000}), std::string(12, 's'));
}

TEST_F(InetTest, ASilentServerOrAnUnansweredConnectEndsInTime) {
  // This server accepts the connection but never answers; the black hole never completes the
  // connect.
  server_.Script(Reply::Silence());
  ombrix::testing::BlackHole blackHole;
  const struct {
    const char* name;
    std::string url;
  } cases[] = {{"silent server", server_.Url()}, {"connect never answered", blackHole.Url()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double seconds = SecondsFor([&] {
      EXPECT_EQ(InetFetch(c.url, {.connectTimeoutMs = 1000, .stallTimeoutMs = 1000}), "");
    });
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 4.0);
  }
}

// A server that trickles a byte now and then, slower than one a second, is
// dropped once a whole stall span has gone by, although it never pauses for
// a whole span at once.
TEST_F(InetTest, ATrickleSlowerThanAByteASecondIsAStall) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
  // After the head, one byte every 1.5 s: 40 bytes would take 60 s, and with a 3 s stall span at
  // most about two arrive per span.
  server_.Script(Reply::Raw(head + std::string(40, 't'))
                     .Trickle(1, std::chrono::milliseconds(1500), head.size()));
  std::string got;
  int status = -1;
  const double seconds = SecondsFor(
      [&] { got = InetFetch(server_.Url(), {.stallTimeoutMs = 3000, .status = &status}); });
  // A status of 0 marks the answer as incomplete although some body arrived.
  EXPECT_EQ(status, 0);
  EXPECT_LT(got.size(), 40u);
  EXPECT_EQ(got, std::string(got.size(), 't')) << "what arrived";
  // The whole answer would take 60 s.
  EXPECT_LT(seconds, 20.0);
}

// However steadily it arrives, an answer that is not done by the deadline
// ends there with what came.
TEST_F(InetTest, TheDeadlineEndsAnAnswerThatKeepsComing) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
  // Ten bytes every 100 ms never stall for a second, so only the 2 s deadline can end the
  // transfer.
  server_.Script(Reply::Raw(head + std::string(3000, 'd'))
                     .Trickle(10, std::chrono::milliseconds(100), head.size()));
  std::string got;
  int status = -1;
  const double seconds = SecondsFor([&] {
    got = InetFetch(server_.Url(), {.stallTimeoutMs = 1000, .deadlineMs = 2000, .status = &status});
  });
  EXPECT_EQ(status, 0);
  EXPECT_GT(got.size(), 0u) << "the answer had begun";
  EXPECT_LT(got.size(), 3000u);
  EXPECT_EQ(got, std::string(got.size(), 'd'));
  // The whole answer would take 30 s.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 12.0);
}

TEST_F(InetTest, AnUntrustedCertificateIsRefused) {
  // Two replies are scripted but only the trusting client's request should reach the server.
  LoopbackServer tlsServer({.tls = true});
  tlsServer.Script({Reply::Status(200, "secret"), Reply::Status(200, "secret")});

  // The server itself works for a client that trusts its certificate...
  CURL* trusting = curl_easy_init();
  std::string pem = tlsServer.CertificatePem();
  // CURL_BLOB_COPY makes libcurl keep its own copy of the certificate text.
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  std::string got;
  curl_easy_setopt(trusting, CURLOPT_URL, tlsServer.Url().c_str());
  curl_easy_setopt(trusting, CURLOPT_CAINFO_BLOB, &blob);
  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(
      trusting, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(trusting, CURLOPT_WRITEDATA, &got);
  EXPECT_EQ(curl_easy_perform(trusting), CURLE_OK);
  curl_easy_cleanup(trusting);
  EXPECT_EQ(got, "secret");

  // ...but ours checks it against the system's authorities.
  EXPECT_EQ(InetFetch(tlsServer.Url("/")), "");
  // The failed handshake is waited for, and the count of one shows InetFetch's attempt never got a
  // request through.
  EXPECT_TRUE(tlsServer.WaitForTlsFailures(1));
  EXPECT_EQ(tlsServer.RequestCount(), 1u);
}

// ---- proxies -------------------------------------------------------------------

TEST_F(InetTest, AGivenProxyCarriesThePlainRequest) {
  server_.Script(Reply::Status(200, "via proxy"));
  // The .invalid name never has to resolve, since the client hands the whole address to the proxy.
  const std::string url = "http://origin.invalid:8080/p?q=1";
  EXPECT_EQ(InetFetch(url, {.proxy = "127.0.0.1:" + std::to_string(server_.Port())}), "via proxy");
  // Through a proxy the request line carries the absolute address, while Host names the origin
  // with its port.
  const std::string expected = "GET " + url + " HTTP/1.1\r\nHost: origin.invalid:8080\r\n" +
                               kAgentLine + "\r\nReferer: " + url +
                               "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n" + kFormType +
                               "\r\n\r\n";
  EXPECT_EQ(server_.Request(0).Head(), expected);
}

TEST_F(InetTest, AGivenProxyTunnelsAnHttpsRequest) {
  // The proxy refuses the CONNECT, so no tunnel opens and the fetch ends empty.
  server_.Script(Reply::Status(403, "no"));
  std::string cookies = "secret=1";
  EXPECT_EQ(
      InetFetch("https://origin.invalid/x",
                {.cookies = &cookies, .proxy = "127.0.0.1:" + std::to_string(server_.Port())}),
      "");
  const auto connect = server_.Request(0);
  EXPECT_EQ(connect.method, "CONNECT");
  EXPECT_EQ(connect.target, "origin.invalid:443");
  EXPECT_FALSE(connect.HasHeader("Cookie"));  // the site's cookies are not the proxy's business
  EXPECT_FALSE(connect.HasHeader("Referer"));
  EXPECT_FALSE(connect.HasHeader("Proxy-Connection"));
}

TEST_F(InetTest, WithoutAProxyTheEnvironmentsProxyIsIgnored) {
  LoopbackServer proxy;
  proxy.OnRequest([](const auto&) { return Reply::Status(200, "proxy"); });
  // Both variables point at a working proxy, so any use of them would show as a proxy connection.
  ombrix::testing::ScopedEnv http("http_proxy", proxy.Origin());
  ombrix::testing::ScopedEnv all("ALL_PROXY", proxy.Origin());
  server_.Script(Reply::Status(200, "direct"));
  EXPECT_EQ(InetFetch(server_.Url()), "direct");
  EXPECT_EQ(proxy.ConnectionCount(), 0);
}

// ---- cookie text and address helpers ----------------------------------------------

// A caller tells "the server said no" from "no server" by the status.
TEST_F(InetTest, TellsTheFinalStatusAndZeroWhenNoWholeAnswerCame) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // status is the expected final status, or 0 when no whole answer came.
  const struct {
    const char* name;
    std::optional<Reply> reply;
    std::string url;
    int status;
  } cases[] = {
      {"ok", Reply::Status(200, "x"), server_.Url(), 200},
      {"not found", Reply::Status(404, "gone"), server_.Url(), 404},
      {"after a redirect", Reply::Status(302, "", {"Location: /b"}), server_.Url(), 200},
      {"cut off", Reply::Raw(head + "12345").CutAfter(head.size() + 5, Reply::Ending::Close),
       server_.Url(), 0},
      {"nobody there", std::nullopt,
       "http://127.0.0.1:" + std::to_string(ombrix::testing::ClosedPort()) + "/", 0},
      {"not a web address", std::nullopt, "file:///etc/hostname", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server_.Script(*c.reply);
    // The 302 case needs a second reply for its Location, scripted after the 302 so the two are
    // consumed in order.
    if (std::string(c.name) == "after a redirect") server_.Script(Reply::Status(200, "b"));
    int status = -1;
    InetFetch(c.url, {.status = &status});
    EXPECT_EQ(status, c.status);
  }
}

// "Network failed" for everything left users guessing: a certificate refused,
// a server that stopped sending, nobody there and no answer in time are told apart.
TEST_F(InetTest, TellsWhyNoWholeAnswerCame) {
  using ombrix::NetFailure;
  LoopbackServer tlsServer({.tls = true});
  LoopbackServer silent;
  silent.Script(Reply::Silence());
  ombrix::testing::BlackHole blackHole;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const struct {
    const char* name;
    std::optional<Reply> reply;  // for server_
    std::string url;
    NetFailure failure;
    // A fragment that NetFailureText must contain; an empty fragment matches any text.
    const char* told;  // part of what the user is told
  } cases[] = {
      {"answered", Reply::Status(404, "gone"), server_.Url(), NetFailure::None, ""},
      {"untrusted certificate", std::nullopt, tlsServer.Url("/"), NetFailure::Certificate,
       "的证书不被信任"},
      {"stopped sending",
       Reply::Raw(head + std::string(100, 'p')).CutAfter(head.size() + 10, Reply::Ending::Hang),
       server_.Url(), NetFailure::Stalled, "回答到一半停止了发送"},
      {"never said a word", std::nullopt, silent.Url(), NetFailure::TimedOut,
       "没有在规定的时间内回答"},
      {"connect never answered", std::nullopt, blackHole.Url(), NetFailure::TimedOut,
       "没有在规定的时间内回答"},
      {"nobody listens", std::nullopt,
       "http://127.0.0.1:" + std::to_string(ombrix::testing::ClosedPort()) + "/",
       NetFailure::NoConnection, "连不上服务器 127.0.0.1:"},
      {"no such host", std::nullopt, "http://a..b/", NetFailure::UnknownHost, "找不到服务器 a..b"},
      {"cut off", Reply::Raw(head + "12345").CutAfter(head.size() + 5, Reply::Ending::Reset),
       server_.Url(), NetFailure::Cut, "连接在回答中途断开了"},
      {"not a web address", std::nullopt, "ftp://127.0.0.1/", NetFailure::BadAddress,
       "不是 http 或 https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) server_.Script(*c.reply);
    // Preset to Other so each case shows that InetFetch wrote the value, None included.
    NetFailure failure = NetFailure::Other;
    InetFetch(c.url, {.connectTimeoutMs = 1000, .stallTimeoutMs = 1000, .failure = &failure});
    EXPECT_EQ(failure, c.failure);
    const std::string told = ombrix::NetFailureText(failure, c.url);
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    // Only a completed answer produces an empty message.
    EXPECT_EQ(told.empty(), c.failure == NetFailure::None) << told;
  }
  ombrix::TransferCancel cancel;
  // Cancelled before the fetch starts, so the fetch reports Cancelled.
  cancel.Cancel();
  NetFailure failure = NetFailure::Other;
  InetFetch(server_.Url(), {.failure = &failure, .cancel = &cancel});
  EXPECT_EQ(failure, NetFailure::Cancelled);
}

// Every answer has a limit: one announced or arriving past it is not read
// on (a 3 GB body was read whole, with twice its size in memory) and fails
// as too large, with nothing of it kept; one at the limit is read whole.
TEST_F(InetTest, AnAnswerPastItsLimitIsNotReadOnAndSaysSo) {
  using ombrix::NetFailure;
  // 1 << 20 is 1,048,576 bytes, the "1 MB" the message names.
  constexpr std::size_t kLimit = 1 << 20;
  std::string endlessHead = "HTTP/1.1 200 OK\r\n";
  // Padding lines of 109 bytes until the head is twice the largest head allowed, with no blank
  // line until the end.
  while (endlessHead.size() < 2 * ombrix::http::kLargestHeaderBytes)
    endlessHead += "X-Pad: " + std::string(100, 'p') + "\r\n";
  const struct {
    const char* name;
    Reply reply;
    NetFailure failure;
  } cases[] = {
      {"at the limit", Reply::Generated(200, kLimit, ombrix::testing::FillPattern),
       NetFailure::None},
      {"announced past it", Reply::Generated(200, 3ull << 30, ombrix::testing::FillPattern),
       NetFailure::TooLarge},
      {"arriving past it, unannounced",
       Reply::Generated(200, 64ull << 20, ombrix::testing::FillPattern).Chunked(64 * 1024),
       NetFailure::TooLarge},
      {"header lines without end", Reply::Raw(endlessHead + "\r\n"), NetFailure::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(c.reply);
    NetFailure failure = NetFailure::Other;
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string body = InetFetch(
        server_.Url("/big"), {.status = &status, .failure = &failure, .maxBodyBytes = kLimit});
    // Ten seconds is far less than reading 3 GB or 64 MB would take, so this shows the body was
    // not read on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(failure, c.failure);
    if (c.failure == NetFailure::None) {
      EXPECT_EQ(status, 200);
      EXPECT_EQ(body.size(), kLimit);
      EXPECT_EQ(ombrix::testing::FirstPatternMismatch(body), -1);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(body, "");
      // The limit is passed in so the message can state it.
      const std::string told = ombrix::NetFailureText(failure, server_.Url(), kLimit);
      EXPECT_NE(told.find("的回答太大（超过 1 MB），没有读取"), std::string::npos) << told;
    }
  }
  // A caller that names no limit gets one too.
  EXPECT_EQ(ombrix::InetOptions{}.maxBodyBytes, ombrix::kLargestAnswerBytes);
}

TEST_F(InetTest, ACancelledRequestEndsAtOnceWithoutAnAnswer) {
  server_.Script(Reply::Silence());
  ombrix::TransferCancel cancel;
  int status = -1;
  std::string got = "stale";
  std::thread request(
      [&] { got = InetFetch(server_.Url(), {.status = &status, .cancel = &cancel}); });
  // Waiting for the request makes sure the cancel hits a transfer in progress, not one still to
  // start.
  ASSERT_TRUE(server_.WaitForRequests(1));
  const double seconds = SecondsFor([&] {
    cancel.Cancel();
    request.join();
  });
  EXPECT_EQ(got, "");
  EXPECT_EQ(status, 0);
  EXPECT_LT(seconds, 10.0) << "the stall limit (30 s) did not end it: the cancel did";
}

TEST(MergeCookiesTest, FollowsTheMergeRules) {
  const struct {
    const char* stored;
    const char* incoming;
    const char* merged;
    // The incoming text after the call: its pairs joined by ";" without blanks.
    const char* incomingAfter;
  } cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1; b=2", "b=deleted", "a=1", "b=deleted"},
      {"", "", "", ""},
      {" a = 1 ;b=2", "", "a=1; b=2", ""},
      {"a=1; a=1", "", "a=1", ""},
      {"a=1", "x=1; x=1", "x=1; a=1", "x=1;x=1"},
      {"flag; a=1", "flag", "flag; a=1", "flag"},
      {"a=1", "short", "short; a=1", "short"},
      {"a=1; b=deleted", "", "a=1", ""},
      {"A=1", "a=2", "a=2; A=1", "a=2"},  // names keep their case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " + " + c.incoming);
    std::string stored = c.stored;
    std::string incoming = c.incoming;
    // The result is also written back into the stored text.
    EXPECT_EQ(ombrix::MergeCookies(stored, incoming), c.merged);
    EXPECT_EQ(stored, c.merged);
    EXPECT_EQ(incoming, c.incomingAfter);
  }
}

TEST(HeaderValueTest, TakesTheTrimmedTextAfterTheFirstColon) {
  // Two bytes that count as blank here alongside spaces, though a tab does not.
  const std::string fullWidth = "\xA1\xA1";
  // No colon gives an empty value, and only the first colon splits, so the colons inside the
  // address stay.
  const std::pair<std::string, std::string> cases[] = {
      {"Referer: http://x/y:8", "http://x/y:8"},
      {"NoColon", ""},
      {"A:  b c  ", "b c"},
      {"A:\tb", "\tb"},
      {"A:" + fullWidth + "v" + fullWidth, "v"},
      {":", ""},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(ombrix::HeaderValue(line), value) << line;
}

TEST(UrlPartsTest, SplitsAnAddressIntoHostPortAndPath) {
  const struct {
    const char* url;
    const char* host;
    const char* hostWithPort;
    int port;
    const char* path;
  } cases[] = {
      {"HTTPS://Example.COM:8443/A/b?c=D", "example.com", "example.com:8443", 8443, "/A/b?c=D"},
      {"http://example.com", "example.com", "example.com", 80, "/"},
      {"https://example.com/x", "example.com", "example.com", 443, "/x"},
      {"example.com/x", "example.com", "example.com", 80, "/x"},
      {"http://example.com:abc/", "example.com", "example.com:abc", 0, "/"},
      {"http://h.cn/p/q#f", "h.cn", "h.cn", 80, "/p/q#f"},
      // Hosts that also stand in the scheme: the path is still the one after the host.
      {"HTTP://H//", "h", "h", 80, "//"},
      {"http://t/x", "t", "t", 80, "/x"},
      {"https://s:8443/x", "s", "s:8443", 8443, "/x"},
      {"http://http/a", "http", "http", 80, "/a"},
      {"example.com/x://example.com/y", "example.com", "example.com", 80, "/x://example.com/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ombrix::UrlHost(c.url), c.host);
    EXPECT_EQ(ombrix::UrlHost(c.url, true), c.hostWithPort);
    EXPECT_EQ(ombrix::UrlPort(c.url), c.port);
    EXPECT_EQ(ombrix::UrlPath(c.url), c.path);
  }
}

}  // namespace
