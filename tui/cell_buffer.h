// The screen as the views draw it: a grid of code page 437 bytes, each with
// a PC attribute byte (foreground in the low nibble, background in bits 4-6,
// blink in bit 7). Drawing outside the grid is clipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/geometry.h"

namespace tui {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class CellBuffer {
 public:
  CellBuffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // nullptr outside the grid.
  const Cell* At(int x, int y) const;

  void Put(int x, int y, uint8_t ch, uint8_t attr);
  void SetAttr(int x, int y, uint8_t attr);
  void Fill(Rect r, uint8_t ch, uint8_t attr);
  // Writes the bytes of `text` from (x, y), at most `max` of them; returns the
  // number of columns used.
  int PutText(int x, int y, std::string_view text, uint8_t attr, int max = 1 << 20);
  // As PutText, but "~" pairs mark hot letters, drawn in `hot_attr`; the
  // tildes themselves take no column.
  int PutCText(int x, int y, std::string_view text, uint8_t attr, uint8_t hot_attr,
               int max = 1 << 20);

 private:
  int width_, height_;
  std::vector<Cell> cells_;
};

// Columns that a "~"-marked text takes.
int CStrLen(std::string_view text);
// The hot letter of a "~"-marked text in upper case; 0 when it has none.
uint8_t HotLetter(std::string_view text);
// ASCII upper case of a byte; other bytes unchanged.
uint8_t UpperCase(uint8_t c);

}  // namespace tui
