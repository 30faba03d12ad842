// The recogniser's alphabet and the reading of its output: per time step a
// probability for each class, class 0 the CTC blank, classes 1..N the
// alphabet file's characters in order and N + 1 the space.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::neural {

struct Alphabet {
  std::vector<std::string> characters;  // UTF-8; [0] is the blank (""), last the space
  // Classes the recogniser must have: blank, the file's characters, space.
  size_t classes() const { return characters.size(); }
};

// The alphabet from the file's bytes: one character a line (LF or CR LF, a
// last line without its end). False, with `problem` said, when a line is
// empty or not exactly one UTF-8 character, or there is none.
bool ParseAlphabet(std::string_view bytes, Alphabet& alphabet, std::string& problem);

struct DecodedLine {
  std::string text;      // UTF-8
  float confidence = 0;  // mean probability of the characters kept, 0 for none
  // For each character of text, the first and last step of its run, and
  // the space's highest probability in the steps before it.
  std::vector<std::pair<size_t, size_t>> steps;
  std::vector<float> spaceBefore;
};

// Greedy CTC: the likeliest class at each of `steps` steps, repeats
// collapsed, blanks dropped. `probabilities` holds steps * classes values;
// a class beyond the alphabet counts as the blank.
DecodedLine CtcGreedy(const float* probabilities, size_t steps, size_t classes,
                      const Alphabet& alphabet);

// The line's text with the spaces the recogniser left out between words:
// a recogniser trained mostly on Chinese seldom writes the space between
// Latin words ("HelloWorld"), though the gap is plain in its steps. A gap
// between two characters that are not both Chinese becomes a space when it
// is wide for the line (measured against its Chinese characters' pitch).
std::string WithWordSpaces(const DecodedLine& line, const Alphabet& alphabet);

}  // namespace ombrix::neural
