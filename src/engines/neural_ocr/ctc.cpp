#include "engines/neural_ocr/ctc.h"

#include <algorithm>

namespace ombrix::neural {

namespace {

// The length of the UTF-8 sequence starting with `lead`; 0 when it cannot lead one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool OneCharacter(std::string_view s) {
  if (s.empty()) return false;
  const size_t length = SequenceLength(static_cast<unsigned char>(s[0]));
  if (length == 0 || length != s.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  }
  if (length == 1) return static_cast<unsigned char>(s[0]) >= 0x20;
  return true;
}

}  // namespace

bool ParseAlphabet(std::string_view bytes, Alphabet& alphabet, std::string& problem) {
  Alphabet parsed;
  parsed.characters.emplace_back();  // the blank
  size_t lineNumber = 0;
  while (!bytes.empty()) {
    ++lineNumber;
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!OneCharacter(line)) {
      problem = "字表第 " + std::to_string(lineNumber) + " 行不是一个字";
      return false;
    }
    parsed.characters.emplace_back(line);
  }
  if (parsed.characters.size() < 2) {
    problem = "字表是空的";
    return false;
  }
  parsed.characters.emplace_back(" ");
  alphabet = std::move(parsed);
  return true;
}

DecodedLine CtcGreedy(const float* probabilities, size_t steps, size_t classes,
                      const Alphabet& alphabet) {
  DecodedLine line;
  if (probabilities == nullptr || classes == 0) return line;
  size_t previous = 0;
  double sum = 0;
  size_t kept = 0;
  const size_t space = alphabet.classes() - 1;
  float spaceSince = 0;  // the space's highest probability since the last character
  for (size_t t = 0; t < steps; ++t) {
    const float* row = probabilities + t * classes;
    if (space < classes) spaceSince = std::max(spaceSince, row[space]);
    size_t best = 0;
    for (size_t c = 1; c < classes; ++c) {
      if (row[c] > row[best]) best = c;
    }
    if (best >= alphabet.classes()) best = 0;
    if (best != 0 && best != previous) {
      line.text += alphabet.characters[best];
      line.steps.emplace_back(t, t);
      line.spaceBefore.push_back(spaceSince);
      spaceSince = 0;
      sum += row[best];
      ++kept;
    } else if (best != 0) {
      line.steps.back().second = t;
    }
    previous = best;
  }
  line.confidence = kept == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(kept));
  return line;
}

namespace {

char32_t FirstCodePoint(const std::string& s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return lead;
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length && k < s.size(); ++k) c = (c << 6) | (s[k] & 0x3F);
  return c;
}

// Han, kana, CJK and full-width punctuation: set without blanks.
bool Wide(char32_t c) { return c >= 0x2E80 && !(c >= 0xFF61 && c <= 0xFFDC); }

}  // namespace

std::string WithWordSpaces(const DecodedLine& line, const Alphabet& alphabet) {
  // One entry per character read (every alphabet entry is one character).
  std::vector<std::string> characters;
  for (size_t i = 0; i < line.text.size();) {
    const auto lead = static_cast<unsigned char>(line.text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    characters.push_back(line.text.substr(i, length));
    i += length;
  }
  if (characters.size() != line.steps.size() || line.spaceBefore.size() != line.steps.size()) {
    return line.text;
  }
  (void)alphabet;
  // The pitch of a wide character in steps: from the line's own wide
  // characters, else what a square character filling the line's height
  // takes (48 pixels at 8 pixels a step).
  std::vector<double> pitches;
  for (size_t i = 1; i < characters.size(); ++i) {
    if (Wide(FirstCodePoint(characters[i - 1])) && Wide(FirstCodePoint(characters[i]))) {
      pitches.push_back(static_cast<double>(line.steps[i].first) - line.steps[i - 1].first);
    }
  }
  double pitch = 5.5;
  if (pitches.size() >= 2) {
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    pitch = pitches[pitches.size() / 2];
  }
  std::string out;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (i > 0 && characters[i] != " " && characters[i - 1] != " ") {
      const bool bothWide =
          Wide(FirstCodePoint(characters[i - 1])) && Wide(FirstCodePoint(characters[i]));
      // Blank steps between the two: a word space leaves about three
      // quarters of a wide character; letters of a word much less. The
      // recogniser's own (outvoted) space makes a smaller gap enough.
      const double gap = static_cast<double>(line.steps[i].first) - line.steps[i - 1].second - 1;
      const bool spaced =
          gap >= 0.7 * pitch || (gap >= 0.5 * pitch && line.spaceBefore[i] >= 0.005f);
      if (!bothWide && spaced) out += ' ';
    }
    out += characters[i];
  }
  return out;
}

}  // namespace ombrix::neural
