// The recogniser's alphabet and the reading of its output: per time step a
// probability for each class, class 0 the CTC blank, classes 1..N the
// alphabet file's characters in order and N + 1 the space.
#pragma once

#include <string>
#include <string_view>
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
  std::string text;         // UTF-8
  float confidence = 0;     // mean probability of the characters kept, 0 for none
};

// Greedy CTC: the likeliest class at each of `steps` steps, repeats
// collapsed, blanks dropped. `probabilities` holds steps * classes values;
// a class beyond the alphabet counts as the blank.
DecodedLine CtcGreedy(const float* probabilities, size_t steps, size_t classes,
                      const Alphabet& alphabet);

}  // namespace ombrix::neural
