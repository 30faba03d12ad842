// The neural text reader's work around its models, on any input: the
// alphabet file, greedy CTC decoding with word spaces, boxes from a
// probability map, the smallest rectangle of points and the reading order.
// Held to plain forms of the same rules: the alphabet line by line, the
// likeliest classes collapsed by std::unique, a union-find count of regions,
// every point inside its rectangle, and no character lost or made up by the
// layout (blanks and mended hyphens aside).
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "engines/neural_ocr/ctc.h"
#include "engines/neural_ocr/geometry.h"
#include "engines/neural_ocr/layout.h"
#include "fuzz_kit.h"

namespace {

using namespace ombrix::neural;
using ombrix::fuzz::Input;

void CheckAlphabet(std::string_view bytes) {
  Alphabet alphabet;
  std::string problem;
  // A failed parse must give a reason.
  const bool ok = ParseAlphabet(bytes, alphabet, problem);
  if (!ok) {
    FUZZ_CHECK(!problem.empty());
    return;
  }
  // The plain form: lines split at LF, a CR before it dropped, a last empty line ignored.
  std::vector<std::string> lines;
  std::string_view rest = bytes;
  // A final LF ends the loop with rest empty, so "a\r\nb\n" gives the lines "a" and "b" and no
  // third, empty one.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // The parsed list is the blank class "" first, then the lines, then a space last: 4 entries for
  // "a\r\nb\n".
  FUZZ_CHECK_EQ(alphabet.characters.size(), lines.size() + 2);
  FUZZ_CHECK_EQ(alphabet.characters.front(), std::string());
  FUZZ_CHECK_EQ(alphabet.characters.back(), std::string(" "));
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK_EQ(alphabet.characters[i + 1], lines[i]);
}

void CheckCtc(Input& in) {
  Alphabet alphabet;
  std::string problem;
  // The fixed alphabet puts a, b, 中, 文 and - between the blank and the closing space.
  FUZZ_CHECK(ParseAlphabet("a\nb\n中\n文\n-\n", alphabet, problem));
  const size_t classes = static_cast<size_t>(in.IntIn(1, 9));  // may exceed the alphabet
  const size_t steps = static_cast<size_t>(in.IntIn(0, 60));
  // There are steps × classes scores in [0, 1], one row of classes per step.
  std::vector<float> p(steps * classes);
  for (float& v : p) v = in.Byte() / 255.0f;
  const DecodedLine line = CtcGreedy(p.data(), steps, classes, alphabet);
  // The plain form.
  std::vector<size_t> best(steps);
  for (size_t t = 0; t < steps; ++t) {
    // max_element takes the first of equal scores, and a class the alphabet lacks is read as
    // blank.
    best[t] = static_cast<size_t>(
        std::max_element(p.begin() + t * classes, p.begin() + (t + 1) * classes) -
        (p.begin() + t * classes));
    if (best[t] >= alphabet.classes()) best[t] = 0;
  }
  // Runs of one class collapse before blanks are dropped, so a blank between two equal classes
  // keeps both. For example, classes 1,1,0,1,2,2 become 1,0,1,2, which give "aab" with three kept
  // characters.
  best.erase(std::unique(best.begin(), best.end()), best.end());
  std::string text;
  size_t kept = 0;
  for (const size_t c : best) {
    if (c == 0) continue;
    text += alphabet.characters[c];
    ++kept;
  }
  FUZZ_CHECK_EQ(line.text, text);
  FUZZ_CHECK_EQ(line.steps.size(), kept);
  FUZZ_CHECK_EQ(line.spaceBefore.size(), kept);
  FUZZ_CHECK(line.confidence >= 0 && line.confidence <= 1);
  for (size_t i = 0; i < line.steps.size(); ++i) {
    // Each kept character covers a range of steps inside the input, and the ranges follow one
    // another without overlap.
    FUZZ_CHECK(line.steps[i].first <= line.steps[i].second && line.steps[i].second < steps);
    if (i > 0) FUZZ_CHECK(line.steps[i - 1].second < line.steps[i].first);
  }
  // Word spaces only add blanks.
  const std::string spaced = WithWordSpaces(line, alphabet);
  std::string a = spaced, b = line.text;
  a.erase(std::remove(a.begin(), a.end(), ' '), a.end());
  b.erase(std::remove(b.begin(), b.end(), ' '), b.end());
  FUZZ_CHECK_EQ(a, b);
}

// Regions of the thresholded map, 8-connected, by union-find.
size_t Regions(const std::vector<float>& map, int w, int h, float threshold) {
  // Every cell starts as its own root, and find halves the path as it climbs.
  std::vector<int> parent(map.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!(map[y * w + x] > threshold)) continue;
      // Only the right, lower, lower-right and lower-left neighbours are joined; the other four
      // directions are covered when the scan reaches those cells.
      for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || nx >= w || ny >= h || !(map[ny * w + nx] > threshold)) continue;
        parent[find(y * w + x)] = find(ny * w + nx);
      }
    }
  }
  size_t count = 0;
  for (size_t i = 0; i < map.size(); ++i)
    count += map[i] > threshold && find(static_cast<int>(i)) == static_cast<int>(i);
  return count;
}

void CheckBoxes(Input& in) {
  const int w = in.IntIn(1, 40);
  const int h = in.IntIn(1, 40);
  std::vector<float> map(static_cast<size_t>(w) * h);
  // Runs of one value, so that regions of some size occur.
  for (size_t i = 0; i < map.size();) {
    const float v = in.Byte() / 255.0f;
    const size_t run = 1 + in.Byte() % 16;
    for (size_t k = 0; k < run && i < map.size(); ++k) map[i++] = v;
  }
  const DetectionParams params;
  const std::vector<Quad> boxes = BoxesFromProbabilityMap(map.data(), w, h, params);
  // There are no more boxes than regions above the threshold, so a region yields at most one box.
  FUZZ_CHECK(boxes.size() <= Regions(map, w, h, params.threshold));
  for (const Quad& box : boxes) {
    FUZZ_CHECK(box.score >= params.boxThreshold && box.score <= 1.0f);
    for (const Point& p : box.corners) {
      FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
      // Corners may lie outside the map, as a box can grow beyond it, but only within these loose
      // bounds.
      FUZZ_CHECK(p.x > -2.0f * (w + h) && p.x < 3.0f * (w + h));
      FUZZ_CHECK(p.y > -2.0f * (w + h) && p.y < 3.0f * (w + h));
    }
    // Cut out of a small picture: never outside it, never empty.
    RgbImage image(w, h);
    const RgbImage crop = CropQuad(image, box);
    FUZZ_CHECK(crop.width >= 1 && crop.height >= 1);
    FUZZ_CHECK(crop.pixels.size() == static_cast<size_t>(crop.width) * crop.height * 3);
  }
}

void CheckRectangle(Input& in) {
  // Takes 0 to 30 points with integer coordinates from -500 to 500. MinAreaRect is also called
  // with no points, and then nothing is left to check.
  std::vector<Point> points(in.IntIn(0, 30));
  for (Point& p : points)
    p = {static_cast<float>(in.IntIn(-500, 500)), static_cast<float>(in.IntIn(-500, 500))};
  const RotatedRect rect = MinAreaRect(points);
  if (points.empty()) return;
  // Each point is turned into the rectangle's frame: u runs along its width and v along its
  // height. Each must lie within half that side, plus 0.05 for rounding.
  const float c = std::cos(rect.angle), s = std::sin(rect.angle);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const Point& p : points) {
    const float dx = p.x - rect.center.x, dy = p.y - rect.center.y;
    const float u = dx * c + dy * s, v = -dx * s + dy * c;
    FUZZ_CHECK(std::abs(u) <= rect.width / 2 + 0.05f && std::abs(v) <= rect.height / 2 + 0.05f);
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
    maxY = std::max(maxY, p.y);
  }
  // The rectangle found is never larger than the axis-aligned box of the points, allowing 1 for
  // rounding.
  FUZZ_CHECK(rect.width * rect.height <= (maxX - minX) * (maxY - minY) + 1.0f);
}

std::map<std::string, int> Characters(const std::string& text) {
  std::map<std::string, int> count;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of a UTF-8 character. The texts here are built from whole
    // pieces, so each step lands on the start of a character.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string c = text.substr(i, length);
    // Spaces and hyphens are left out of the count, as the layout may add blanks and mend a hyphen
    // that splits a word.
    if (c != " " && c != "-") ++count[c];
    i += length;
  }
  return count;
}

void CheckLayout(Input& in) {
  static const char* const kPieces[] = {"中", "文", "a", "b", "-", " ", "。", "1"};
  std::vector<PlacedLine> lines(in.IntIn(0, 12));
  std::string all;
  for (PlacedLine& line : lines) {
    const int length = in.IntIn(0, 8);
    // A line may be empty or hold only blanks and hyphens, yet the output must still have no empty
    // line.
    for (int i = 0; i < length; ++i) line.text += kPieces[in.Byte() % 8];
    const float x = in.IntIn(0, 400), y = in.IntIn(0, 400);
    const float w = in.IntIn(1, 200), h = in.IntIn(1, 60);
    // About a quarter of the lines are vertical. Each box is an axis-aligned rectangle, with
    // corners from the top left going clockwise.
    line.vertical = in.Byte() % 4 == 0;
    line.box.corners = {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
    all += line.text;
  }
  const bool keep = in.Bool();
  const std::vector<std::string> out = ArrangeText(lines, {.keepLines = keep});
  std::string joined;
  for (const std::string& line : out) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.front() != ' ' && line.back() != ' ');
    joined += line;
  }
  // The character counts must match, whatever order ArrangeText gives the lines.
  FUZZ_CHECK(Characters(joined) == Characters(all));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The first byte picks one of the five checks, and each check reads the remaining bytes in its
  // own way.
  switch (in.Byte() % 5) {
    case 0:
      CheckAlphabet(in.Rest());
      break;
    case 1:
      CheckCtc(in);
      break;
    case 2:
      CheckBoxes(in);
      break;
    case 3:
      CheckRectangle(in);
      break;
    default:
      CheckLayout(in);
      break;
  }
  return 0;
}
