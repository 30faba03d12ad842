#include "net/url.h"

#include "text/text.h"

namespace ombrix {
namespace {

// Lower-cases ASCII letters only, stepping over two-byte characters so that
// a trail byte that happens to be a letter keeps its value.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte >= 0x80) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      out[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::string HeaderName(std::string_view line) {
  const int colon = FindText(line, ":");
  if (colon == -1) return {};
  return TrimBlanks(line.substr(0, colon - 1));
}

std::string HeaderValue(std::string_view line) {
  const int colon = FindText(line, ":");
  if (colon == -1) return {};
  return TrimBlanks(line.substr(colon));
}

std::string UrlHost(std::string_view url, bool keepPort) {
  std::string text = LowerAscii(url);
  if (text.empty() || text.back() != '/') text += '/';
  std::string_view scheme = "http://";
  if (text.substr(0, 8) == "https://") {
    scheme = "https://";
  } else if (FindText(text, scheme) == -1) {
    text.insert(0, scheme);
  }
  std::string host = TextBetween(text, scheme, "/");
  if (!keepPort) {
    const int colon = FindText(host, ":");
    if (colon != -1) host.resize(colon - 1);
  }
  return host;
}

int UrlPort(std::string_view url) {
  const std::string host = UrlHost(url, true);
  const size_t colon = host.rfind(':');  // ':' is never the trail byte of a GBK character
  if (colon == std::string::npos) return LowerAscii(url.substr(0, 5)) == "https" ? 443 : 80;
  const std::string_view digits = std::string_view(host).substr(colon + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string UrlPath(std::string_view url) {
  // The path starts at the first "/" after the host, which UrlHost reads right
  // behind the scheme. Looking for the host's name instead would find a host
  // that also stands in the scheme ("http://t/x", "https://s/") there.
  const std::string lower = LowerAscii(url);
  int hostAt = 1;
  if (lower.compare(0, 8, "https://") == 0) {
    hostAt = 9;
  } else if (const int scheme = FindText(lower, "http://"); scheme != -1) {
    hostAt = scheme + 7;
  }
  const int slash = FindText(url, "/", hostAt);
  if (slash == -1) return "/";
  return std::string(url.substr(slash - 1));
}

}  // namespace ombrix
