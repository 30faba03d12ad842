/*
 * Helpers shared by the synthesis and recognition sides: the session parameter text becomes a
 * key-value map, ASCII case folding and strict integer parsing check the values, and iconv
 * converts text between the encodings callers name. The functions keep no state between calls; a
 * caller first parses the text, then reads values by key and converts them as needed.
 */
#include "engines/speech/params.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>

namespace ombrix::msc {

namespace {

// Only spaces and tabs count as blanks; a pair padded with newlines keeps them in its key or
// value.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ParamMap> ParseParams(std::string_view text) {
  ParamMap params;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view pair = Trim(text.substr(0, comma));
    // A trailing comma leaves empty text and ends the loop. For example "a=1,,b=" gives the pairs
    // "a=1", "" (skipped) and "b=", which yields {a: "1", b: ""}.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // One malformed pair rejects the whole text, not just that pair.
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(pair.substr(0, eq));
    if (key.empty()) return std::nullopt;
    // Assignment, not insert, so the last of repeated keys wins.
    params[std::string(key)] = std::string(Trim(pair.substr(eq + 1)));
  }
  return params;
}

std::string Value(const ParamMap& params, const std::string& key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// ASCII only: bytes of GBK or UTF-8 text are never altered.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<long> ParseInteger(std::string_view text) {
  // from_chars reads a minus but not a plus: after a plus only digits may
  // follow, or "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The empty check comes after the plus is stripped, so both "" and "+" fail. The end check
  // rejects "12a", and a value too large for long fails through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> Convert(std::string_view input, const char* from, const char* to) {
  if (input.empty()) return std::string();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte plus slack covers most conversions in one pass; E2BIG below
  // grows it otherwise.
  std::string out(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      const size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      // resize may move the buffer, so the write position is rebuilt from the bytes already
      // written.
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    ok = false;  // EILSEQ, EINVAL (cut sequence at the end)
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // Drops the unused tail of the buffer.
  out.resize(out.size() - outLeft);
  return out;
}

const char* IconvName(std::string_view encoding) {
  const std::string e = Lower(encoding);
  // GB2312 text is a subset of GBK; reading it as GBK also accepts the
  // characters that callers put in "GB2312" text in practice.
  if (e == "gb2312" || e == "gbk" || e == "cp936") return "GBK";
  if (e == "gb18030") return "GB18030";
  if (e == "big5") return "BIG5";
  if (e == "utf8" || e == "utf-8") return "UTF-8";
  // "unicode" is taken as UTF-16 little-endian without a byte order mark.
  if (e == "unicode" || e == "utf16" || e == "utf-16" || e == "utf-16le") return "UTF-16LE";
  return nullptr;
}

}  // namespace ombrix::msc
