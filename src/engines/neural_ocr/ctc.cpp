#include "engines/neural_ocr/ctc.h"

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
  for (size_t t = 0; t < steps; ++t) {
    const float* row = probabilities + t * classes;
    size_t best = 0;
    for (size_t c = 1; c < classes; ++c) {
      if (row[c] > row[best]) best = c;
    }
    if (best >= alphabet.classes()) best = 0;
    if (best != 0 && best != previous) {
      line.text += alphabet.characters[best];
      sum += row[best];
      ++kept;
    }
    previous = best;
  }
  line.confidence = kept == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(kept));
  return line;
}

}  // namespace ombrix::neural
