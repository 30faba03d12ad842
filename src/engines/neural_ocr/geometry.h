// The neural text reader's picture work that needs no model: pixels, the
// text detector's probability map turned into boxes, and each box cut out
// of the picture upright. Plain functions, tested directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix::neural {

// 8-bit RGB, rows without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3

  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3, 0) {}
  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

struct Point {
  float x = 0;
  float y = 0;
};

// A text box: corners top-left, top-right, bottom-right, bottom-left as the
// text runs (a rectangle, possibly turned).
struct Quad {
  std::array<Point, 4> corners{};
  float score = 0;  // the detector's mean probability inside
};

struct RotatedRect {
  Point center;
  float width = 0;   // along `angle`
  float height = 0;  // across it
  float angle = 0;   // radians
};

// The smallest rectangle holding every point (rotating calipers over the
// convex hull); a zero rectangle for no points.
RotatedRect MinAreaRect(std::vector<Point> points);

// Its corners ordered as in Quad (the two leftmost are the left side, the
// upper of each pair first).
Quad RectCorners(const RotatedRect& rect);

// The rectangle grown on every side by area * ratio / perimeter, undoing the
// detector's shrinking of text regions.
RotatedRect Unclip(const RotatedRect& rect, float ratio);

struct DetectionParams {
  float threshold = 0.3f;     // a pixel is text above this probability
  float boxThreshold = 0.6f;  // a region is kept when its mean probability is above this
  float unclipRatio = 1.6f;
  float minSide = 3;  // regions narrower than this (map pixels) are specks
  int maxBoxes = 1000;
};

// Text boxes from a probability map of `width` x `height` (row-major), in
// the map's own coordinates: connected regions above the threshold, each as
// its smallest rectangle, kept by score and size, grown back.
std::vector<Quad> BoxesFromProbabilityMap(const float* map, int width, int height,
                                          const DetectionParams& params = {});

// The box cut out of `image` and turned upright (bilinear): width along the
// top edge, height along the left edge.
RgbImage CropQuad(const RgbImage& image, const Quad& quad);

// Turned a quarter counter-clockwise (what was the top runs down the left side).
RgbImage RotateLeft(const RgbImage& image);
RgbImage Rotate180(const RgbImage& image);

// Resized with bilinear sampling.
RgbImage Resized(const RgbImage& image, int width, int height);

// A column of upright characters (vertical text) laid out as a row, top
// character first: the column is cut at the gaps between characters and the
// pieces set side by side, so each character stays upright for a
// recogniser of horizontal lines.
RgbImage ColumnAsRow(const RgbImage& column);

}  // namespace ombrix::neural
