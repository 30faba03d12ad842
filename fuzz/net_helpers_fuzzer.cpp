// The helpers both HTTP clients share: cookie merging against its rules
// written out plainly, header lines, the address helpers against addresses
// put together from known parts, the address a request really goes to, and
// TextBetweenAll against repeated TextBetween.
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "net/http_transfer.h"
#include "net/inet.h"
#include "net/url.h"
#include "net/winhttp.h"
#include "text/text.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

// Pieces in order, with the separator only between them; an empty vector gives an empty text.
std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// The name of a cookie pair: the text before its first "=", blank-trimmed.
std::string NameOf(std::string_view pair) {
  // FindText's position counts from 1 here and is negative when the text is absent, so equals - 1
  // is the length before the "=": for " sid =7" it is 5, which trims to "sid".
  const int equals = FindText(pair, "=");
  return TrimBlanks(equals < 0 ? pair : pair.substr(0, static_cast<size_t>(equals) - 1));
}

// The merge rules, step by step as they are written down.
std::string RefMerge(std::string_view storedText, std::string_view incomingText) {
  // Blanks go from both texts first, so names compare without them and no joined piece holds a
  // space.
  const std::string stored = RemoveBlanks(storedText);
  const std::string incoming = RemoveBlanks(incomingText);
  std::vector<std::string> list = SplitText(incoming, ";");
  // Incoming pairs come first. A stored pair is added only when no entry so far, incoming or
  // stored, has its name, so of two stored pairs sharing a name the first one stays. For example,
  // stored "a=1; b=2" and incoming "b=3; c=deleted" give the list b=3, c=deleted, a=1.
  for (const std::string& piece : SplitText(stored, ";")) {
    bool named = false;
    for (const std::string& entry : list) named = named || NameOf(entry) == NameOf(piece);
    if (!named) list.push_back(piece);
  }
  std::vector<std::string> kept;
  // Entries ending in "=deleted" go only after the names are matched, so such an entry still hides
  // a stored pair of its name. The example above ends as "b=3; a=1".
  for (const std::string& entry : list) {
    const bool deleted = entry.size() >= 8 && entry.compare(entry.size() - 8, 8, "=deleted") == 0;
    if (!deleted) kept.push_back(entry);
  }
  std::vector<std::string> distinct;
  // Exact duplicates are then removed, and the first place of each is kept.
  for (const std::string& entry : SplitText(Join(kept, "; "), "; ")) {
    bool seen = false;
    for (const std::string& other : distinct) seen = seen || other == entry;
    if (!seen) distinct.push_back(entry);
  }
  return Join(distinct, "; ");
}

void CheckCookies(std::string_view storedText, std::string_view incomingText) {
  std::string stored(storedText);
  std::string incoming(incomingText);
  // MergeCookies must return the merge, leave that same text in the stored argument, and leave the
  // incoming argument with its blanks removed.
  const std::string merged = MergeCookies(stored, incoming);
  FUZZ_CHECK_EQ(merged, RefMerge(storedText, incomingText));
  FUZZ_CHECK_EQ(stored, merged);
  FUZZ_CHECK_EQ(incoming, RemoveBlanks(incomingText));
  // Merging again changes nothing: every name and pair is there once.
  std::string again = merged;
  std::string none;
  FUZZ_CHECK_EQ(MergeCookies(again, none), RefMerge(merged, ""));
}

void CheckHeaderLines(std::string_view line, std::string_view rest) {
  // The colon's position counts from 1. The value is all text after it and the name all text
  // before it, both trimmed. A line with no colon gives an empty name and an empty value.
  const int colon = FindText(line, ":");
  FUZZ_CHECK_EQ(HeaderValue(line),
                colon < 0 ? std::string() : TrimBlanks(line.substr(static_cast<size_t>(colon))));
  FUZZ_CHECK_EQ(HeaderName(line), colon < 0
                                      ? std::string()
                                      : TrimBlanks(line.substr(0, static_cast<size_t>(colon) - 1)));

  // Response header lines: each Set-Cookie line gives its first pair.
  const std::vector<std::string> lines = SplitText(rest, "\n");
  std::vector<std::string> pairs;
  for (const std::string& l : lines) {
    const int at = FindText(l, "Set-Cookie:");
    if (at < 0) continue;
    // 11 is the length of "Set-Cookie:", so the pair starts right after the marker wherever it
    // sits in the line. For "Set-Cookie: a=1; Path=/" the pair is "a=1". A line whose pair trims
    // to nothing adds none.
    const std::string after = l.substr(static_cast<size_t>(at) - 1 + 11);
    const int semicolon = FindText(after, ";");
    const std::string pair =
        TrimBlanks(semicolon < 0 ? after : after.substr(0, static_cast<size_t>(semicolon) - 1));
    if (!pair.empty()) pairs.push_back(pair);
  }
  FUZZ_CHECK_EQ(http::CollectResponseCookies(lines), Join(pairs, "; "));
}

// TextBetweenAll as repeated TextBetween, each search starting at the end
// marker the previous entry ended at.
std::vector<std::string> RefBetweenAll(std::string_view text, std::string_view start,
                                       std::string_view end, bool caseSensitive, int maxLength,
                                       int from) {
  std::vector<std::string> list;
  // A start position below 1 is read as 1. Each later search begins at the end marker just found,
  // so that marker can also serve as the next start marker.
  int pos = from < 1 ? 1 : from;
  int lastEnd = 0;
  for (;;) {
    const int at = FindText(text, start, pos, !caseSensitive);
    if (at < 0) break;
    const size_t content = static_cast<size_t>(at) - 1 + start.size();
    const int endAt = FindText(text, end, static_cast<int>(content) + 1, !caseSensitive);
    // The list ends when there is no end marker, or when the one found is not past the last
    // entry's.
    if (endAt < 0 || endAt <= lastEnd) break;
    const std::string raw = TextBetween(text, start, end, pos, !caseSensitive);
    // TextBetween gives the text between the markers untrimmed: it starts at content and stops
    // just before the end marker.
    FUZZ_CHECK(content + raw.size() == static_cast<size_t>(endAt) - 1);
    const std::string entry =
        TrimBlanks(text.substr(content, static_cast<size_t>(endAt) - 1 - content));
    // An empty or too long entry ends the whole list rather than being skipped. A maxLength of 0
    // or -1 sets no limit.
    if (entry.empty() || (maxLength > 0 && entry.size() > static_cast<size_t>(maxLength))) break;
    list.push_back(entry);
    lastEnd = endAt;
    pos = endAt;
  }
  return list;
}

void CheckBetweenAll(std::string_view text, std::string_view start, std::string_view end,
                     Input& in) {
  // These options are read from the bytes after the three texts, before CheckAddressParts reads
  // its own.
  const bool caseSensitive = in.Bool();
  const int maxLength = in.IntIn(-1, 40);
  const int from = in.IntIn(-1, 200);
  std::vector<std::string> list;
  const int count =
      TextBetweenAll(text, start, end, list, caseSensitive, maxLength, {}, {}, false, false, from);
  FUZZ_CHECK(count == static_cast<int>(list.size()));
  // TextBetween reads "#引号" in a marker as a quote; TextBetweenAll does not.
  if (FindText(start, "#") < 0 && FindText(end, "#") < 0)
    FUZZ_CHECK_EQ(list, RefBetweenAll(text, start, end, caseSensitive, maxLength, from));

  // Prefix, suffix and markers only dress the same entries.
  std::vector<std::string> dressed;
  TextBetweenAll(text, start, end, dressed, caseSensitive, maxLength, "<", ">", true, true, from);
  FUZZ_CHECK(dressed.size() == list.size());
  for (size_t i = 0; i < list.size(); ++i)
    FUZZ_CHECK_EQ(dressed[i], std::string(start) + "<" + list[i] + ">" + std::string(end));
}

// An address put together from parts the helpers must give back.
void CheckAddressParts(Input& in) {
  static constexpr char kHostChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
  const bool secure = in.Bool();
  const std::uint8_t schemeCase = in.Byte();
  std::string scheme = secure ? "https://" : "http://";
  std::string url;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const bool upper = (schemeCase >> (i % 8) & 1) && scheme[i] >= 'a' && scheme[i] <= 'z';
    url += upper ? static_cast<char>(scheme[i] - 32) : scheme[i];
  }
  const int hostLength = in.IntIn(1, 12);
  std::string host;
  // The table holds 64 characters, so each byte picks one by byte % 64. The host is 1 to 12 of
  // them and is expected back in lowercase.
  for (int i = 0; i < hostLength; ++i) host += kHostChars[in.Byte() % (sizeof kHostChars - 1)];
  std::string lowerHost = host;
  for (char& c : lowerHost)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  url += host;
  const bool withPort = in.Bool();
  // The port is read whether or not it is written, so the bytes after it are read the same way in
  // both cases.
  const int port = in.IntIn(1, 65535);
  if (withPort) url += ":" + std::to_string(port);
  const bool withPath = in.Bool();
  // The path is "/" followed by the next zero-ended text, which may hold spaces or any byte but
  // zero.
  const std::string path = "/" + std::string(in.Text());
  if (withPath) url += path;

  // Without a written port, https gives 443 and http gives 80.
  const int expectedPort = withPort ? port : secure ? 443 : 80;
  FUZZ_CHECK_EQ(UrlHost(url), lowerHost);
  FUZZ_CHECK_EQ(UrlHost(url, true), withPort ? lowerHost + ":" + std::to_string(port) : lowerHost);
  FUZZ_CHECK_EQ(UrlPort(url), expectedPort);
  FUZZ_CHECK_EQ(UrlPath(url), withPath ? path : std::string("/"));

  std::string target = scheme + lowerHost + ":" + std::to_string(expectedPort);
  for (const char c : withPath ? path : std::string("/"))
    target += c == ' ' ? std::string("%20") : std::string(1, c);
  FUZZ_CHECK_EQ(http::TargetAddress(url), target);
}

// Any text at all: what holds whatever the address.
void CheckAnyAddress(std::string_view url) {
  const std::string host = UrlHost(url);
  // Whatever the text, the host with its port begins with the host alone, the port is not
  // negative, and the path starts with "/".
  FUZZ_CHECK(UrlHost(url, true).compare(0, host.size(), host) == 0);
  FUZZ_CHECK(UrlPort(url) >= 0);
  const std::string path = UrlPath(url);
  FUZZ_CHECK(!path.empty() && path[0] == '/');
  const std::string target = http::TargetAddress(url);
  // An empty target is allowed. A non-empty one must be an HTTP address with no space and with the
  // same host.
  if (!target.empty()) {
    FUZZ_CHECK(http::IsHttpAddress(target));
    FUZZ_CHECK(target.find(' ') == std::string::npos);
    FUZZ_CHECK_EQ(UrlHost(target), host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The three texts are separated by zero bytes. The first serves as stored cookies, a header
  // line, an address and the searched text. The second serves as incoming cookies, response lines
  // and the start marker. The third is the end marker.
  const std::string_view first = in.Text();
  const std::string_view second = in.Text();
  const std::string_view third = in.Text();
  CheckCookies(first, second);
  CheckHeaderLines(first, second);
  CheckAnyAddress(first);
  // The order of these two calls decides which bytes each one reads from `in`.
  CheckBetweenAll(first, second, third, in);
  CheckAddressParts(in);
  return 0;
}
