#include "tts_text.h"

#include "regexmatcher.h"
#include "speech_service.h"
#include "text.h"

namespace ombrix {

namespace {
// A name ends up as ".<name>.wav.part" while the file is being written.
constexpr std::size_t kMaxNameUtf8Bytes = 255 - 10;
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
    sentences.push_back(full.substr(static_cast<std::size_t>(from - 1),
                                    static_cast<std::size_t>(at - from)) +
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
