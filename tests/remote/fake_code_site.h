// Plays the code-hosting site for the feedback store: the raw file, the login
// page (two meta elements and a fresh cookie) and the edit address that
// rewrites the stored file, answering as a browser would expect.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "../translate/form_fields.h"
#include "loopback_server.h"

namespace ombrix::testkit {

class FakeCodeSite {
 public:
  static constexpr const char* kRawPath = "/team/app/raw/master/feedback.txt";
  static constexpr const char* kEditPath = "/team/app/edit/master/feedback.txt";
  static constexpr const char* kToken = "Tk+9/aZ=";  // needs escaping in a form
  static constexpr const char* kSessionCookie = "_site_session=SeCrEt%3D%3Dvalue";

  FakeCodeSite() {
    server_.OnRequest([this](const ReceivedRequest& request) { return Answer(request); });
  }

  std::string StoreUrl() const { return server_.Url(kRawPath); }
  std::string LoginUrl() const { return server_.Url("/login"); }
  LoopbackServer& Server() { return server_; }

  // The stored file, UTF-8.
  std::string Store() const {
    std::lock_guard lock(mutex_);
    return store_;
  }
  void SetStore(std::string utf8) {
    std::lock_guard lock(mutex_);
    store_ = std::move(utf8);
  }
  int Edits() const {
    std::lock_guard lock(mutex_);
    return edits_;
  }

  // Switches: a login page without the metas, an empty answer to the edit.
  std::atomic<bool> loginWithoutMeta{false};
  std::atomic<bool> emptyEditAnswer{false};

  // How a valid edit is answered.
  enum class EditAnswer {
    Save,              // saved, 200 with a page
    SaveThenRedirect,  // saved, 302 to the file's page, as forms often answer
    SaveWithLf,        // saved with LF line ends (the form asks for no CRLF), 200
    Forbidden,         // 403: the account may not edit the file
    ServerError,       // 500
    Unprocessable,     // 422: the session or token is stale
    LoginRedirect,     // 302 to the login page: the login is no longer valid
    OkUnsaved,         // 200 with a page, the file unchanged
    SaveWithHugePage,  // saved, 200 with a page of 64 MB
  };
  std::atomic<EditAnswer> editAnswer{EditAnswer::Save};

 private:
  Reply Answer(const ReceivedRequest& request) {
    if (request.method == "GET" && request.target == kRawPath) {
      std::lock_guard lock(mutex_);
      return Reply::Status(200, store_, {"Content-Type: text/plain; charset=utf-8"});
    }
    if (request.method == "GET" && request.target == "/login") {
      std::string head = "<head><meta charset=\"utf-8\"><title>登录</title>\n";
      if (!loginWithoutMeta)
        head +=
            "<meta content=\"authenticity_token\" name=\"csrf-param\" />\n"
            "<meta content=\"" +
            std::string(kToken) + "\" name=\"csrf-token\" />\n";
      return Reply::Status(200, "<!DOCTYPE html><html>" + head + "</head><body>登录</body></html>",
                           {"Set-Cookie: _site_session=refreshed; path=/; HttpOnly",
                            "Set-Cookie: user_locale=zh-CN; path=/"});
    }
    if (request.method == "POST" && request.target == kEditPath) {
      // A real site accepts the edit only from the logged-in account with its token.
      const std::string cookie = request.Header("Cookie");
      const bool loggedIn = cookie.find("_site_session=") != std::string::npos;
      const bool tokenOk = PercentDecode(FormField(request.body, "authenticity_token")) == kToken;
      if (emptyEditAnswer) return Reply::Status(502);
      if (!loggedIn || !tokenOk || FormField(request.body, "_method") != "put")
        return Reply::Status(422, "<html>请求无效</html>");
      switch (editAnswer.load()) {
        case EditAnswer::Forbidden:
          return Reply::Status(403, "<html>没有权限</html>");
        case EditAnswer::ServerError:
          return Reply::Status(500, "<html>服务器内部错误</html>");
        case EditAnswer::Unprocessable:
          return Reply::Status(422, "<html>请求无效</html>");
        case EditAnswer::LoginRedirect:
          return Reply::Status(302, "<html>You are being redirected.</html>",
                               {"Location: " + LoginUrl()});
        case EditAnswer::OkUnsaved:
          return Reply::Status(200, "<html><body>编辑文件</body></html>");
        default:
          break;
      }
      std::string content = PercentDecode(FormField(request.body, "content"));
      if (editAnswer == EditAnswer::SaveWithLf)
        for (size_t at; (at = content.find("\r\n")) != std::string::npos;) content.erase(at, 1);
      std::lock_guard lock(mutex_);
      store_ = std::move(content);
      ++edits_;
      if (editAnswer == EditAnswer::SaveWithHugePage)
        return Reply::Generated(200, 64ull << 20, [](std::uint64_t, char* out, std::size_t size) {
          std::fill(out, out + size, ' ');
        });
      if (editAnswer == EditAnswer::SaveThenRedirect)
        return Reply::Status(302, "<html>You are being redirected.</html>",
                             {"Location: " + server_.Url("/team/app/blob/master/feedback.txt")});
      return Reply::Status(200, "<html><body>文件已更新</body></html>");
    }
    return Reply::Status(404, "<html>Not Found</html>");
  }

  mutable std::mutex mutex_;
  std::string store_ = "<feedback></feedback>";
  int edits_ = 0;
  LoopbackServer server_;
};

}  // namespace ombrix::testkit
