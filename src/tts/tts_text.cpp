#include "tts/tts_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "sound/speech_service.h"
#include "text/regexmatcher.h"
#include "text/text.h"

namespace ombrix {

namespace {
// A name ends up as ".<name>.wav.part" while the file is being written.
constexpr std::size_t kMaxNameUtf8Bytes = 255 - 10;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Converts with iconv, leaving out each character `to` lacks (and any
// invalid input byte) instead of stopping there.
std::string ConvertLeavingOut(const std::string& input, const char* from, const char* to,
                              bool gbkInput) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(input.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      const std::size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // A GBK character is one byte below 0x80, two from a lead byte on.
    const std::size_t skip =
        gbkInput && static_cast<unsigned char>(*in) >= 0x81 && inLeft >= 2 ? 2 : 1;
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// The characters of a UTF-8 text, one UTF-8 sequence each.
std::vector<std::string> Characters(const std::string& utf8) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    length = std::min(length, utf8.size() - i);
    out.push_back(utf8.substr(i, length));
    i += length;
  }
  return out;
}

bool HasGbkForm(const std::string& character) {
  return GbkToUtf8(Utf8ToGbk(character)) == character;
}

bool IsBig5(const std::string& encoding) { return Upper(encoding) == "BIG5"; }
}  // namespace

std::vector<std::string> CutSentences(const std::string& text) {
  const std::string mark = Gbk("。");
  const std::string full = text + mark;
  RegexMatcher matcher;
  matcher.Search(Gbk("[。]"), full);
  const int count = matcher.MatchCount();
  if (count == 0) return {text};

  std::vector<std::string> sentences;
  sentences.reserve(static_cast<std::size_t>(count));
  int from = 1;
  for (int i = 1; i <= count; ++i) {
    const int at = FindText(full, mark, from);
    // The matcher and the character search read the same text; should they
    // ever disagree, the marks actually found decide.
    if (at < 0) break;
    sentences.push_back(
        full.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(at - from)) +
        mark);
    from = at + static_cast<int>(mark.size());
  }
  return sentences;
}

std::string SentenceFilePath(const std::string& folderUtf8, int n) {
  return folderUtf8 + "/" + std::to_string(n);
}

SaveNameProblem CheckSaveName(const std::string& gbkName) {
  if (gbkName.empty()) return SaveNameProblem::Empty;
  // GBK's second bytes start at 0x40, so a '/' byte is always the character.
  if (gbkName.find('/') != std::string::npos) return SaveNameProblem::Separator;
  if (GbkToUtf8(gbkName).size() > kMaxNameUtf8Bytes) return SaveNameProblem::TooLong;
  return SaveNameProblem::None;
}

std::string SafeSaveName(const std::string& utf8Name) {
  std::string out;
  for (const std::string& c : Characters(utf8Name)) out += HasGbkForm(c) ? c : "_";
  return out;
}

std::string SpeakableText(const std::string& utf8Text, const std::string& encoding,
                          std::string* leftOut) {
  const bool big5 = IsBig5(encoding);
  std::string kept;
  std::string dropped;
  std::map<std::string, bool> known;  // a long text repeats its characters
  for (const std::string& c : Characters(utf8Text)) {
    auto [at, added] = known.try_emplace(c, false);
    if (added)
      at->second = HasGbkForm(c) && (!big5 || !EncodeForSpeech(Utf8ToGbk(c), encoding).empty());
    if (at->second)
      kept += c;
    else if (dropped.find(c) == std::string::npos)
      dropped += c;
  }
  if (leftOut != nullptr) *leftOut = dropped;
  return Utf8ToGbk(kept);
}

std::string EncodeForSpeech(const std::string& gbkText, const std::string& encoding) {
  const std::string name = Upper(encoding);
  if (name == "UTF8" || name == "UTF-8") return GbkToUtf8(gbkText);
  if (name == "UNICODE") return GbkToUtf16Bytes(gbkText, true);
  if (name == "BIG5") return ConvertLeavingOut(gbkText, "GBK", "BIG5", true);
  if (name == "GB18030") return ConvertLeavingOut(gbkText, "GBK", "GB18030", true);
  return gbkText;
}

std::string SpeechFilePath(const std::string& folderUtf8, const std::string& gbkName) {
  return folderUtf8 + "/" + GbkToUtf8(gbkName) + ".wav";
}

std::string WavHeaderFor(std::uint32_t dataBytes) {
  std::string header = SpeechService::AddWavHeader({});
  const auto put = [&header](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(4, dataBytes + 36);
  put(40, dataBytes);
  return header;
}

}  // namespace ombrix
