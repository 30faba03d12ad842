// Text as a reader wants it, from the lines the reader found: blanks only
// where the language has them, lines of one paragraph joined, columns and
// blocks in reading order, vertical Chinese top to bottom and right to left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/neural_ocr/geometry.h"

namespace ombrix::neural {

// A line as found: its text (UTF-8) and where it lies.
struct PlacedLine {
  std::string text;
  Quad box;
  bool vertical = false;
};

// Whether the code point is written without blanks around it: Han
// characters, kana, Hangul syllables, CJK and full-width punctuation.
bool IsCjk(char32_t c);

// The line with no blank between two CJK characters (nor between a CJK
// character and CJK punctuation), runs of blanks made one, none at either end.
std::string TidyBlanks(std::string_view line);

// `next` appended to `text` as the same paragraph: a hyphen that broke a
// Latin word ("inter-" + "national") goes, a CJK character on either side
// joins without a blank, Latin words with one.
void JoinLine(std::string& text, std::string_view next);

struct LayoutOptions {
  bool keepLines = false;  // one output line per line of the picture ("保留换行")
};

// The text in reading order: horizontal text block by block (a block is a
// column of lines; side-by-side columns left to right, a block above
// another first), each block's lines top to bottom and paragraphs joined
// into one line; vertical columns right to left. Output lines are UTF-8
// without line ends, none empty.
std::vector<std::string> ArrangeText(std::vector<PlacedLine> lines, const LayoutOptions& options);

}  // namespace ombrix::neural
