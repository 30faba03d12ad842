/*
 * Stateless helpers for speech recognition jobs: parse a leading integer from text, estimate
 * durations from byte sizes, size the pieces audio is sent in, screen an upload as a RIFF/WAVE
 * file within the length limit, and fill recognition parameters for a first attempt and a fallback
 * retry.
 */
#include "asr_logic.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace ombrix {

namespace {
constexpr int kNumberLimit = 2000000;
}

int LeadingNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::int64_t value = 0;
  bool digits = false;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    digits = true;
    // Clamping at every digit keeps value at most 2000000, so a long digit run cannot overflow and
    // the result always fits an int; e.g. "  -99999999x" gives -2000000.
    value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), kNumberLimit);
    ++at;
  }
  // Text with no digits after the optional blanks and sign, such as "-" or "abc", gives 0.
  if (!digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

std::int64_t AudioKb(std::size_t size) { return static_cast<std::int64_t>(size / 1024); }

std::int64_t RecordingSecondsEstimate(std::size_t size, int kb) {
  if (kb <= 0) kb = kAsrDefaultPieceKb;
  // The cast truncates and the +1 rounds up, so even zero bytes counts as one second.
  return static_cast<std::int64_t>(static_cast<double>(size) / kb / kAsrRecordingRate) + 1;
}

std::int64_t FileSecondsEstimate(std::size_t size) {
  return static_cast<std::int64_t>(static_cast<double>(size) / kAsrFileRate) + 1;
}

int PieceBytes(int kb, std::size_t audioSize) {
  if (kb <= 0) return kAsrDefaultPieceBytes;
  const std::int64_t wanted = static_cast<std::int64_t>(kb) * 1024;
  // Caps the piece at one byte more than the audio and at INT_MAX, so the int cast cannot
  // overflow; e.g. kb=16 with 10000 bytes of audio gives 10001 rather than 16384.
  const std::int64_t cap = std::min<std::int64_t>(static_cast<std::int64_t>(audioSize) + 1,
                                                  std::numeric_limits<int>::max());
  return static_cast<int>(std::min(wanted, cap));
}

bool FileTooLong(std::size_t size) { return FileSecondsEstimate(size) > kAsrMaxFileSeconds; }

UploadCheck CheckUploadFile(const std::string& head, std::size_t size) {
  // The length checks come first so that compare never reads past a short head.
  if (size < 12 || head.size() < 12 || head.compare(0, 4, "RIFF") != 0 ||
      head.compare(8, 4, "WAVE") != 0)
    return UploadCheck::NotWav;
  if (FileTooLong(size)) return UploadCheck::TooLong;
  return UploadCheck::Accepted;
}

RecognitionParams AsrParams(int languageIndex, int accentIndex, int sampleRateIndex,
                            int punctuationIndex, const std::string& aue) {
  RecognitionParams params;
  params.resultEncodingIndex = 1;
  params.languageIndex = languageIndex;
  params.accentIndex = accentIndex;
  params.sampleRateIndex = sampleRateIndex;
  params.punctuationIndex = punctuationIndex;
  params.aue = aue;
  return params;
}

// Every other field keeps its default, so the caller's language, accent and sample rate choices
// are not carried into the retry.
RecognitionParams AsrRetryParams() {
  RecognitionParams params;
  params.resultEncodingIndex = 1;
  params.punctuationIndex = 1;
  return params;
}

}  // namespace ombrix
