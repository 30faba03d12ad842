// The speech engine's session parameters: the parameter text against its
// rule written out plainly, numbers against strtol, the settings each
// session takes from a text, the program's own parameter strings (always
// accepted), and the engine's text conversions.
#include <espeak-ng/speak_lib.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "engines/speech/msc_api.h"
#include "engines/speech/params.h"
#include "engines/speech/recognition.h"
#include "engines/speech/synthesis.h"
#include "fuzz_kit.h"
#include "sound/speech_service.h"

namespace {

using namespace ombrix::msc;
using ombrix::fuzz::Input;

// Strips only spaces and tabs from both ends; an empty or all-blank text becomes the empty string.
std::string Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// Reads comma-separated key=value pairs the plain way. Each piece is trimmed and blank pieces are
// skipped. A non-blank piece without '=', or with a blank key, rejects the whole text, and a later
// duplicate key overwrites the earlier one. For example " a = 1 ,, b=2" gives a→1 and b→2, "=1"
// gives nullopt, and an empty text gives an empty map.
std::optional<ParamMap> RefParse(std::string_view text) {
  ParamMap params;
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    // A missing comma maps to the text's end, so the last piece runs to the end and the check
    // below ends the loop after it.
    const size_t comma = std::min(text.find(',', pos), text.size());
    const std::string pair = Trimmed(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || Trimmed(pair.substr(0, eq)).empty()) return std::nullopt;
      params[Trimmed(pair.substr(0, eq))] = Trimmed(pair.substr(eq + 1));
    }
    if (comma == text.size()) break;
  }
  return params;
}

// An optional sign, then decimal digits only, within a long.
std::optional<long> RefInteger(std::string_view text) {
  // Skips one leading sign; a bare sign or an empty text leaves i at the end and is rejected.
  size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (i == text.size()) return std::nullopt;
  // Only digits may follow, so " 7", "0x10" or "1e3" are rejected before strtol could read part of
  // them.
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  // strtol needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  // Cleared first because strtol sets errno only on failure, so a value too large for a long is
  // seen as ERANGE and gives nullopt.
  errno = 0;
  const long value = std::strtol(copy.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// True only for the five names listed; a null name is never known.
bool Known(const char* name) {
  for (const char* iconv : {"GBK", "GB18030", "BIG5", "UTF-8", "UTF-16LE"})
    if (name != nullptr && std::string(name) == iconv) return true;
  return false;
}

// Checks that reading succeeds exactly when every key below keeps its rule, and that a successful
// read leaves every field within its range.
void CheckSynthesis(const ParamMap& params) {
  SynthesisSettings settings;
  const int error = ReadSynthesisParams(params, settings);
  FUZZ_CHECK(error == MSC_SUCCESS || error == MSC_ERROR_INVALID_VALUE);
  // The rules for each key, as the engine's interface states them.
  const auto value = [&](const char* key) { return Value(params, key); };
  bool valid = true;
  const std::string voice = value("voice_name");
  // An absent voice is allowed; otherwise it must equal one of the names for indices 0 to 16.
  bool knownVoice = voice.empty();
  for (int i = 0; i <= 16; ++i) knownVoice = knownVoice || voice == ombrix::VoiceName(i);
  valid = valid && knownVoice;
  for (const char* key : {"speed", "pitch", "volume"})
    valid = valid && (value(key).empty() || RefInteger(value(key)));
  const std::string increase = value("speed_increase");
  // Must be a plain integer equal to 1, 2 or 4: "3" fails, while "+2" and "02" pass, since
  // RefInteger allows a sign and leading zeros.
  valid = valid && (increase.empty() || (RefInteger(increase) && (*RefInteger(increase) == 1 ||
                                                                  *RefInteger(increase) == 2 ||
                                                                  *RefInteger(increase) == 4)));
  const std::string rate = value("sample_rate");
  // Both bounds are inclusive: 8000 and 48000 pass, 7999 fails.
  valid = valid && (rate.empty() ||
                    (RefInteger(rate) && *RefInteger(rate) >= 8000 && *RefInteger(rate) <= 48000));
  valid = valid && (value("text_encoding").empty() || IconvName(value("text_encoding")) != nullptr);
  valid = valid && (value("aue").empty() || Lower(value("aue")) == "raw");
  // Both directions at once: a text meeting every rule may not be refused, and one breaking any
  // rule may not be accepted.
  FUZZ_CHECK((error == MSC_SUCCESS) == valid);
  if (error != MSC_SUCCESS) return;
  FUZZ_CHECK(!settings.voice.empty());
  FUZZ_CHECK(settings.rate > 0 && settings.rate <= 2 * espeakRATE_MAXIMUM);
  FUZZ_CHECK(settings.volume >= 0 && settings.volume <= 200);
  FUZZ_CHECK(settings.pitch >= 0 && settings.pitch <= 100);
  FUZZ_CHECK(settings.range >= 0 && settings.range <= 100);
  FUZZ_CHECK(settings.sampleRate >= 8000 && settings.sampleRate <= 48000);
  FUZZ_CHECK(Known(settings.textEncoding));
}

// On success the fields must hold only the listed choices, and vad_bos and vad_eos, when given,
// must be non-negative plain integers.
void CheckRecognition(const ParamMap& params) {
  RecognitionSettings settings;
  const int error = ReadRecognitionParams(params, settings);
  // Every model setting is set (LLVMFuzzerInitialize): no language lacks one.
  FUZZ_CHECK(error == MSC_SUCCESS || error == MSC_ERROR_INVALID_VALUE);
  if (error != MSC_SUCCESS) return;
  FUZZ_CHECK(settings.sampleRate == 8000 || settings.sampleRate == 16000);
  FUZZ_CHECK(Known(settings.resultEncoding));
  FUZZ_CHECK(settings.resultType == "plain" || settings.resultType == "json" ||
             settings.resultType == "xml");
  FUZZ_CHECK(!settings.modelFolder.empty());
  for (const char* key : {"vad_bos", "vad_eos"}) {
    const std::string ms = Value(params, key);
    FUZZ_CHECK(ms.empty() || (RefInteger(ms) && *RefInteger(ms) >= 0));
  }
}

// The strings the program itself opens sessions with are always accepted,
// and each field it sends comes back as its value.
void CheckProgramStrings(Input& in) {
  ombrix::SynthesisParams synthesis;
  // Indices from -1 to 18 reach past the 0 to 16 voice names checked in CheckSynthesis, so the
  // string builder also meets indices outside that span.
  synthesis.voiceIndex = in.IntIn(-1, 18);
  synthesis.speed = std::to_string(in.IntIn(0, 100));
  synthesis.pitch = std::to_string(in.IntIn(0, 100));
  synthesis.volume = in.Bool() ? std::string() : std::to_string(in.IntIn(0, 100));
  synthesis.speedIncreaseIndex = in.IntIn(0, 3);
  synthesis.sampleRate = in.Bool() ? std::string() : std::to_string(in.IntIn(8000, 48000));
  synthesis.rdn = std::string(in.Text());
  const std::string text = ombrix::SynthesisParamString(synthesis);
  const auto parsed = ParseParams(text);
  // An rdn with ',' or '=' changes how the string splits into pairs, so acceptance and the round
  // trip are required only without them.
  const bool plain = synthesis.rdn.find_first_of(",=") == std::string::npos;
  if (plain) {
    FUZZ_CHECK(parsed.has_value());
    // Compared trimmed, as RefParse trims values: an rdn of " ab " must come back as "ab".
    FUZZ_CHECK_EQ(Value(*parsed, "rdn"), Trimmed(synthesis.rdn));
    SynthesisSettings settings;
    FUZZ_CHECK(ReadSynthesisParams(*parsed, settings) == MSC_SUCCESS);
  }

  ombrix::RecognitionParams recognition;
  // Each choice index is drawn from -1 to 6, so -1 is tried for every list; the built string must
  // still parse and be accepted.
  for (int* index :
       {&recognition.subIndex, &recognition.domainIndex, &recognition.resultTypeIndex,
        &recognition.resultEncodingIndex, &recognition.languageIndex, &recognition.accentIndex,
        &recognition.sampleRateIndex, &recognition.punctuationIndex})
    *index = in.IntIn(-1, 6);
  recognition.vadBos = in.Bool() ? std::string() : std::to_string(in.IntIn(0, 30000));
  const auto heard = ParseParams(ombrix::RecognitionParamString(recognition));
  FUZZ_CHECK(heard.has_value());
  RecognitionSettings settings;
  FUZZ_CHECK(ReadRecognitionParams(*heard, settings) == MSC_SUCCESS);
}

// Runs one conversion picked by `which` and leaves its result unchecked, then holds UTF-8 to a
// round trip through UTF-16LE and GB18030. For example, which = 13 converts from UTF-8 (13 % 5 =
// 3) to BIG5 (13 / 5 % 5 = 2).
void CheckConversions(std::string_view bytes, std::uint8_t which) {
  static const char* const kEncodings[] = {"GBK", "GB18030", "BIG5", "UTF-8", "UTF-16LE"};
  const char* from = kEncodings[which % 5];
  const char* to = kEncodings[(which / 5) % 5];
  Convert(bytes, from, to);
  // UTF-8, UTF-16 and GB18030 hold the same characters: there and back.
  for (const char* other : {"UTF-16LE", "GB18030"}) {
    // When the conversion out fails, nothing more is checked for that encoding.
    if (const auto there = Convert(bytes, "UTF-8", other)) {
      const auto back = Convert(*there, other, "UTF-8");
      FUZZ_CHECK(back.has_value());
      FUZZ_CHECK_EQ(*back, std::string(bytes));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A model folder for every language, so that only the text decides.
  for (const char* setting :
       {"AsrModel_zh_cn", "AsrModel_zh_tw", "AsrModel_en_us", "AsrModel_cantonese", "AsrModel_lmz"})
    setenv(setting, "/nonexistent/ombrix-fuzz-model", 1);
  return 0;
}

// A selector byte comes first, then a text that goes through the parser, both readers and the
// conversions. The bytes left after that build the program's own parameter strings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t which = in.Byte();
  const std::string_view text = in.Text();

  const auto parsed = ParseParams(text);
  const auto expected = RefParse(text);
  // The parser and the plain rule must agree on acceptance and, when both accept, on every key and
  // value.
  FUZZ_CHECK(parsed.has_value() == expected.has_value());
  if (parsed) {
    FUZZ_CHECK(*parsed == *expected);
    CheckSynthesis(*parsed);
    CheckRecognition(*parsed);
    for (const auto& [key, value] : *parsed) {
      // Every value, numeric or not, goes to both integer readers, which must agree on rejection
      // and on the number.
      const auto number = ParseInteger(value);
      const auto reference = RefInteger(value);
      FUZZ_CHECK(number.has_value() == reference.has_value());
      if (number) FUZZ_CHECK(*number == *reference);
      // Any key that IconvName maps to a name must map to one of the five known encodings.
      const char* name = IconvName(key);
      FUZZ_CHECK(name == nullptr || Known(name));
    }
  }
  CheckConversions(text, which);
  // Runs last, because it draws from the bytes left after the text.
  CheckProgramStrings(in);
  return 0;
}
