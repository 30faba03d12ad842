/*
 * Turns the text detector's probability map into rectangles and reshapes picture pixels for the
 * recogniser. BoxesFromProbabilityMap floods each region above the threshold and outlines it by
 * its extent on each row. It fits the smallest turned rectangle through ConvexHull and
 * MinAreaRect, grows it with Unclip and orders its corners with RectCorners. CropQuad then samples
 * each box upright through the bilinear Sample. RotateLeft, Rotate180, Resized and ColumnAsRow
 * reshape crops; ColumnAsRow uses an Otsu ink threshold to rebuild a vertical column as a row.
 */
#include "engines/neural_ocr/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ombrix::neural {

namespace {

// The z component of (a − o) × (b − o); its sign gives the turn direction, and it is zero when the
// three points are collinear.
float Cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

float Distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Andrew's monotone chain; counter-clockwise, no repeated points.
std::vector<Point> ConvexHull(std::vector<Point> points) {
  // Sorting by x then y lets the chains scan left to right and places duplicates side by side for
  // unique.
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  // One or two distinct points are their own hull.
  if (points.size() < 3) return points;
  // 2n slots bound the lower and upper chains together.
  std::vector<Point> hull(2 * points.size());
  size_t k = 0;
  for (const Point& p : points) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // Builds the upper chain right to left, starting at the second-to-last point. Setting lower to k
  // + 1 keeps the pops from reaching into the finished lower chain.
  for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  // The last point pushed repeats the first one.
  hull.resize(k - 1);
  return hull;
}

// Bilinear sample at (x, y) in pixel-centre coordinates, edges repeated.
void Sample(const RgbImage& image, float x, float y, uint8_t* out) {
  // Clamping repeats the edge pixels; at the last column or row, x1 or y1 equals x0 or y0.
  x = std::clamp(x, 0.0f, static_cast<float>(image.width - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(image.height - 1));
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, image.width - 1);
  const int y1 = std::min(y0 + 1, image.height - 1);
  const float fx = x - x0;
  const float fy = y - y0;
  const uint8_t* a = image.at(x0, y0);
  const uint8_t* b = image.at(x1, y0);
  const uint8_t* c = image.at(x0, y1);
  const uint8_t* d = image.at(x1, y1);
  for (int ch = 0; ch < 3; ++ch) {
    const float top = a[ch] + (b[ch] - a[ch]) * fx;
    const float bottom = c[ch] + (d[ch] - c[ch]) * fx;
    // A weighted mean of values in 0–255 stays in range, so the cast cannot wrap.
    out[ch] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
  }
}

}  // namespace

RotatedRect MinAreaRect(std::vector<Point> points) {
  const std::vector<Point> hull = ConvexHull(std::move(points));
  RotatedRect best;
  if (hull.empty()) return best;
  // A single point gives a rectangle of zero size centred on it.
  if (hull.size() == 1) {
    best.center = hull[0];
    return best;
  }
  // Tries each hull edge as the rectangle's direction, since the smallest enclosing rectangle has
  // a side along some hull edge.
  float bestArea = std::numeric_limits<float>::max();
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point& a = hull[i];
    const Point& b = hull[(i + 1) % hull.size()];
    const float length = Distance(a, b);
    // Skips a zero-length edge rather than divide by its length.
    if (length <= 0) continue;
    const Point u{(b.x - a.x) / length, (b.y - a.y) / length};
    const Point v{-u.y, u.x};
    float minU = std::numeric_limits<float>::max(), maxU = -minU;
    float minV = minU, maxV = -minU;
    // Projects every hull point onto u (along the edge) and v (across it) to get the extents.
    for (const Point& p : hull) {
      const float pu = p.x * u.x + p.y * u.y;
      const float pv = p.x * v.x + p.y * v.y;
      minU = std::min(minU, pu);
      maxU = std::max(maxU, pu);
      minV = std::min(minV, pv);
      maxV = std::max(maxV, pv);
    }
    // Example: a hull of (0,0) and (4,0) gives u = (1,0) and v = (0,1), so width 4, height 0, area
    // 0, centre (2,0) and angle 0.
    const float area = (maxU - minU) * (maxV - minV);
    if (area < bestArea) {
      bestArea = area;
      const float cu = (minU + maxU) / 2;
      const float cv = (minV + maxV) / 2;
      // Turns the centre from (u, v) back into x and y.
      best.center = {u.x * cu + v.x * cv, u.y * cu + v.y * cv};
      best.width = maxU - minU;
      best.height = maxV - minV;
      best.angle = std::atan2(u.y, u.x);
    }
  }
  return best;
}

Quad RectCorners(const RotatedRect& rect) {
  const float c = std::cos(rect.angle);
  const float s = std::sin(rect.angle);
  const Point u{c * rect.width / 2, s * rect.width / 2};
  const Point v{-s * rect.height / 2, c * rect.height / 2};
  // The four corners are the centre minus or plus half the width along the angle and half the
  // height across it.
  std::array<Point, 4> p = {{{rect.center.x - u.x - v.x, rect.center.y - u.y - v.y},
                             {rect.center.x + u.x - v.x, rect.center.y + u.y - v.y},
                             {rect.center.x + u.x + v.x, rect.center.y + u.y + v.y},
                             {rect.center.x - u.x + v.x, rect.center.y - u.y + v.y}}};
  // After sorting, the first two points are the left pair and the last two the right; within each
  // pair the smaller y becomes the top. Example: centre (5,5), width 4, height 2, angle 0 sorts to
  // (3,4), (3,6), (7,4), (7,6), giving corners (3,4), (7,4), (7,6), (3,6).
  std::sort(p.begin(), p.end(),
            [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  Quad quad;
  const bool firstAbove = p[0].y <= p[1].y;
  quad.corners[0] = firstAbove ? p[0] : p[1];
  quad.corners[3] = firstAbove ? p[1] : p[0];
  const bool thirdAbove = p[2].y <= p[3].y;
  quad.corners[1] = thirdAbove ? p[2] : p[3];
  quad.corners[2] = thirdAbove ? p[3] : p[2];
  return quad;
}

RotatedRect Unclip(const RotatedRect& rect, float ratio) {
  const float perimeter = 2 * (rect.width + rect.height);
  if (perimeter <= 0) return rect;
  // Example: width 10, height 4 and ratio 1.6 give grow = 40 × 1.6 / 28 ≈ 2.29, so the rectangle
  // becomes about 14.57 by 8.57.
  const float grow = rect.width * rect.height * ratio / perimeter;
  RotatedRect out = rect;
  out.width += 2 * grow;
  out.height += 2 * grow;
  return out;
}

std::vector<Quad> BoxesFromProbabilityMap(const float* map, int width, int height,
                                          const DetectionParams& params) {
  std::vector<Quad> boxes;
  if (map == nullptr || width <= 0 || height <= 0) return boxes;
  const size_t count = static_cast<size_t>(width) * height;
  // 0: background or not yet seen; 1: visited.
  std::vector<uint8_t> seen(count, 0);
  std::vector<int> stack;
  struct Row {
    int minX, maxX;
  };
  std::vector<Row> rows(height);
  // Tagged with the start index of the region that last wrote it, so rows need no clearing between
  // regions.
  std::vector<int> rowRegion(height, -1);  // which region a row's extent belongs to
  std::vector<int> rowsUsed;
  for (int start = 0; start < static_cast<int>(count); ++start) {
    // Written as not-greater, so a NaN probability counts as background.
    if (seen[start] || !(map[start] > params.threshold)) continue;
    // One region, 8-connected, as its extent on each row it touches.
    double sum = 0;
    size_t pixels = 0;
    rowsUsed.clear();
    // Depth-first fill; each pixel is marked when pushed, so it enters the stack once.
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % width;
      const int y = at / width;
      sum += map[at];
      ++pixels;
      Row& row = rows[y];
      // The first pixel a region finds on a row resets that row's extent.
      if (rowRegion[y] != start) {
        rowRegion[y] = start;
        rowsUsed.push_back(y);
        row = {x, x};
      } else {
        row.minX = std::min(row.minX, x);
        row.maxX = std::max(row.maxX, x);
      }
      // The 8 neighbours; the pixel itself is already marked seen.
      for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= height) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          if (nx < 0 || nx >= width) continue;
          const int next = ny * width + nx;
          if (!seen[next] && map[next] > params.threshold) {
            seen[next] = 1;
            stack.push_back(next);
          }
        }
      }
    }
    // Each row adds the four pixel-edge corners of its span, with the right edge at maxX + 1 and
    // the bottom at y + 1. A one-pixel region therefore still yields a 1 × 1 square.
    std::vector<Point> outline;
    outline.reserve(rowsUsed.size() * 4);
    for (const int y : rowsUsed) {
      const Row& row = rows[y];
      const float left = static_cast<float>(row.minX);
      const float right = static_cast<float>(row.maxX + 1);
      outline.push_back({left, static_cast<float>(y)});
      outline.push_back({right, static_cast<float>(y)});
      outline.push_back({left, static_cast<float>(y + 1)});
      outline.push_back({right, static_cast<float>(y + 1)});
    }
    const RotatedRect rect = MinAreaRect(std::move(outline));
    // The size check comes before scoring; after growing, both sides must also reach minSide + 2.
    if (std::min(rect.width, rect.height) < params.minSide) continue;
    const float score = static_cast<float>(sum / static_cast<double>(pixels));
    if (score < params.boxThreshold) continue;
    const RotatedRect grown = Unclip(rect, params.unclipRatio);
    if (std::min(grown.width, grown.height) < params.minSide + 2) continue;
    Quad quad = RectCorners(grown);
    quad.score = score;
    boxes.push_back(quad);
    // Regions are found in scan order of their first pixel, and scanning stops at maxBoxes.
    if (static_cast<int>(boxes.size()) >= params.maxBoxes) break;
  }
  return boxes;
}

RgbImage CropQuad(const RgbImage& image, const Quad& quad) {
  const auto& p = quad.corners;
  // The width is the longer of the top and bottom edges and the height the longer of the left and
  // right edges, each at least 1.
  const int width = std::max(
      1, static_cast<int>(std::lround(std::max(Distance(p[0], p[1]), Distance(p[3], p[2])))));
  const int height = std::max(
      1, static_cast<int>(std::lround(std::max(Distance(p[0], p[3]), Distance(p[1], p[2])))));
  RgbImage out(width, height);
  // An empty source yields a black image of the box's size.
  if (image.empty()) return out;
  for (int v = 0; v < height; ++v) {
    // Each output pixel centre is placed at fractions t down the left and right edges and s
    // across, interpolating the four corners.
    const float t = (v + 0.5f) / height;
    const Point left{p[0].x + (p[3].x - p[0].x) * t, p[0].y + (p[3].y - p[0].y) * t};
    const Point right{p[1].x + (p[2].x - p[1].x) * t, p[1].y + (p[2].y - p[1].y) * t};
    for (int u = 0; u < width; ++u) {
      const float s = (u + 0.5f) / width;
      // Subtracting 0.5 converts pixel-edge coordinates into Sample's pixel-centre ones.
      Sample(image, left.x + (right.x - left.x) * s - 0.5f, left.y + (right.y - left.y) * s - 0.5f,
             out.at(u, v));
    }
  }
  return out;
}

RgbImage RotateLeft(const RgbImage& image) {
  RgbImage out(image.height, image.width);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Example: out (0,0) comes from (width − 1, 0), so the source's top-right corner becomes the
      // top-left.
      const uint8_t* from = image.at(image.width - 1 - y, x);
      std::copy(from, from + 3, out.at(x, y));
    }
  }
  return out;
}

RgbImage Rotate180(const RgbImage& image) {
  RgbImage out(image.width, image.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* from = image.at(image.width - 1 - x, image.height - 1 - y);
      std::copy(from, from + 3, out.at(x, y));
    }
  }
  return out;
}

RgbImage Resized(const RgbImage& image, int width, int height) {
  RgbImage out(std::max(1, width), std::max(1, height));
  if (image.empty()) return out;
  const float sx = static_cast<float>(image.width) / out.width;
  const float sy = static_cast<float>(image.height) / out.height;
  // Box averaging is used only when shrinking by more than 1.5 in both directions; otherwise it
  // samples bilinearly.
  if (sx > 1.5f && sy > 1.5f) {
    // Much smaller: each pixel the mean of the ones it covers, so that thin
    // strokes are not skipped.
    for (int y = 0; y < out.height; ++y) {
      const int y0 = static_cast<int>(y * sy);
      const int y1 = std::max(y0 + 1, std::min(image.height, static_cast<int>((y + 1) * sy)));
      for (int x = 0; x < out.width; ++x) {
        const int x0 = static_cast<int>(x * sx);
        // Each output pixel covers the source span [x·sx, (x+1)·sx), truncated and at least one
        // pixel wide. Example: 100 to 30 gives sx ≈ 3.33, so x = 1 covers columns 3, 4 and 5.
        const int x1 = std::max(x0 + 1, std::min(image.width, static_cast<int>((x + 1) * sx)));
        unsigned sum[3] = {0, 0, 0};
        for (int yy = y0; yy < y1; ++yy) {
          for (int xx = x0; xx < x1; ++xx) {
            const uint8_t* from = image.at(xx, yy);
            for (int ch = 0; ch < 3; ++ch) sum[ch] += from[ch];
          }
        }
        const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
        for (int ch = 0; ch < 3; ++ch) out.at(x, y)[ch] = static_cast<uint8_t>(sum[ch] / n);
      }
    }
    return out;
  }
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      Sample(image, (x + 0.5f) * sx - 0.5f, (y + 0.5f) * sy - 0.5f, out.at(x, y));
    }
  }
  return out;
}

RgbImage ColumnAsRow(const RgbImage& column) {
  if (column.empty()) return {};
  const int w = column.width;
  const int h = column.height;
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
  int histogram[256] = {};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = column.at(x, y);
      // Grey from the BT.601 luma weights, in integer thousandths.
      const uint8_t g = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      gray[static_cast<size_t>(y) * w + x] = g;
      ++histogram[g];
    }
  }
  // Otsu's threshold; the ink is the smaller of the two classes.
  const double total = static_cast<double>(w) * h;
  double sumAll = 0;
  for (int i = 0; i < 256; ++i) sumAll += static_cast<double>(i) * histogram[i];
  double sumBelow = 0, countBelow = 0, bestBetween = -1;
  int threshold = 127;
  // Otsu's method: the threshold i is the one that maximises the between-class spread of the
  // pixels at or below i against those above it.
  for (int i = 0; i < 256; ++i) {
    countBelow += histogram[i];
    sumBelow += static_cast<double>(i) * histogram[i];
    const double countAbove = total - countBelow;
    // A split with an empty class is not a candidate.
    if (countBelow == 0 || countAbove == 0) continue;
    const double meanBelow = sumBelow / countBelow;
    const double meanAbove = (sumAll - sumBelow) / countAbove;
    const double between =
        countBelow * countAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > bestBetween) {
      bestBetween = between;
      threshold = i;
    }
  }
  double below = 0;
  for (int i = 0; i <= threshold; ++i) below += histogram[i];
  // If at most half the pixels lie at or below the threshold, the darker class is the ink;
  // otherwise the lighter class is.
  const bool darkInk = below <= total / 2;
  auto ink = [&](int x, int y) {
    const uint8_t g = gray[static_cast<size_t>(y) * w + x];
    return darkInk ? g <= threshold : g > threshold;
  };
  std::vector<int> rowInk(h, 0);
  int minX = w, maxX = -1;
  unsigned background[3] = {0, 0, 0};
  unsigned backgroundCount = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (ink(x, y)) {
        ++rowInk[y];
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      } else {
        const uint8_t* p = column.at(x, y);
        for (int ch = 0; ch < 3; ++ch) background[ch] += p[ch];
        ++backgroundCount;
      }
    }
  }
  // No ink, or nothing but ink, gives an empty image.
  if (maxX < minX || backgroundCount == 0) return {};
  // The ink's horizontal extent stands in for a character's size.
  const int glyph = maxX - minX + 1;
  // Runs of rows with ink, merged while together they are no taller than a
  // character (a character such as 二 has gaps of its own).
  std::vector<std::pair<int, int>> pieces;
  for (int y = 0; y < h;) {
    if (rowInk[y] == 0) {
      ++y;
      continue;
    }
    int end = y;
    while (end + 1 < h && rowInk[end + 1] > 0) ++end;
    // Merges a run into the previous piece while the span from that piece's top to this run's end
    // stays within 1.15 glyph widths. Example: glyph 20 gives a limit of 23 rows.
    if (!pieces.empty() && end - pieces.back().first + 1 <= glyph * 23 / 20) {
      pieces.back().second = end;
    } else {
      pieces.emplace_back(y, end);
    }
    y = end + 1;
  }
  // Fewer than two pieces gives an empty image.
  if (pieces.size() < 2) return {};
  const int gap = std::max(2, glyph / 5);
  // The height is at least the column's width, or the tallest piece plus a gap above and below.
  // The width is one gap plus, for each piece, the column width and a gap. Example: w 20, glyph
  // 20, three pieces gives gap 4 and a width of 4 + 3 × 24 = 76.
  int outHeight = w;
  int outWidth = gap;
  for (const auto& [top, bottom] : pieces) {
    outHeight = std::max(outHeight, bottom - top + 1 + 2 * gap);
    outWidth += w + gap;
  }
  RgbImage row(outWidth, outHeight);
  uint8_t fill[3];
  // The background is the mean colour of the pixels that are not ink.
  for (int ch = 0; ch < 3; ++ch) fill[ch] = static_cast<uint8_t>(background[ch] / backgroundCount);
  for (int i = 0; i < row.width * row.height; ++i) std::copy(fill, fill + 3, &row.pixels[i * 3]);
  int left = gap;
  for (const auto& [top, bottom] : pieces) {
    const int pieceHeight = bottom - top + 1;
    // Each piece is centred vertically in the row.
    const int offset = (outHeight - pieceHeight) / 2;
    for (int y = 0; y < pieceHeight; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* from = column.at(x, top + y);
        std::copy(from, from + 3, row.at(left + x, offset + y));
      }
    }
    left += w + gap;
  }
  return row;
}

}  // namespace ombrix::neural
