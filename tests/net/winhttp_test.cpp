/*
 * Drives WinHttpFetch against a local LoopbackServer that scripts replies and records each
 * request, then compares the exact request head, body and connection counts with expectations and
 * checks the outputs the options structure points at. The tests fall into groups: what is sent,
 * what comes back, failures and limits, proxies, and the pure text helpers. The server keeps state
 * across the calls of one test: Script queues replies in order, OnRequest answers every request,
 * and Request(i) indexes requests by arrival across all fetches, so each expected index depends on
 * every earlier fetch in the same test. The cancellation tests run the fetch on a second thread
 * and join it after cancelling.
 */
#include "net/winhttp.h"

#include <gtest/gtest.h>

#include <thread>

#include "http_test_support.h"
#include "loopback_server.h"
#include "net/inet.h"
#include "net/transfer_cancel.h"
#include "net/url.h"
#include "text/text.h"

namespace {

using ombrix::WinHttpFetch;
using ombrix::WinHttpOptions;
using ombrix::testing::SecondsFor;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;

// Copied once into a std::string so the expected header blocks can be built with operator+.
const std::string kAgent = std::string(ombrix::kDefaultAgent);

class WinHttpTest : public ::testing::Test {
 protected:
  // The expected Host line carries the port the server was bound to, so it is built per test
  // rather than written as a constant.
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(server_.Port()); }

  // Each test gets a fresh server, so its request and connection counts start at zero.
  LoopbackServer server_;
};

// ---- what goes on the wire --------------------------------------------------

TEST_F(WinHttpTest, WithoutHeaderTextSendsTheDefaultBlockAndHandsItBack) {
  // Method 1 is POST. With an empty extraHeaders string the function fills it with the default
  // block, and the test checks that this matches what WinHttpDefaultHeaders gives for the same
  // URL.
  server_.Script(Reply::Status(200, "{\"words\":\"x\"}"));
  const std::string url = server_.Url("/ocr");
  std::string cookies = "BAIDUID=1";
  std::string headers;
  const std::string body = "image=abc%2B&type=1";
  EXPECT_EQ(
      WinHttpFetch(url, {.method = 1, .body = body, .cookies = &cookies, .extraHeaders = &headers}),
      "{\"words\":\"x\"}");

  const std::string block = "Referer: " + url +
                            "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kAgent +
                            "\r\nContent-Type: application/x-www-form-urlencoded";
  EXPECT_EQ(headers, block);
  EXPECT_EQ(ombrix::WinHttpDefaultHeaders(url), block);
  const auto request = server_.Request(0);
  // The expected head order is request line, Host, Cookie, the default block, then Content-Length,
  // which is 19 here for the 19-byte body.
  EXPECT_EQ(request.Head(), "POST /ocr HTTP/1.1\r\n" + Host() + "\r\nCookie: BAIDUID=1\r\n" +
                                block + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n");
  EXPECT_EQ(request.body, body);
}

// The second client has the same limits: an answer past its limit is none.
TEST_F(WinHttpTest, AnAnswerPastItsLimitIsNotRead) {
  for (const bool past : {false, true}) {
    // The limit is inclusive: a 4096-byte answer against a maxBodyBytes of 4096 comes back whole,
    // while 4097 bytes give an empty string. tooLarge starts as the opposite of the expected
    // result, so the check proves the flag is written in both directions.
    server_.Script(Reply::Status(200, std::string(past ? 4097 : 4096, 'a')));
    bool tooLarge = !past;
    WinHttpOptions options;
    options.maxBodyBytes = 4096;
    options.tooLarge = &tooLarge;
    EXPECT_EQ(WinHttpFetch(server_.Url("/ocr"), options).size(), past ? 0u : 4096u);
    EXPECT_EQ(tooLarge, past);
  }
  // A default-built options value carries kLargestAnswerBytes as its limit.
  EXPECT_EQ(WinHttpOptions{}.maxBodyBytes, ombrix::kLargestAnswerBytes);
}

TEST_F(WinHttpTest, SendsTheCallersLinesAndNothingElse) {
  const struct {
    const char* name;
    int method;
    std::string headers;
    std::string cookies;
    std::vector<std::string> lines;  // after the Host line
  } cases[] = {
      {"one line alone", 0, "X-Only: 1", "", {"X-Only: 1"}},
      {"no agent, Accept or Content-Type added to a POST",
       1,
       "X-Only: 1",
       "",
       {"X-Only: 1", "Content-Length: 0"}},
      {"a cookie text comes first", 0, "A: 1\r\nB: 2", "k=v", {"Cookie: k=v", "A: 1", "B: 2"}},
      {"each line is name: value, blank-trimmed",
       0,
       "A:1\r\n\r\nB :  2 \r\nC:",
       "",
       {"A: 1", "B: 2", "C:"}},
      {"a line without a name goes nowhere", 0, "broken line\r\n: nameless\r\nD: 4", "", {"D: 4"}},
  };
  // When the caller supplies header text, no part of the default block is added. Only Cookie goes
  // first, and a POST still gets Content-Length: 0. Each line is rebuilt as "name: value" with
  // blanks trimmed. Empty lines are dropped, a name with an empty value stays as "C:", and a line
  // with no name before a colon is discarded. Request(i) matches case i because each case makes
  // exactly one request.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    server_.Script(Reply::Status(200));
    std::string headers = c.headers;
    std::string cookies = c.cookies;
    WinHttpFetch(server_.Url("/p"),
                 {.method = c.method, .cookies = &cookies, .extraHeaders = &headers});
    std::string expected =
        std::string(c.method == 1 ? "POST" : "GET") + " /p HTTP/1.1\r\n" + Host() + "\r\n";
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(server_.Request(i).Head(), expected + "\r\n");
    // The caller's header string is left as given, unlike the empty case, where it receives the
    // default block.
    EXPECT_EQ(headers, c.headers);
  }
}

TEST_F(WinHttpTest, SendsTheBodyTextAsUtf8AndBodyBytesAsTheyAre) {
  // Text in body is converted from GBK to UTF-8 before it is sent. A non-empty bodyBytes wins over
  // body and goes out byte for byte, embedded zero included.
  const std::string gbkText = ombrix::Gbk("url=中文");
  const std::string bytes("\0\x01\xd6\xd0", 4);
  // Four replies for four fetches, consumed in order.
  server_.Script({Reply::Status(200), Reply::Status(200), Reply::Status(200), Reply::Status(200)});
  WinHttpFetch(server_.Url(), {.method = 1, .body = gbkText});
  WinHttpFetch(server_.Url(), {.method = 1, .body = "ignored", .bodyBytes = bytes});
  WinHttpFetch(server_.Url(), {.method = 0, .body = "q=1"});
  // A method number other than 1 is sent as GET, and a GET with no body has no Content-Length
  // header.
  WinHttpFetch(server_.Url(), {.method = 7});

  EXPECT_EQ(server_.Request(0).body, "url=\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(server_.Request(1).body, bytes);
  EXPECT_EQ(server_.Request(2).method, "GET");  // a GET carries a body text when given one
  EXPECT_EQ(server_.Request(2).body, "q=1");
  EXPECT_EQ(server_.Request(3).method, "GET");
  EXPECT_FALSE(server_.Request(3).HasHeader("Content-Length"));
}

// ---- what comes back ---------------------------------------------------------

TEST_F(WinHttpTest, ReportsLocationHeadersAndCookies) {
  // With noRedirect the 302 is returned as it stands, so its body "moved" is the result and its
  // Location is reported verbatim.
  server_.Script({Reply::Status(302, "moved",
                                {"Location: http://elsewhere.invalid/next",
                                 "Set-Cookie: x=1; path=/", "Set-Cookie: solo=2"}),
                  Reply::Status(200, "plain", {"X-A: 1"})});
  std::string cookies = "a=1; x=0";
  std::string responseCookies, location, allHeaders;
  WinHttpOptions options{.cookies = &cookies,
                         .responseCookies = &responseCookies,
                         .location = &location,
                         .noRedirect = true,
                         .allHeaders = &allHeaders};
  EXPECT_EQ(WinHttpFetch(server_.Url(), options), "moved");
  EXPECT_EQ(location, "http://elsewhere.invalid/next");
  // allHeaders holds the header lines after the status line, each ending in CRLF, including the
  // Content-Length the server added (5 for "moved").
  EXPECT_EQ(allHeaders,
            "Location: http://elsewhere.invalid/next\r\nSet-Cookie: x=1; path=/\r\n"
            "Set-Cookie: solo=2\r\nContent-Length: 5\r\n");
  // Merge trace: the jar "a=1; x=0" receives x=1 and solo=2. The new pairs lead in arrival order,
  // x=1 replaces x=0, and the untouched a=1 follows, all joined by "; ". Attributes such as path
  // are dropped.
  EXPECT_EQ(cookies, "x=1; solo=2; a=1");
  EXPECT_EQ(responseCookies, "x=1;solo=2");  // rewritten by the merge

  // Without a Location header the location is the whole header text.
  EXPECT_EQ(WinHttpFetch(server_.Url(), options), "plain");
  EXPECT_EQ(location, "X-A: 1\r\nContent-Length: 5\r\n");
  EXPECT_EQ(location, allHeaders);
  // A response with no Set-Cookie clears responseCookies but leaves the jar unchanged.
  EXPECT_EQ(responseCookies, "");
  EXPECT_EQ(cookies, "x=1; solo=2; a=1");
}

TEST_F(WinHttpTest, FollowsRedirectsUnlessAsked) {
  // Three replies: the first two serve the followed redirect and the third serves the noRedirect
  // fetch.
  server_.Script({Reply::Status(302, "moved", {"Location: /final"}), Reply::Status(200, "final"),
                  Reply::Status(302, "moved", {"Location: /final"})});
  std::string location;
  EXPECT_EQ(WinHttpFetch(server_.Url("/start"), {.location = &location}), "final");
  // The relative Location "/final" is resolved against the same server, so the second request
  // targets /final.
  EXPECT_EQ(server_.Request(1).target, "/final");
  EXPECT_EQ(location, "Content-Length: 5\r\n");  // the final response has no Location

  EXPECT_EQ(WinHttpFetch(server_.Url("/start"), {.location = &location, .noRedirect = true}),
            "moved");
  EXPECT_EQ(location, "/final");
  // Three requests in total: two from the followed redirect and one from the fetch that stopped at
  // the 302.
  EXPECT_EQ(server_.RequestCount(), 3u);
}

TEST_F(WinHttpTest, AReusedObjectKeepsItsConnection) {
  // OnRequest answers every request the same way, so the test need not count replies.
  server_.OnRequest([](const auto&) { return Reply::Status(200, "r"); });
  ombrix::WinHttpObject object;
  EXPECT_EQ(WinHttpFetch(server_.Url("/1"), {.reuseObject = &object}), "r");
  EXPECT_EQ(WinHttpFetch(server_.Url("/2"), {.reuseObject = &object}), "r");
  // Two fetches through one WinHttpObject share a single connection, and ConnectionCount counts
  // the accepted connections.
  EXPECT_EQ(server_.ConnectionCount(), 1);
  // A request with an object of its own connects anew.
  EXPECT_EQ(WinHttpFetch(server_.Url("/3")), "r");
  EXPECT_EQ(server_.ConnectionCount(), 2);
  // What one request set does not leak into the next on the same object.
  std::string headers = "X-First: 1";
  WinHttpFetch(server_.Url("/4"),
               {.method = 1, .body = "b", .extraHeaders = &headers, .reuseObject = &object});
  WinHttpFetch(server_.Url("/5"), {.reuseObject = &object});
  // Index 4 is the /5 request, after /1, /2, /3 and /4. It must carry only the default block, with
  // Referer set to its own URL. This proves the extra header and POST body of /4 were not kept on
  // the object.
  const auto last = server_.Request(4);
  EXPECT_EQ(last.Head(), "GET /5 HTTP/1.1\r\n" + Host() + "\r\nReferer: " + server_.Url("/5") +
                             "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kAgent +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n");
}

// ---- failures ------------------------------------------------------------------

TEST_F(WinHttpTest, AFailedRequestLeavesEveryOutputEmptyButStillMerges) {
  // A closed port, a malformed host, a non-HTTP scheme and plain text each fail without any
  // exchange with the server. The ftp address points at the live port, and the ConnectionCount of
  // 0 at the end shows it was never contacted.
  const std::vector<std::string> addresses = {
      "http://127.0.0.1:" + std::to_string(ombrix::testing::ClosedPort()) + "/",
      "http://a..b/",
      "ftp://127.0.0.1:" + std::to_string(server_.Port()) + "/",
      "not an address",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    // The stale values in the outputs show that failure clears them. The cookie text is still
    // normalised, so " a=1 ;b=2" becomes "a=1; b=2", and extraHeaders still receives the default
    // block built for the address.
    std::string cookies = " a=1 ;b=2";
    std::string headers;
    std::string responseCookies = "stale", location = "stale", allHeaders = "stale";
    EXPECT_EQ(WinHttpFetch(address, {.cookies = &cookies,
                                     .responseCookies = &responseCookies,
                                     .extraHeaders = &headers,
                                     .location = &location,
                                     .allHeaders = &allHeaders}),
              "");
    EXPECT_EQ(cookies, "a=1; b=2");
    EXPECT_EQ(headers, ombrix::WinHttpDefaultHeaders(address));
    EXPECT_EQ(responseCookies, "");
    EXPECT_EQ(location, "");
    EXPECT_EQ(allHeaders, "");
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(WinHttpTest, ABrokenOrForeignAnswerGivesNothing) {
  // The head announces 1000 body bytes and sets a cookie. In every case the failed transfer must
  // keep that Set-Cookie out of the jar and leave allHeaders empty.
  const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 1000\r\n\r\n";
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"reset mid-body", Reply::Raw(head + std::string(1000, 'b')).CutAfter(head.size() + 500)},
      {"closed mid-body",
       Reply::Raw(head + std::string(1000, 'b')).CutAfter(head.size() + 500, Reply::Ending::Close)},
      {"not HTTP", Reply::Raw("SSH-2.0-OpenSSH_9.2p1\r\n")},
      {"nothing at all", Reply::Raw("")},
  };
  // Both cut cases stop 500 bytes into the announced 1000, once by a reset and once by an orderly
  // close. A short body counts as a failure either way, as do a non-HTTP greeting and an empty
  // reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(c.reply);
    std::string cookies, allHeaders = "stale";
    EXPECT_EQ(WinHttpFetch(server_.Url(), {.cookies = &cookies, .allHeaders = &allHeaders}), "");
    EXPECT_EQ(cookies, "");
    EXPECT_EQ(allHeaders, "");
  }
}

TEST_F(WinHttpTest, ReadsLargeAndChunkedBodies) {
  // 100 << 20 is 104,857,600 bytes, so the answer spans many reads. FirstPatternMismatch returns
  // -1 when every byte matches the generated pattern.
  constexpr std::uint64_t kSize = 100ull << 20;
  std::string chunked;
  for (int i = 0; i < 5000; ++i) chunked += std::to_string(i) + ",";
  server_.Script({Reply::Generated(200, kSize, ombrix::testing::FillPattern),
                  Reply::Status(200, chunked).Chunked(777)});
  const std::string big = WinHttpFetch(server_.Url("/big"));
  ASSERT_EQ(big.size(), kSize);
  EXPECT_EQ(ombrix::testing::FirstPatternMismatch(big), -1);
  // The chunked reply splits the text into 777-byte chunks, so chunk borders fall in the middle of
  // numbers and the decoder must join them.
  EXPECT_EQ(WinHttpFetch(server_.Url("/chunked")), chunked);
}

TEST_F(WinHttpTest, MapsTheTimeoutArgumentOntoConnectAndStallLimits) {
  // Positive seconds set the connect and stall limits to seconds × 1000 ms and the deadline to
  // four times that, e.g. 5 gives 5000, 5000 and 20000. Zero and other negatives fall back to 15 s
  // each with a 60 s deadline. -1 is its own case, with a 60 s connect, a 30 s stall and a 120 s
  // deadline. 100000 gives 400,000,000 ms, still within a 32-bit long.
  const struct {
    int seconds;
    long connectMs;
    long stallMs;
    long deadlineMs;  // the four phases' limits added up
  } cases[] = {{0, 15000, 15000, 60000},   {-7, 15000, 15000, 60000},
               {5, 5000, 5000, 20000},     {1, 1000, 1000, 4000},
               {-1, 60000, 30000, 120000}, {100000, 100000000, 100000000, 400000000}};
  for (const auto& c : cases) {
    const auto limits = ombrix::WinHttpTimeoutsFor(c.seconds);
    EXPECT_EQ(limits.connectMs, c.connectMs) << c.seconds;
    EXPECT_EQ(limits.stallMs, c.stallMs) << c.seconds;
    EXPECT_EQ(limits.deadlineMs, c.deadlineMs) << c.seconds;
  }
}

// Neither a trickle slower than a byte a second (which never pauses for a
// whole second at once) nor a steady one that goes on for ever holds the
// request beyond its limits.
TEST_F(WinHttpTest, ATrickleEndsAtTheStallLimitOrTheDeadline) {
  // The 300 body bytes arrive one at a time after the head. With 3 seconds, the 1.5 s pause stays
  // under the stall limit, so only the 12 s deadline (4 × 3 s) can end the 450 s answer. With 1
  // second, the 0.3 s pause runs into the 4 s deadline long before 90 s. The 20 s bound catches a
  // limit that is not enforced.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n";
  const struct {
    const char* name;
    int seconds;
    std::chrono::milliseconds pause;
    double wholeAnswerSeconds;
  } cases[] = {
      {"a byte every 1.5 s against a 3 s stall limit", 3, std::chrono::milliseconds(1500), 450},
      {"a byte every 0.3 s against a 1 s limit's 4 s deadline", 1, std::chrono::milliseconds(300),
       90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(Reply::Raw(head + std::string(300, 't')).Trickle(1, c.pause, head.size()));
    const double seconds = SecondsFor(
        [&] { EXPECT_EQ(WinHttpFetch(server_.Url(), {.timeoutSeconds = c.seconds}), ""); });
    EXPECT_LT(seconds, 20.0) << "the whole answer takes " << c.wholeAnswerSeconds << " s";
  }
}

TEST_F(WinHttpTest, ATimeoutEndsASilentServerAndAnUnansweredConnect) {
  // Silence accepts a request and never answers, and the BlackHole URL never completes a connect.
  // With a 1 s timeout each fetch must end no earlier than about 1 s and well before the 4 s
  // deadline.
  server_.Script(Reply::Silence());
  ombrix::testing::BlackHole blackHole;
  for (const std::string& url : {server_.Url(), blackHole.Url()}) {
    SCOPED_TRACE(url);
    const double seconds =
        SecondsFor([&] { EXPECT_EQ(WinHttpFetch(url, {.timeoutSeconds = 1}), ""); });
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 4.0);
  }
}

TEST_F(WinHttpTest, CancellingEndsAWaitingRequestAtOnceAsAFailure) {
  // Limits far beyond the test's own: a request that ends did so because it
  // was cancelled, not because a limit ran out.
  constexpr int kLimit = 120;
  // Every request is left unanswered, so the fetch can only end through the cancel object or the
  // 120 s limits.
  server_.OnRequest([](const ReceivedRequest&) { return Reply::Silence(); });
  ombrix::testing::BlackHole blackHole;
  struct Case {
    const char* what;
    std::string url;
    std::function<void()> waitUntilUnderWay;
  };
  const Case cases[] = {
      {"server that never answers", server_.Url("/slow"),
       [&] { ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(60))); }},
      {"connection never accepted", blackHole.Url(),
       [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ombrix::TransferCancel cancel;
    std::string cookies = "a=1";
    std::string headers;
    std::string body = "not yet";
    std::thread request([&] {
      body = WinHttpFetch(c.url, {.method = 1,
                                  .body = "x=1",
                                  .cookies = &cookies,
                                  .allHeaders = &headers,
                                  .timeoutSeconds = kLimit,
                                  .cancel = &cancel});
    });
    // Cancelling is timed only once the request is under way: for the server, after it has
    // recorded the request; for the black hole, after a fixed 300 ms sleep.
    c.waitUntilUnderWay();
    const double seconds = SecondsFor([&] {
      cancel.Cancel();
      request.join();
    });
    EXPECT_EQ(body, "");
    EXPECT_EQ(headers, "");
    EXPECT_EQ(cookies, "a=1");
    // Cancelling plus joining must take under 30 s (120 / 4), far below the limits. A cancelled
    // fetch counts as failed, so body and allHeaders end empty and the jar keeps its value.
    EXPECT_LT(seconds, kLimit / 4.0);
  }

  // Cancelled before it starts: the request does not even connect.
  ombrix::TransferCancel cancelled;
  // The cancel is set before the call. ConnectionCount stays unchanged, so the fetch returns
  // before connecting.
  cancelled.Cancel();
  const int connections = server_.ConnectionCount();
  EXPECT_EQ(WinHttpFetch(server_.Url("/late"), {.cancel = &cancelled}), "");
  EXPECT_EQ(server_.ConnectionCount(), connections);
}

TEST_F(WinHttpTest, AnUncancelledRequestWithACancelObjectRunsNormally) {
  server_.Script(Reply::Status(200, "answer"));
  // Two Script calls queue two replies in order.
  server_.Script(Reply::Status(200, "again"));
  ombrix::TransferCancel cancel;
  EXPECT_EQ(WinHttpFetch(server_.Url("/a"), {.cancel = &cancel}), "answer");
  // With a cancel object each request opens its own connection, unlike the reused object above.
  EXPECT_EQ(WinHttpFetch(server_.Url("/b"), {.cancel = &cancel}), "again");
  // Its connection is not kept: each request came on its own.
  EXPECT_EQ(server_.ConnectionCount(), 2);
}

TEST_F(WinHttpTest, AnUntrustedCertificateIsRefused) {
  // The TLS server presents a certificate the client does not trust. The handshake fails, the
  // server records a TLS failure, and no request reaches it.
  LoopbackServer tlsServer({.tls = true});
  EXPECT_EQ(WinHttpFetch(tlsServer.Url()), "");
  EXPECT_TRUE(tlsServer.WaitForTlsFailures(1));
  EXPECT_EQ(tlsServer.RequestCount(), 0u);
}

// ---- proxies and credentials ---------------------------------------------------

// A proxy that wants Basic credentials "user:pa ss" before it forwards anything.
Reply Proxy(const ReceivedRequest& request) {
  // A request without the expected Proxy-Authorization value gets a 407 with a Basic challenge.
  if (request.Header("Proxy-Authorization") != "Basic dXNlcjpwYSBzcw==") {
    return Reply::Status(407, "", {"Proxy-Authenticate: Basic realm=\"p\""});
  }
  return Reply::Status(200, "forwarded");
}

TEST_F(WinHttpTest, ProxyCredentialsAnswerTheProxysChallenge) {
  // The loopback server plays the proxy. It sees the origin URL in absolute form as the target,
  // and the fetch succeeds only after the 407 has made it send credentials on a second request.
  server_.OnRequest(Proxy);
  const std::string url = "http://origin.invalid/x";
  EXPECT_EQ(WinHttpFetch(url, {.proxy = "127.0.0.1:" + std::to_string(server_.Port()),
                               .proxyUser = "user",
                               .proxyPassword = "pa ss"}),
            "forwarded");
  ASSERT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(server_.Request(0).target, url);
  EXPECT_FALSE(server_.Request(0).HasHeader("Proxy-Authorization"));  // never before a challenge
  EXPECT_FALSE(server_.Request(0).HasHeader("Proxy-Connection"));

  // Credentials without a proxy are not used at all.
  EXPECT_EQ(WinHttpFetch(server_.Url(), {.proxyUser = "user", .proxyPassword = "pa ss"}), "");
  // Request 2 went to the same server acting as an origin. Its 407 has an empty body, so the fetch
  // returns "", and neither header was sent.
  EXPECT_FALSE(server_.Request(2).HasHeader("Proxy-Authorization"));
  EXPECT_FALSE(server_.Request(2).HasHeader("Authorization"));
}

TEST_F(WinHttpTest, CredentialFlagsOtherThanOneAnswerTheServer) {
  LoopbackServer origin;
  // This origin challenges with a 401 instead of a 407.
  origin.OnRequest([](const ReceivedRequest& request) {
    if (request.Header("Authorization") != "Basic dXNlcjpwYSBzcw==") {
      return Reply::Status(401, "", {"WWW-Authenticate: Basic realm=\"s\""});
    }
    return Reply::Status(200, "let in");
  });
  // Credentials only apply with a proxy: the origin itself stands in as the
  // proxy, and the challenge comes from it as a server.
  EXPECT_EQ(WinHttpFetch(origin.Url("/s"), {.proxy = "127.0.0.1:" + std::to_string(origin.Port()),
                                            .proxyUser = "user",
                                            .proxyPassword = "pa ss",
                                            .proxyCredentialFlags = 0}),
            "let in");
  // Two requests: the first is bare, and the second answers the 401 with Authorization and no
  // Proxy-Authorization. This shows that flags 0 send the credentials to the server.
  ASSERT_EQ(origin.RequestCount(), 2u);
  EXPECT_FALSE(origin.Request(0).HasHeader("Authorization"));
  EXPECT_FALSE(origin.Request(1).HasHeader("Proxy-Authorization"));
}

// ---- text helpers ----------------------------------------------------------------

TEST(HeaderNameTest, TakesTheTrimmedTextBeforeTheFirstColon) {
  // The name is the trimmed text before the first colon, so later colons, as in a port, stay in
  // the value. No colon, or nothing before it, gives an empty name. The last case shows two
  // leading bytes above 0x7F removed as well.
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Type: text/plain", "Content-Type"},
      {"  Spaced  :v", "Spaced"},
      {"Host: a:80", "Host"},
      {"no colon", ""},
      {": value", ""},
      {"\xA1\xA1Name:", "Name"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(ombrix::HeaderName(line), name) << line;
}

TEST(TextBetweenAllTest, CollectsUntilAMarkerIsMissingOrAnEntryIsEmptyOrTooLong) {
  // A maxLength of 0 means no limit, while a limit of 3 keeps "abc" and stops at "abcd".
  // Collection stops entirely at the first empty or too-long entry instead of skipping it. When
  // start and end are the same, each end marker also opens the next entry, so "|a|b|c|" yields
  // three. An empty start marker, or two empty markers, still ends the search.
  const struct {
    const char* name;
    std::string text;
    std::string start;
    std::string end;
    bool caseSensitive;
    int maxLength;
    std::vector<std::string> expected;
  } cases[] = {
      {"blanks trimmed", "[A][ B ][C]", "[", "]", false, 0, {"A", "B", "C"}},
      {"stops at an empty entry", "[A][ ][C]", "[", "]", false, 0, {"A"}},
      {"stops at an over-long entry", "[abc][abcd][ab]", "[", "]", false, 3, {"abc"}},
      {"ASCII case ignored by default", "<b>1</b><B>2</B>", "<b>", "</b>", false, 0, {"1", "2"}},
      {"case kept when asked", "<b>1</b><B>2</B>", "<b>", "</b>", true, 0, {"1"}},
      {"same markers: each end starts the next", "|a|b|c|", "|", "|", false, 0, {"a", "b", "c"}},
      {"no end marker", "[A][B", "[", "]", false, 0, {"A"}},
      {"no quote placeholder", "\"x\"", "#\xD2\xFD\xBA\xC5", "\"", false, 0, {}},
      {"words of a recognition answer",
       "{\"words\":\"one\"},{\"words\":\"two\"}",
       "words\":\"",
       "\"",
       false,
       0,
       {"one", "two"}},
      {"empty start marker ends", "a]b]", "", "]", false, 0, {"a"}},
      {"empty markers end", "abc", "", "", false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts with "old" to show it is cleared before collecting. In every case here the
    // return value equals the number of entries collected.
    std::vector<std::string> list = {"old"};
    const int count =
        ombrix::TextBetweenAll(c.text, c.start, c.end, list, c.caseSensitive, c.maxLength);
    EXPECT_EQ(list, c.expected);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  }
}

TEST(TextBetweenAllTest, DressesEntriesAndStartsWhereAsked) {
  std::vector<std::string> list;
  // The two strings after maxLength wrap each entry as "<x>", and the two flags that follow put
  // the start and end markers back around it, giving "txt={<x>};".
  EXPECT_EQ(ombrix::TextBetweenAll("txt={x};txt={y};", "txt={", "};", list, false, 0, "<", ">",
                                   true, true),
            2);
  EXPECT_EQ(list, (std::vector<std::string>{"txt={<x>};", "txt={<y>};"}));

  // A trailing start of 4 skips "[a]" and leaves b and c, and the list is replaced rather than
  // appended to. With -3, both entries of "[a][b]" are still found.
  EXPECT_EQ(ombrix::TextBetweenAll("[a][b][c]", "[", "]", list, false, 0, "", "", false, false, 4),
            2);
  EXPECT_EQ(list, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ombrix::TextBetweenAll("[a][b]", "[", "]", list, false, 0, "", "", false, false, -3),
            2);
}

}  // namespace
