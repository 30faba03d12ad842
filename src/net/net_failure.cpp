/*
 * Turns a NetFailure into the UTF-8 message the user reads, naming the server's host where it
 * helps. SizeText formats the size limit that a TooLarge message quotes.
 */
#include "net/net_failure.h"

#include "net/url.h"

namespace ombrix {

// Exact whole megabytes are shown as MB, and everything else rounds up to whole KB: 4194304 gives
// "4 MB", 1500 gives "2 KB", and 0 gives "0 KB".
std::string SizeText(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

std::string NetFailureText(NetFailure failure, std::string_view url, std::size_t limitBytes) {
  // When no host can be taken from the url, the whole url text stands in the message instead.
  std::string host = UrlHost(url, true);
  if (host.empty()) host = std::string(url);
  switch (failure) {
    case NetFailure::None:
      return {};
    case NetFailure::BadAddress:
      return "地址不对：不是 http 或 https 开头、带主机名的网址";
    case NetFailure::UnknownHost:
      return "找不到服务器 " + host + "（主机名不存在，或者网络没有连通）";
    case NetFailure::NoConnection:
      return "连不上服务器 " + host + "（网络不通，或者服务器没有开）";
    case NetFailure::Certificate:
      return "服务器 " + host +
             " 的证书不被信任（不是发给这个主机的，或签发者不可信），为安全起见没有连接";
    case NetFailure::SecureConnection:
      return "和服务器 " + host + " 建立加密连接失败";
    case NetFailure::TimedOut:
      return "服务器 " + host + " 没有在规定的时间内回答";
    case NetFailure::Stalled:
      return "服务器 " + host + " 回答到一半停止了发送";
    case NetFailure::Cut:
      return "和服务器 " + host + " 的连接在回答中途断开了";
    case NetFailure::Cancelled:
      return "请求已取消";
    case NetFailure::TooLarge:
      // The limit is named only when limitBytes is above 0.
      return "服务器 " + host + " 的回答太大" +
             (limitBytes > 0 ? "（超过 " + SizeText(limitBytes) + "）" : std::string()) +
             "，没有读取";
    case NetFailure::Other:
      break;
  }
  // Other, and any value not listed above, ends with the general communication-failed message.
  return "和服务器 " + host + " 的通信失败";
}

}  // namespace ombrix
