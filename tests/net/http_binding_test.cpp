// libcurl is bound when the first request is made. These cases each need a
// process of their own, since the binding happens once per process: CTest
// runs the first with the system's libcurl, the second with a libcurl that
// loads but lacks most of its functions (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "net/inet.h"
#include "net/winhttp.h"

namespace {

using ombrix::InetFetch;
using ombrix::WinHttpFetch;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;

bool WithBrokenCurl() { return std::getenv("OMBRIX_TEST_BROKEN_CURL") != nullptr; }

// Nothing in this process has made a request before: every thread races to
// be the one that loads libcurl, and the others must wait for all of it.
TEST(HttpBinding, FirstRequestsFromManyThreadsAtOnceAllArrive) {
  if (WithBrokenCurl()) GTEST_SKIP() << "needs the system's libcurl";
  LoopbackServer server;
  server.OnRequest([](const ReceivedRequest& request) {
    return Reply::Status(200, "answer " + request.target);
  });

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string url = server.Url("/" + std::to_string(i));
      start.arrive_and_wait();
      // Both clients: the browser-like one also makes the shared cookie store.
      bodies[i] = i % 2 == 0 ? InetFetch(url) : WinHttpFetch(url);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(bodies[i], "answer /" + std::to_string(i)) << "thread " << i;
  }
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kThreads));
}

// A libcurl that cannot be used ends every request as an unreachable server
// would, and nothing reaches the network or crashes.
TEST(HttpBindingBrokenCurl, RequestsFailAsIfTheServerWereUnreachable) {
  if (!WithBrokenCurl()) GTEST_SKIP() << "runs as test_http_binding_broken_curl";
  LoopbackServer server;
  server.OnRequest([](const ReceivedRequest&) { return Reply::Status(200, "answer"); });
  const std::string url = server.Url("/");

  std::string cookies = " a=1 ;b=2";
  std::string responseCookies = "stale";
  EXPECT_EQ(InetFetch(url, {.cookies = &cookies, .responseCookies = &responseCookies}), "");
  EXPECT_EQ(responseCookies, "");
  EXPECT_EQ(cookies, "a=1; b=2");                               // still passed through the merge
  EXPECT_EQ(InetFetch(url, {.method = 1, .body = "x=1"}), "");  // the shared cookie store

  EXPECT_EQ(WinHttpFetch(url), "");
  ombrix::WinHttpObject reused;
  EXPECT_EQ(WinHttpFetch(url, {.reuseObject = &reused}), "");
  EXPECT_EQ(WinHttpFetch(url, {.reuseObject = &reused}), "");

  ombrix::ClearCookieStore();
  EXPECT_EQ(server.ConnectionCount(), 0);
}

}  // namespace
