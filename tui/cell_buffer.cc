/*
 * Holds the screen as one row-major vector of cells and draws into it. Fill and both text writers
 * go through Put, which drops what falls outside the grid, so callers may pass positions partly or
 * wholly off the screen.
 */
#include "tui/cell_buffer.h"

namespace tui {

// A negative size becomes 0 and gives an empty grid. cells_ is sized from the two members declared
// before it, so their order matters.
CellBuffer::CellBuffer(int width, int height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      cells_(size_t(width_) * size_t(height_)) {}

const Cell* CellBuffer::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  return &cells_[size_t(y) * size_t(width_) + size_t(x)];
}

void CellBuffer::Put(int x, int y, uint8_t ch, uint8_t attr) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[size_t(y) * size_t(width_) + size_t(x)] = Cell{ch, attr};
}

void CellBuffer::SetAttr(int x, int y, uint8_t attr) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[size_t(y) * size_t(width_) + size_t(x)].attr = attr;
}

void CellBuffer::Fill(Rect r, uint8_t ch, uint8_t attr) {
  for (int y = r.ay; y < r.by; ++y)
    for (int x = r.ax; x < r.bx; ++x) Put(x, y, ch, attr);
}

int CellBuffer::PutText(int x, int y, std::string_view text, uint8_t attr, int max) {
  int n = 0;
  for (char c : text) {
    if (n >= max) break;
    Put(x + n, y, uint8_t(c), attr);
    ++n;
  }
  // Counts clipped columns too: text written off the right edge still returns its full length.
  return n;
}

int CellBuffer::PutCText(int x, int y, std::string_view text, uint8_t attr, uint8_t hot_attr,
                         int max) {
  int n = 0;
  bool hot = false;
  for (char c : text) {
    if (c == '~') {
      // Each tilde switches the colour, so a literal one can't be shown.
      hot = !hot;
      continue;
    }
    if (n >= max) break;
    Put(x + n, y, uint8_t(c), hot ? hot_attr : attr);
    ++n;
  }
  return n;
}

int CStrLen(std::string_view text) {
  int n = 0;
  for (char c : text)
    if (c != '~') ++n;
  return n;
}

uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

uint8_t HotLetter(std::string_view text) {
  size_t p = text.find('~');
  // "E~x~it" gives 'X'; "~~" or a lone tilde at the end gives 0.
  if (p == std::string_view::npos || p + 1 >= text.size() || text[p + 1] == '~') return 0;
  return UpperCase(uint8_t(text[p + 1]));
}

}  // namespace tui
