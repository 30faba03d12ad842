// The window-free rules of the speech-to-text window: the piece size read
// from its field, the size and time estimates, the upload checks and the
// recognition parameters its lists choose.
#include "asr/asr_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/speech_service.h"
#include "text/text.h"

namespace ombrix {
namespace {

using namespace std::string_literals;

// Text in a piece-size field and the number LeadingNumber must read from it.
struct NumberCase {
  std::string text;
  int number;
};

// Leading spaces and a sign are accepted, a start without digits gives 0, and a run of digits too
// long to fit is capped at 2000000.
TEST(AsrLogicTest, ReadsTheNumberAtTheStartOfTheField) {
  const NumberCase cases[] = {
      {"5", 5},
      {"12KB", 12},
      {"  7", 7},
      {"", 0},
      {"abc", 0},
      {"KB5", 0},
      {"0", 0},
      {"-3", -3},
      {"+4", 4},
      {"007", 7},
      {"99999999999999999999", 2000000},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.number) << c.text;
  // Only ASCII digits count.
  EXPECT_EQ(LeadingNumber(Gbk("８")), 0);  // a full-width digit is no number
}

// A recording size in bytes, a piece size in KB, the expected AudioKb, and the expected estimate
// in seconds.
struct RecordingCase {
  std::size_t size;
  int kb;
  std::int64_t shownKb;
  std::int64_t seconds;
};

// AudioKb truncates to whole kilobytes: 160000 / 1024 = 156.25 gives 156. An empty recording still
// estimates 1 s, and 31249 and 31250 bytes fall on either side of the step from 1 to 2 s.
TEST(AsrLogicTest, EstimatesARecording) {
  const RecordingCase cases[] = {
      {160000, 5, 156, 6},  // five seconds of 16 kHz 16-bit mono
      {0, 5, 0, 1},
      {31249, 5, 30, 1},
      {31250, 5, 30, 2},
      {320000, 10, 312, 6},
      {320000, 1, 312, 52},
      // No usable piece size: the estimate of the default piece size.
      {160000, 0, 156, 6},
      {160000, -2, 156, 6},
      {1000000000, 2000000, 976562, 1},
  };
  for (const RecordingCase& c : cases) {
    // The shown size depends on the byte count only, never on the piece size.
    EXPECT_EQ(AudioKb(c.size), c.shownKb) << c.size;
    EXPECT_EQ(RecordingSecondsEstimate(c.size, c.kb), c.seconds) << c.size << " / " << c.kb;
  }
}

// The estimate never falls below 1 s, and it moves from 60 to 61 at exactly the size where
// FileTooLong turns true below, so 60 s is the longest estimate an accepted file gets.
TEST(AsrLogicTest, EstimatesAnUploadedFile) {
  EXPECT_EQ(AudioKb(100000), 97);
  EXPECT_EQ(FileSecondsEstimate(100000), 4);
  EXPECT_EQ(FileSecondsEstimate(0), 1);
  EXPECT_EQ(FileSecondsEstimate(1874999), 60);
  EXPECT_EQ(FileSecondsEstimate(1875000), 61);
}

// A piece size in KB from the field, the audio length in bytes, and the expected piece size in
// bytes.
struct PieceCase {
  int kb;
  std::size_t audio;
  int bytes;
};

// A piece is kb × 1024 bytes (5 gives 5120), and a non-positive kb falls back to 5120. When that
// is larger than non-empty audio, the piece becomes the audio size plus one: 5119 bytes at 5 KB
// gives 5120, and 100 gives 101. Equal sizes and empty audio keep the computed piece.
TEST(AsrLogicTest, ChoosesThePieceSize) {
  const PieceCase cases[] = {
      {5, 160000, 5120},
      {1, 160000, 1024},
      {10, 160000, 10240},
      {0, 160000, 5120},
      {-1, 160000, 5120},
      {0, 0, 5120},
      // Larger than the audio: one last piece either way, no longer pause.
      {200, 160000, 160001},
      {2000000, 89160, 89161},
      {5, 100, 101},
      {5, 5120, 5120},
      {5, 5119, 5120},
  };
  for (const PieceCase& c : cases)
    EXPECT_EQ(PieceBytes(c.kb, c.audio), c.bytes) << c.kb << " KB for " << c.audio;
}

// The first 12 bytes of a WAV header that AddWavHeader makes for empty audio, the head that
// CheckUploadFile inspects.
std::string WavHead() { return SpeechService::AddWavHeader("").substr(0, 12); }

struct UploadCase {
  std::string head;
  std::size_t size;
  UploadCheck check;
};

// The head is checked before the length: a non-WAV head is NotWav even at 5000000 bytes. A RIFF
// head with another form type, and a 4-byte head, are refused as well. A header of 44 bytes alone
// is accepted.
TEST(AsrLogicTest, ChecksAnUploadedFile) {
  const UploadCase cases[] = {
      {WavHead(), 100000, UploadCheck::Accepted},
      {WavHead(), 1874999, UploadCheck::Accepted},
      {WavHead(), 1875000, UploadCheck::TooLong},
      {WavHead(), 44, UploadCheck::Accepted},
      {"hello, world", 12, UploadCheck::NotWav},
      {"", 0, UploadCheck::NotWav},
      {"RIFF", 4, UploadCheck::NotWav},
      {"RIFF\x24\0\0\0AVI "s, 100000, UploadCheck::NotWav},
      {"ID3\x03\0\0\0\0\0\0\0\0"s, 100000, UploadCheck::NotWav},
      {"hello, world", 5000000, UploadCheck::NotWav},
  };
  for (const UploadCase& c : cases)
    EXPECT_EQ(CheckUploadFile(c.head, c.size), c.check) << c.head << " / " << c.size;
  EXPECT_FALSE(FileTooLong(1874999));
  EXPECT_TRUE(FileTooLong(1875000));
}

// Every list at index 0, with the given audio encoding; the string starts with a comma.
TEST(AsrLogicTest, TheInitialListsGiveTheWindowsParameterString) {
  const RecognitionParams params = AsrParams(0, 0, 0, 0, "speex-wb;7");
  EXPECT_EQ(RecognitionParamString(params),
            ",ptt=1,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=gb2312,"
            "language=zh_cn,accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,"
            "vad_eos=2000");
}

struct ListCase {
  int language, accent, rate, punctuation;
  std::string aue;
  std::vector<std::string> carried;
};

// Only the listed pieces are looked for. Each one carries its commas, so ",aue=raw," cannot match
// a longer value. An empty encoding falls back to speex-wb;7, and every case keeps the result in
// gb2312.
TEST(AsrLogicTest, EachListIndexGoesToItsKey) {
  const ListCase cases[] = {
      {2, 2, 0, 0, "speex-wb;7", {",language=en_us", ",accent=lmz", ",ptt=1"}},
      {1,
       1,
       1,
       1,
       "raw",
       {",language=zh_tw", ",accent=cantonese", ",sample_rate=8000", ",ptt=0", ",aue=raw,"}},
      {0, 0, 0, 1, "", {",language=zh_cn", ",ptt=0", ",aue=speex-wb;7,"}},
  };
  for (const ListCase& c : cases) {
    const std::string s =
        RecognitionParamString(AsrParams(c.language, c.accent, c.rate, c.punctuation, c.aue));
    for (const std::string& piece : c.carried) EXPECT_NE(s.find(piece), std::string::npos) << s;
    EXPECT_NE(s.find(",result_encoding=gb2312,"), std::string::npos) << s;
  }
}

// The same string as for the initial lists, except that ptt is 0.
TEST(AsrLogicTest, TheRetryUsesDefaultsWithTheResultInGbk) {
  EXPECT_EQ(RecognitionParamString(AsrRetryParams()),
            ",ptt=0,sub=iat,aue=speex-wb;7,result_type=plain,result_encoding=gb2312,"
            "language=zh_cn,accent=mandarin,sample_rate=16000,domain=iat,vad_bos=10000,"
            "vad_eos=2000");
}

}  // namespace
}  // namespace ombrix
