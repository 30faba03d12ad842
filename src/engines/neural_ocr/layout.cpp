/*
 * Puts recognised lines, each with its quadrilateral box, into reading order as paragraph text.
 * ArrangeText reduces every line to an axis-aligned Box and hands input that is mostly vertical to
 * Vertical. Otherwise it groups boxes into rows, stacks rows into blocks, orders the blocks, and
 * joins the rows of one paragraph with JoinLine. TidyBlanks and JoinLine decode to code points, so
 * blanks can be judged with IsCjk, and encode back to UTF-8. Nothing is kept between calls.
 */
#include "engines/neural_ocr/layout.h"

#include <algorithm>
#include <cmath>

namespace ombrix::neural {

namespace {

// UTF-8 decoding of well-formed text (the recogniser's own output); a stray
// byte is taken as itself.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, e.g. 0xE4 gives 3. A continuation byte (0x80 to
    // 0xBF) met on its own counts as length 1.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the string falls back to its lead byte alone, so reads
    // never pass the end.
    if (i + length > s.size()) length = 1;
    // Keeps the lead's payload bits: 0x7F >> 3 = 0x0F for a 3-byte lead, 0x1F for 2 bytes, 0x07
    // for 4.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) {
    // The thresholds 0x80, 0x800 and 0x10000 choose the 1-, 2-, 3- or 4-byte form.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsLatinLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Box {
  float left, top, right, bottom;
  float size;  // the line's height (horizontal) or width (vertical)
};

Box BoxOf(const PlacedLine& line) {
  // Starts inverted so that the first corner replaces every bound.
  Box b{1e9f, 1e9f, -1e9f, -1e9f, 0};
  for (const Point& p : line.box.corners) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  const auto& c = line.box.corners;
  // Takes corner 0 to 3 as the side across the text and 0 to 1 as the side along it. So `size` is
  // the height of a horizontal line and the width of a vertical one.
  const float across = std::hypot(c[0].x - c[3].x, c[0].y - c[3].y);
  const float along = std::hypot(c[0].x - c[1].x, c[0].y - c[1].y);
  // Kept at least 1, so the thresholds scaled by size later never fall to zero.
  b.size = std::max(1.0f, line.vertical ? along : across);
  return b;
}

float Overlap(float a0, float a1, float b0, float b1) {
  // Length of the shared span, 0 when apart. E.g. [0,10] and [6,20] give 4.
  return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
}

// In ArrangeText the indices are into the rows, not the lines. The extent covers all of its rows,
// and its size is the largest row size.
struct Block {
  std::vector<size_t> lines;  // indices, top to bottom
  Box extent;
};

// One visual row: boxes side by side on the same line joined with a blank.
struct Row {
  std::string text;
  Box box;
};

// Gathers vertical columns into groups that share most of their width, reads the groups from right
// to left and each group top to bottom. A column is joined to the previous output line when it
// continues the same paragraph.
std::vector<std::string> Vertical(const std::vector<PlacedLine>& lines,
                                  const std::vector<Box>& boxes, const LayoutOptions& options) {
  // Right to left; the pieces of one column (a gap split it) top to bottom.
  std::vector<size_t> byRight(lines.size());
  for (size_t i = 0; i < byRight.size(); ++i) byRight[i] = i;
  // The rightmost column comes first, so each group's front is its rightmost piece.
  std::sort(byRight.begin(), byRight.end(),
            [&](size_t a, size_t b) { return boxes[a].right > boxes[b].right; });
  std::vector<std::vector<size_t>> groups;
  for (const size_t i : byRight) {
    const Box& b = boxes[i];
    std::vector<size_t>* home = nullptr;
    for (auto& group : groups) {
      const Box& g = boxes[group.front()];
      // The comparison is against the group's first piece only. E.g. widths 20 and 30 need more
      // than 10 of shared width.
      if (Overlap(b.left, b.right, g.left, g.right) >
          0.5f * std::min(b.right - b.left, g.right - g.left)) {
        home = &group;
        break;
      }
    }
    if (home == nullptr) {
      groups.push_back({i});
    } else {
      home->push_back(i);
    }
  }
  std::vector<size_t> order;
  for (auto& group : groups) {
    std::sort(group.begin(), group.end(),
              [&](size_t a, size_t b) { return boxes[a].top < boxes[b].top; });
    order.insert(order.end(), group.begin(), group.end());
  }
  std::vector<std::string> out;
  float blockTop = 0, blockBottom = 0;
  const Box* previous = nullptr;
  for (const size_t i : order) {
    const Box& box = boxes[i];
    // Empty columns are skipped without becoming `previous`.
    const std::string text = TidyBlanks(lines[i].text);
    if (text.empty()) continue;
    // A column continues the paragraph when it starts level with the
    // block's first and the one before it ran to the block's foot.
    const bool continues = previous != nullptr && !options.keepLines &&
                           std::abs(box.top - blockTop) < 0.5f * box.size &&
                           previous->bottom > blockBottom - 1.5f * box.size;
    if (continues) {
      JoinLine(out.back(), text);
      blockBottom = std::max(blockBottom, box.bottom);
    } else {
      out.push_back(text);
      blockTop = box.top;
      blockBottom = box.bottom;
    }
    previous = &box;
  }
  return out;
}

}  // namespace

bool IsCjk(char32_t c) {
  // Also counts dashes, ellipsis, curly quotes and the middle dot, so these join CJK text without
  // blanks.
  return (c >= 0x2E80 && c <= 0x2FDF) ||    // radicals
         (c >= 0x3000 && c <= 0x303F) ||    // CJK punctuation
         (c >= 0x3040 && c <= 0x30FF) ||    // kana
         (c >= 0x3100 && c <= 0x31BF) ||    // bopomofo
         (c >= 0x3400 && c <= 0x4DBF) ||    // extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||    // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||    // vertical forms
         (c >= 0xFF00 && c <= 0xFF60) ||    // full-width forms
         (c >= 0xFFE0 && c <= 0xFFE6) ||    // full-width signs
         (c >= 0x20000 && c <= 0x3134F) ||  // extensions B to G
         c == 0x2014 || c == 0x2026 || c == 0x201C || c == 0x201D || c == 0x2018 || c == 0x2019 ||
         c == 0x00B7;
}

std::string TidyBlanks(std::string_view line) {
  const std::u32string in = Decode(line);
  std::u32string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c != U' ' && c != U'\t') {
      out.push_back(c);
      continue;
    }
    size_t next = i;
    while (next < in.size() && (in[next] == U' ' || in[next] == U'\t')) ++next;
    // Blanks at either end are dropped, and blanks between two CJK characters vanish. Any other
    // run becomes one space, e.g. "a \t b" gives "a b".
    const bool atEnd = out.empty() || next >= in.size();
    if (!atEnd && !(IsCjk(out.back()) && IsCjk(in[next]))) out.push_back(U' ');
    // Resumes at the first non-blank after the loop's increment.
    i = next - 1;
  }
  return Encode(out);
}

void JoinLine(std::string& text, std::string_view next) {
  if (next.empty()) return;
  if (text.empty()) {
    text = next;
    return;
  }
  std::u32string head = Decode(text);
  const std::u32string tail = Decode(next);
  const char32_t last = head.back();
  const char32_t first = tail.front();
  // Only a hyphen after a Latin letter, followed by a lower-case letter, is removed. So "Covid-" +
  // "19" keeps its hyphen and joins without a blank below.
  if (last == U'-' && head.size() >= 2 && IsLatinLetter(head[head.size() - 2]) && first >= U'a' &&
      first <= U'z') {
    head.pop_back();
    text = Encode(head) + std::string(next);
    return;
  }
  if (IsCjk(last) || IsCjk(first) || last == U'-' || last == U'/') {
    text += next;
  } else {
    text += ' ';
    text += next;
  }
}

std::vector<std::string> ArrangeText(std::vector<PlacedLine> lines, const LayoutOptions& options) {
  std::vector<Box> boxes;
  boxes.reserve(lines.size());
  size_t vertical = 0;
  for (const PlacedLine& line : lines) {
    boxes.push_back(BoxOf(line));
    if (line.vertical) ++vertical;
  }
  if (lines.empty()) return {};
  // Vertical reading needs a strict majority, e.g. 3 of 5 lines (6 > 5). A 2-of-4 tie stays
  // horizontal.
  if (2 * vertical > lines.size()) return Vertical(lines, boxes, options);

  // Rows: boxes on the same line, left to right.
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts by vertical centre, compared as top plus bottom so nothing needs halving.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return boxes[a].top + boxes[a].bottom < boxes[b].top + boxes[b].bottom;
  });
  std::vector<Row> rows;
  std::vector<std::vector<size_t>> members;
  for (const size_t i : order) {
    const Box& b = boxes[i];
    bool placed = false;
    // The first matching row takes the box, and that row's box then grows to cover it.
    for (size_t r = 0; r < rows.size() && !placed; ++r) {
      Box& row = rows[r].box;
      const float sharedY = Overlap(b.top, b.bottom, row.top, row.bottom);
      const float gapX = std::max(b.left - row.right, row.left - b.right);
      // Same line: mostly level, and near enough not to be the next column.
      if (sharedY > 0.6f * std::min(b.bottom - b.top, row.bottom - row.top) &&
          gapX < 2.0f * std::max(b.size, row.size)) {
        members[r].push_back(i);
        row = {std::min(row.left, b.left), std::min(row.top, b.top), std::max(row.right, b.right),
               std::max(row.bottom, b.bottom), std::max(row.size, b.size)};
        placed = true;
      }
    }
    if (!placed) {
      // The text stays empty until every member is known and sorted.
      rows.push_back({{}, b});
      members.push_back({i});
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    // Members are joined left to right with one blank, after tidying. Empty texts add nothing.
    std::sort(members[r].begin(), members[r].end(),
              [&](size_t a, size_t b) { return boxes[a].left < boxes[b].left; });
    for (const size_t i : members[r]) {
      const std::string text = TidyBlanks(lines[i].text);
      if (text.empty()) continue;
      if (!rows[r].text.empty()) rows[r].text += ' ';
      rows[r].text += text;
    }
  }

  // Blocks: rows stacked under each other, sharing most of their width.
  std::vector<size_t> rowOrder(rows.size());
  for (size_t i = 0; i < rowOrder.size(); ++i) rowOrder[i] = i;
  // Rows are placed top first, so each block's row list ends with its lowest row so far.
  std::sort(rowOrder.begin(), rowOrder.end(),
            [&](size_t a, size_t b) { return rows[a].box.top < rows[b].box.top; });
  std::vector<Block> blocks;
  for (const size_t r : rowOrder) {
    const Box& b = rows[r].box;
    Block* home = nullptr;
    // The width test uses the block's whole extent, the gap test only its last row. E.g. with size
    // 20 the gap may run from -10 to just under 30.
    for (Block& block : blocks) {
      const Box& last = rows[block.lines.back()].box;
      const float shared = Overlap(b.left, b.right, block.extent.left, block.extent.right);
      const float narrower = std::min(b.right - b.left, block.extent.right - block.extent.left);
      const float gap = b.top - last.bottom;
      if (shared > 0.5f * narrower && gap < 1.5f * std::max(b.size, last.size) &&
          gap > -0.5f * b.size) {
        home = &block;
        break;
      }
    }
    if (home == nullptr) {
      blocks.push_back({{r}, b});
    } else {
      home->lines.push_back(r);
      Box& e = home->extent;
      e = {std::min(e.left, b.left), std::min(e.top, b.top), std::max(e.right, b.right),
           std::max(e.bottom, b.bottom), std::max(e.size, b.size)};
    }
  }
  // Reading order of blocks: the topmost first, unless a block to its left
  // runs alongside it (the left column of a page is read before the right).
  std::vector<bool> done(blocks.size(), false);
  std::vector<size_t> blockOrder;
  for (size_t n = 0; n < blocks.size(); ++n) {
    // blocks.size() marks "none picked yet".
    size_t pick = blocks.size();
    for (size_t k = 0; k < blocks.size(); ++k) {
      if (!done[k] && (pick == blocks.size() || blocks[k].extent.top < blocks[pick].extent.top)) {
        pick = k;
      }
    }
    // Keeps stepping to any unread block lying left of the pick (allowing half a size of slack)
    // that shares some height with it. The left column is thus read before the topmost block
    // beside it.
    for (bool moved = true; moved;) {
      moved = false;
      for (size_t k = 0; k < blocks.size(); ++k) {
        if (done[k] || k == pick) continue;
        const Box& a = blocks[k].extent;
        const Box& p = blocks[pick].extent;
        const bool leftOf = a.right <= p.left + 0.5f * p.size;
        const bool alongside = Overlap(a.top, a.bottom, p.top, p.bottom) > 0;
        if (leftOf && alongside) {
          pick = k;
          moved = true;
        }
      }
    }
    done[pick] = true;
    blockOrder.push_back(pick);
  }

  std::vector<std::string> out;
  for (const size_t k : blockOrder) {
    const Block& block = blocks[k];
    // A line runs to the block's usual right edge unless it ends a paragraph
    // (a title wider than the column below it does not count).
    std::vector<float> rights;
    for (const size_t r : block.lines) rights.push_back(rows[r].box.right);
    // The median right edge, the upper middle for an even count. nth_element reorders only this
    // copy.
    std::nth_element(rights.begin(), rights.begin() + rights.size() / 2, rights.end());
    const float usualRight = rights[rights.size() / 2];
    const Box* previous = nullptr;
    for (const size_t r : block.lines) {
      const Row& row = rows[r];
      // An empty row is skipped and does not become `previous`.
      if (row.text.empty()) continue;
      bool continues = false;
      if (previous != nullptr && !options.keepLines) {
        const float height = std::max(row.box.size, previous->size);
        // E.g. height 20: the previous row must end less than 30 short of usualRight, this row
        // must start within 24 of the block's left, and the vertical gap must be under 18.
        const bool previousFull = previous->right > usualRight - 1.5f * height;
        const bool indented = row.box.left > block.extent.left + 1.2f * height;
        const bool near = row.box.top - previous->bottom < 0.9f * height;
        continues = previousFull && !indented && near;
      }
      if (continues) {
        JoinLine(out.back(), row.text);
      } else {
        out.push_back(row.text);
      }
      // Points into `rows`, which outlives this loop.
      previous = &row.box;
    }
  }
  return out;
}

}  // namespace ombrix::neural
