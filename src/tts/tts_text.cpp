#include "tts/tts_text.h"

#include <iconv.h>

#include <QChar>
#include <algorithm>
#include <cerrno>
#include <map>

#include "sound/speech_service.h"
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

// The characters of a GBK text with their code points, as the text rules
// step over them: a byte from 0x81 on leads a two-byte character.
class GbkCharacters {
 public:
  struct Character {
    std::size_t size = 0;
    char32_t code = 0;
  };

  explicit GbkCharacters(const std::string& text) : text_(text) {}

  Character At(std::size_t at) {
    Character c;
    const auto lead = static_cast<unsigned char>(text_[at]);
    if (lead < 0x81 || at + 1 >= text_.size()) {
      c.size = 1;
      c.code = lead < 0x80 ? lead : 0x20AC;  // GBK's single 0x80 is the euro sign
      return c;
    }
    c.size = 2;
    const auto key =
        static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(text_[at + 1]));
    auto [found, added] = codes_.try_emplace(key, 0);
    if (added) found->second = FirstCodePoint(GbkToUtf8(text_.substr(at, 2)));
    c.code = found->second;
    return c;
  }

 private:
  static char32_t FirstCodePoint(const std::string& utf8) {
    if (utf8.empty()) return 0xFFFD;
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (static_cast<int>(utf8.size()) < length || length == 1) return lead < 0x80 ? lead : 0xFFFD;
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i)
      code = code << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    return code;
  }

  const std::string& text_;
  std::map<std::uint16_t, char32_t> codes_;  // a long text repeats its characters
};

bool IsSentenceEnd(char32_t c) {
  switch (c) {
    case U'。':
    case U'！':
    case U'？':
    case U'…':
    case U'．':
    case U'!':
    case U'?':
      return true;
    default:
      return false;
  }
}

bool IsPauseMark(char32_t c) {
  switch (c) {
    case U'，':
    case U'、':
    case U'；':
    case U'：':
    case U',':
    case U';':
    case U':':
      return true;
    default:
      return false;
  }
}

// Closing quotes and brackets, which belong with the mark before them.
bool IsCloser(char32_t c) {
  switch (c) {
    case U'”':
    case U'’':
    case U'」':
    case U'』':
    case U'）':
    case U'】':
    case U'》':
    case U'〉':
    case U'〕':
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'}':
      return true;
    default:
      return false;
  }
}

bool IsLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000' || IsLineBreak(c); }

bool IsSilent(char32_t c) {
  return IsBlank(c) || c < 0x20 || c == 0x7F || QChar::isPunct(c) || QChar::isSpace(c);
}

// Gathers the pieces of a text into sentences: pieces with nothing to speak
// join a neighbour, long ones are cut again.
class SentenceList {
 public:
  void Add(const std::string& piece) {
    if (piece.empty()) return;
    if (!HasSomethingToSpeak(piece)) {
      if (sentences_.empty())
        lead_ += piece;
      else
        sentences_.back() += piece;
      return;
    }
    std::string rest = lead_ + piece;
    lead_.clear();
    while (rest.size() > kLongSentenceBytes) {
      const std::size_t cut = CutPoint(rest);
      std::string head = rest.substr(0, cut);
      rest.erase(0, cut);
      if (!HasSomethingToSpeak(rest)) {  // only marks after the cut: they stay
        head += rest;
        rest.clear();
      }
      sentences_.push_back(std::move(head));
    }
    if (!rest.empty()) sentences_.push_back(std::move(rest));
  }

  std::vector<std::string> Take() {
    if (!sentences_.empty()) {
      std::string& last = sentences_.back();
      GbkCharacters chars(last);
      char32_t final = 0;
      for (std::size_t at = 0; at < last.size();) {
        const auto c = chars.At(at);
        if (!IsBlank(c.code) && !IsCloser(c.code)) final = c.code;
        at += c.size;
      }
      if (!IsSentenceEnd(final) && final != U'.') last += Gbk("。");
    }
    return std::move(sentences_);
  }

 private:
  // Where a long piece is cut: after its last comma-like mark within the
  // length, else after its last blank, else after its last whole character.
  static std::size_t CutPoint(const std::string& text) {
    GbkCharacters chars(text);
    std::size_t afterPause = 0;
    std::size_t afterBlank = 0;
    std::size_t afterWhole = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto c = chars.At(at);
      const std::size_t end = at + c.size;
      if (end > kLongSentenceBytes) break;
      if (IsPauseMark(c.code)) afterPause = end;
      if (IsBlank(c.code)) afterBlank = end;
      afterWhole = end;
      at = end;
    }
    // A cut that would leave nothing to speak before it is no cut.
    if (afterPause > 0 && HasSomethingToSpeak(text.substr(0, afterPause))) return afterPause;
    if (afterBlank > 0 && HasSomethingToSpeak(text.substr(0, afterBlank))) return afterBlank;
    return afterWhole > 0 ? afterWhole : text.size();
  }

  std::string lead_;  // marks before the first sentence
  std::vector<std::string> sentences_;
};

}  // namespace

bool HasSomethingToSpeak(const std::string& text) {
  GbkCharacters chars(text);
  for (std::size_t at = 0; at < text.size();) {
    const auto c = chars.At(at);
    if (!IsSilent(c.code)) return true;
    at += c.size;
  }
  return false;
}

std::vector<std::string> CutSentences(const std::string& text) {
  SentenceList list;
  GbkCharacters chars(text);
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = chars.At(at);
    std::size_t end = at + c.size;
    bool cut = IsLineBreak(c.code);
    if (c.code == U'.') {
      // An English full stop: before a blank, a closer, another stop or the
      // end, not inside a number or a name ("3.14", "a.b").
      const bool last = end >= text.size();
      const char32_t next = last ? 0 : chars.At(end).code;
      cut = last || IsBlank(next) || IsCloser(next) || next == U'.' || IsSentenceEnd(next);
    } else if (IsSentenceEnd(c.code)) {
      cut = true;
    }
    if (cut && !IsLineBreak(c.code)) {
      while (end < text.size()) {
        const auto next = chars.At(end);
        if (!IsSentenceEnd(next.code) && !IsCloser(next.code) && next.code != U'.') break;
        end += next.size;
      }
    } else if (cut && c.code == U'\r' && end < text.size() && text[end] == '\n') {
      end += 1;  // CR LF is one line break
    }
    if (cut) {
      list.Add(text.substr(from, end - from));
      from = end;
    }
    at = end;
  }
  list.Add(text.substr(from));
  return list.Take();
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
