// What a Mandarin voice is handed to say. espeak-ng reads Chinese characters
// with Mandarin phonemes, but numbers, dates and symbols it reads poorly
// ("3.5" as 三五, "%" in English, a phone number as a count of billions), and
// its Mandarin voices read Latin letters as pinyin. So the text is cut into
// runs: Latin words, spoken by an English voice of the same timbre, and the
// rest, with every number written out the way a Chinese reader says it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::msc {

struct SpeechRun {
  bool latin = false;  // Latin words, for the English voice
  std::string text;    // UTF-8
};

// Numbers, dates, times, money, percentages, phone numbers and a few symbols
// in `utf8` written out in Chinese characters: "3.5%" -> 百分之三点五,
// "2026-12-17" -> 二零二六年十二月十七日, "13800138000" digit by digit.
// Everything else is kept as it is.
std::string ChineseReading(std::string_view utf8);

// `utf8` cut into runs in order; the non-Latin runs are already in their
// Chinese reading, and common words whose characters have several readings
// that espeak-ng gets wrong (银行, 音乐, 长大) are written as pinyin with tone
// digits, which the Mandarin voice reads as they are. Runs that hold only
// spaces are left out.
std::vector<SpeechRun> MandarinRuns(std::string_view utf8);

// An integer written out in Chinese characters (一万零五百); up to 16 digits,
// longer ones are read digit by digit.
std::string ChineseNumber(std::string_view digits);

}  // namespace ombrix::msc
