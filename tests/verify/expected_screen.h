// The screens the verification must show, laid out independently of the
// door's own drawing code: an 80 x 25 grid of code page 437 bytes with PC
// colours, filled from the screen tables, and compared cell by cell with
// what libvterm rendered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/rig/screen.h"

namespace verify_test {

struct ExpectedCell {
  uint8_t ch = ' ';
  int fg = 7;  // 0..15, +128 blinking
  int bg = 0;
};

class ExpectedScreen {
 public:
  // A cleared screen in the given colours.
  explicit ExpectedScreen(int fg = 7, int bg = 0);

  // Text of code page 437 bytes from (col, row) on, in fg on bg.
  void Text(int col, int row, std::string_view text, int fg, int bg);
  void Spaces(int col, int row, int count, int fg, int bg);
  // A raised box with its top-left corner at (col, row), `width` by
  // `height` cells including its edges.
  void RaisedBox(int col, int row, int width, int height, int bg, int light, int shade);

  const ExpectedCell& at(int col, int row) const { return cells_[size_t((row - 1) * 80 + (col - 1))]; }

  // Every cell: the character and the background, and for a cell that is
  // not blank its foreground and blinking. `rows` limits the compared rows
  // (1..rows). Returns "" when equal, otherwise the differences (at most
  // 20) and a dump of the rendered screen.
  std::string Compare(const rig::ScreenShot& shot, int first_row = 1, int last_row = 25) const;

 private:
  ExpectedCell& cell(int col, int row) { return cells_[size_t((row - 1) * 80 + (col - 1))]; }
  std::vector<ExpectedCell> cells_;
};

// The banner of every verification screen (rows 1 to 7) on light grey on
// blue.
void AddBanner(ExpectedScreen* s);

}  // namespace verify_test
