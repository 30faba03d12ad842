// The neural text reader's work around its models, without them: boxes
// from a probability map, cutting boxes out, the alphabet and CTC decoding,
// and the text as a reader wants it (blanks, paragraphs, columns, vertical).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/neural_ocr/ctc.h"
#include "engines/neural_ocr/geometry.h"
#include "engines/neural_ocr/layout.h"

namespace {

using namespace ombrix::neural;

// A map with the given filled rectangles (x0, y0, x1, y1 inclusive, probability).
struct Fill {
  int x0, y0, x1, y1;
  float p;
};
std::vector<float> Map(int w, int h, const std::vector<Fill>& fills) {
  std::vector<float> map(static_cast<size_t>(w) * h, 0.0f);
  for (const Fill& f : fills) {
    for (int y = f.y0; y <= f.y1; ++y) {
      for (int x = f.x0; x <= f.x1; ++x) map[static_cast<size_t>(y) * w + x] = f.p;
    }
  }
  return map;
}

TEST(NeuralGeometry, SmallestRectangleOfATurnedRectangle) {
  // Corners of a 40 x 10 rectangle turned 30 degrees, and points inside it.
  const float a = 30 * 3.14159265f / 180;
  std::vector<Point> points;
  for (float u = 0; u <= 40; u += 2) {
    for (float v = 0; v <= 10; v += 2) {
      points.push_back(
          {100 + u * std::cos(a) - v * std::sin(a), 50 + u * std::sin(a) + v * std::cos(a)});
    }
  }
  const RotatedRect rect = MinAreaRect(points);
  EXPECT_NEAR(std::max(rect.width, rect.height), 40, 0.05);
  EXPECT_NEAR(std::min(rect.width, rect.height), 10, 0.05);
  const Quad quad = RectCorners(rect);
  // Ordered as the text runs: top-left first, then top-right.
  EXPECT_NEAR(quad.corners[0].x, 100, 0.05);
  EXPECT_NEAR(quad.corners[0].y, 50, 0.05);
  EXPECT_NEAR(quad.corners[1].x, 100 + 40 * std::cos(a), 0.05);
  EXPECT_NEAR(quad.corners[1].y, 50 + 40 * std::sin(a), 0.05);
  EXPECT_LT(quad.corners[0].y, quad.corners[3].y);
  EXPECT_EQ(MinAreaRect({}).width, 0);
}

TEST(NeuralGeometry, BoxesFromTheMapKeepTextAndDropSpecksAndDoubts) {
  const int w = 200, h = 100;
  const std::vector<float> map = Map(w, h,
                                     {{20, 10, 79, 19, 0.9f},      // a line
                                      {20, 40, 119, 49, 0.8f},     // another
                                      {150, 80, 151, 81, 0.9f},    // a speck
                                      {130, 10, 190, 25, 0.4f}});  // text? not sure enough
  const std::vector<Quad> boxes = BoxesFromProbabilityMap(map.data(), w, h);
  ASSERT_EQ(boxes.size(), 2u);
  // 60 x 10 grown by 60 * 10 * 1.6 / 140 = 6.86 on every side.
  const Quad& first = boxes[0];
  EXPECT_NEAR(first.corners[0].x, 20 - 6.86, 0.05);
  EXPECT_NEAR(first.corners[0].y, 10 - 6.86, 0.05);
  EXPECT_NEAR(first.corners[2].x, 80 + 6.86, 0.05);
  EXPECT_NEAR(first.corners[2].y, 20 + 6.86, 0.05);
  EXPECT_NEAR(first.score, 0.9f, 1e-4);
  // Two regions that touch only at a corner are one (8-connected).
  const std::vector<float> touching = Map(w, h, {{10, 10, 49, 19, 0.9f}, {50, 20, 89, 29, 0.9f}});
  EXPECT_EQ(BoxesFromProbabilityMap(touching.data(), w, h).size(), 1u);
}

RgbImage Gradient(int w, int h) {
  RgbImage image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
    }
  }
  return image;
}

TEST(NeuralGeometry, CropsBoxesUprightAndTurnsThem) {
  const RgbImage image = Gradient(64, 32);
  Quad quad;
  quad.corners = {{{10, 5}, {30, 5}, {30, 15}, {10, 15}}};
  const RgbImage crop = CropQuad(image, quad);
  ASSERT_EQ(crop.width, 20);
  ASSERT_EQ(crop.height, 10);
  EXPECT_EQ(crop.at(0, 0)[0], 10);
  EXPECT_EQ(crop.at(19, 9)[0], 29);
  EXPECT_EQ(crop.at(19, 9)[1], 14);

  // The same box given turned a quarter (its top edge down the left side):
  // the crop is the box as the text runs, 10 wide and 20 high.
  Quad turned;
  turned.corners = {{{10, 15}, {10, 5}, {30, 5}, {30, 15}}};
  const RgbImage side = CropQuad(image, turned);
  EXPECT_EQ(side.width, 10);
  EXPECT_EQ(side.height, 20);
  EXPECT_EQ(side.at(0, 0)[0], 10);
  EXPECT_EQ(side.at(0, 0)[1], 14);

  const RgbImage left = RotateLeft(crop);
  ASSERT_EQ(left.width, 10);
  ASSERT_EQ(left.height, 20);
  // The top-right corner comes to the top-left.
  EXPECT_EQ(left.at(0, 0)[0], 29);
  EXPECT_EQ(left.at(0, 0)[1], 5);
  const RgbImage over = Rotate180(crop);
  EXPECT_EQ(over.at(0, 0)[0], 29);
  EXPECT_EQ(over.at(0, 0)[1], 14);
}

TEST(NeuralGeometry, ShrinksWithoutLosingThinStrokes) {
  // A one-pixel line every 4 pixels, shrunk 4 times: every output row sees it.
  RgbImage lines(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t v = (x % 4 == 1) ? 0 : 255;
      std::fill(lines.at(x, y), lines.at(x, y) + 3, v);
    }
  }
  const RgbImage small = Resized(lines, 16, 16);
  for (int x = 0; x < 16; ++x) EXPECT_NEAR(small.at(x, 8)[0], 191, 1) << x;
}

TEST(NeuralGeometry, ColumnOfCharactersBecomesARow) {
  // A light column 20 wide with three dark "characters" 14 high; the middle
  // one has a gap of its own (like 二), which must not split it.
  RgbImage column(20, 90);
  std::fill(column.pixels.begin(), column.pixels.end(), 240);
  auto ink = [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = 3; x <= 16; ++x) std::fill(column.at(x, y), column.at(x, y) + 3, 10);
    }
  };
  ink(5, 18);
  ink(30, 33);
  ink(40, 43);
  ink(60, 73);
  const RgbImage row = ColumnAsRow(column);
  const int gap = 14 / 5 < 2 ? 2 : 14 / 5;
  ASSERT_EQ(row.width, gap + 3 * (20 + gap));
  // The pieces side by side: ink in each, background between.
  for (int piece = 0; piece < 3; ++piece) {
    const int left = gap + piece * (20 + gap);
    EXPECT_EQ(row.at(left + 10, 4)[0], 10) << piece;
    EXPECT_EQ(row.at(left - 1, 4)[0], 240) << piece;
  }
  EXPECT_TRUE(ColumnAsRow(RgbImage(20, 40)).empty());  // no ink at all
}

TEST(NeuralAlphabet, OneCharacterALineBlankFirstSpaceLast) {
  struct Case {
    std::string bytes;
    std::vector<std::string> characters;  // empty: refused
  };
  const Case cases[] = {
      {"a\nb\n", {"", "a", "b", " "}},
      {"中\r\n文", {"", "中", "文", " "}},
      {"a\n\nb\n", {}},    // an empty line
      {"ab\n", {}},        // two characters
      {"\xE4\xB8\n", {}},  // a cut sequence
      {"", {}},
  };
  for (const Case& c : cases) {
    Alphabet alphabet;
    std::string problem;
    const bool ok = ParseAlphabet(c.bytes, alphabet, problem);
    EXPECT_EQ(ok, !c.characters.empty()) << c.bytes;
    if (ok) {
      EXPECT_EQ(alphabet.characters, c.characters);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

TEST(NeuralCtc, RepeatsCollapseBlanksSeparate) {
  Alphabet alphabet;
  std::string problem;
  ASSERT_TRUE(ParseAlphabet("a\nb\n", alphabet, problem));  // classes: blank a b space
  // Likeliest class per step: a a _ a b b ' ' b, and a class beyond the alphabet.
  const int best[] = {1, 1, 0, 1, 2, 2, 3, 2, 5};
  const size_t classes = 6;
  std::vector<float> p;
  for (const int b : best) {
    for (size_t c = 0; c < classes; ++c) p.push_back(static_cast<int>(c) == b ? 0.8f : 0.04f);
  }
  const DecodedLine line = CtcGreedy(p.data(), std::size(best), classes, alphabet);
  EXPECT_EQ(line.text, "aab b");
  EXPECT_NEAR(line.confidence, 0.8f, 1e-5);
  EXPECT_EQ(CtcGreedy(p.data(), 0, classes, alphabet).confidence, 0);
}

TEST(NeuralCtc, WordSpacesFromTheGapsTheRecogniserLeft) {
  Alphabet alphabet;
  std::string problem;
  ASSERT_TRUE(ParseAlphabet("a\n", alphabet, problem));
  // Steps as read from "图片转文字测试 Hello World" at 16 pixels: the Chinese
  // characters 5 steps apart, the letters 1 to 3, the spaces 4 blank steps.
  DecodedLine line;
  line.text = "图片转文字测试HelloWorld下载PDF";
  const std::vector<size_t> at = {2,  7,  12, 16, 21, 26, 31, 36, 39, 41, 43,
                                  44, 50, 53, 55, 56, 58, 61, 66, 69, 71, 73};
  for (const size_t t : at) line.steps.emplace_back(t, t);
  line.steps[11].second = 45;  // the "o" ran two steps
  line.spaceBefore.assign(at.size(), 0.0f);
  EXPECT_EQ(WithWordSpaces(line, alphabet), "图片转文字测试 Hello World下载PDF");
  // Three blank steps after "载" are a space only when the recogniser
  // itself half-saw one there.
  line.steps[19] = {70, 70};
  EXPECT_EQ(WithWordSpaces(line, alphabet), "图片转文字测试 Hello World下载PDF");
  line.spaceBefore[19] = 0.01f;
  EXPECT_EQ(WithWordSpaces(line, alphabet), "图片转文字测试 Hello World下载 PDF");
}

TEST(NeuralText, BlanksOnlyWhereTheLanguageHasThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"中 文 识 别", "中文识别"},        {"识别 ， 完成 。", "识别，完成。"},
      {"Hello   world", "Hello world"},   {"  版本 5.0 支持 Debian 12 ", "版本 5.0 支持 Debian 12"},
      {"下载 PDF 文件", "下载 PDF 文件"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TidyBlanks(in), out) << in;
}

TEST(NeuralText, JoinsLinesOfAParagraph) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"inter-", "national", "international"},
      {"中文的一行", "接着下一行", "中文的一行接着下一行"},
      {"the first", "line", "the first line"},
      {"版本", "Debian", "版本Debian"},
      {"Jean-", "Paul", "Jean-Paul"},  // a capital: a hyphen of the name, kept
      {"", "开始", "开始"},
  };
  for (const auto& [head, tail, joined] : cases) {
    std::string text = head;
    JoinLine(text, tail);
    EXPECT_EQ(text, joined) << head << "|" << tail;
  }
}

PlacedLine Line(const char* text, float x0, float y0, float x1, float y1, bool vertical = false) {
  PlacedLine line;
  line.text = text;
  line.box.corners = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  line.vertical = vertical;
  return line;
}

TEST(NeuralLayout, TwoColumnsParagraphsAndKeptLines) {
  // Given out of order: a title over two columns; the left column holds a
  // paragraph of three lines (the last short) and an indented one.
  const std::vector<PlacedLine> lines = {
      Line("右栏第一行文字", 320, 60, 560, 80),  Line("标题", 200, 10, 300, 34),
      Line("左栏第一行文字", 20, 60, 260, 80),   Line("右栏第二行。", 320, 90, 480, 110),
      Line("左栏第二行文字", 20, 90, 260, 110),  Line("完。", 20, 120, 80, 140),
      Line("另起一段的文字", 60, 150, 260, 170),
  };
  EXPECT_EQ(ArrangeText(lines, {}),
            (std::vector<std::string>{"标题", "左栏第一行文字左栏第二行文字完。", "另起一段的文字",
                                      "右栏第一行文字右栏第二行。"}));
  EXPECT_EQ(ArrangeText(lines, {.keepLines = true}),
            (std::vector<std::string>{"标题", "左栏第一行文字", "左栏第二行文字", "完。",
                                      "另起一段的文字", "右栏第一行文字", "右栏第二行。"}));
  // Pieces of one line found apart are read left to right as one line.
  EXPECT_EQ(ArrangeText({Line("world", 140, 10, 240, 30), Line("Hello", 20, 12, 120, 31)}, {}),
            (std::vector<std::string>{"Hello world"}));
}

TEST(NeuralLayout, VerticalColumnsRightToLeft) {
  const std::vector<PlacedLine> columns = {Line("举头望明月", 100, 10, 130, 200, true),
                                           Line("床前明月光", 150, 10, 180, 200, true),
                                           Line("静夜思", 50, 10, 80, 110, true)};
  EXPECT_EQ(ArrangeText(columns, {.keepLines = true}),
            (std::vector<std::string>{"床前明月光", "举头望明月", "静夜思"}));
  EXPECT_EQ(ArrangeText(columns, {}), (std::vector<std::string>{"床前明月光举头望明月静夜思"}));
}

}  // namespace
