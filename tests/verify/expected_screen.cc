/*
 * Models a text screen as 2000 cells and checks a rendered screen against it. Drawing overwrites
 * cells, so later calls cover earlier ones and a box must come before the text inside it.
 * Positions count from 1, and Compare reports in text that is empty when everything matches.
 */
#include "tests/verify/expected_screen.h"

#include <sstream>

namespace verify_test {

ExpectedScreen::ExpectedScreen(int fg, int bg) : cells_(80 * 25, ExpectedCell{' ', fg, bg}) {}

void ExpectedScreen::Text(int col, int row, std::string_view text, int fg, int bg) {
  // Text is cut off after column 80 and does not wrap to the next row.
  for (size_t k = 0; k < text.size() && col + int(k) <= 80; ++k) {
    cell(col + int(k), row) = ExpectedCell{uint8_t(text[k]), fg, bg};
  }
}

void ExpectedScreen::Spaces(int col, int row, int count, int fg, int bg) {
  Text(col, row, std::string(size_t(count), ' '), fg, bg);
}

void ExpectedScreen::RaisedBox(int col, int row, int width, int height, int bg, int light, int shade) {
  const int right = col + width - 1, bottom = row + height - 1;
  for (int y = row; y <= bottom; ++y) {
    for (int x = col; x <= right; ++x) {
      uint8_t ch = ' ';
      int fg = light;
      // The top right corner takes the shade and the bottom left the light; swapping the two
      // colours gives a pressed look.
      if (y == row) {
        ch = x == col ? 218 : x == right ? 191 : 196;
        fg = x == right ? shade : light;
      } else if (y == bottom) {
        ch = x == col ? 192 : x == right ? 217 : 196;
        fg = x == col ? light : shade;
      } else if (x == col) {
        ch = 179;
      } else if (x == right) {
        ch = 179;
        fg = shade;
      }
      cell(x, y) = ExpectedCell{ch, fg, bg};
    }
  }
}

std::string ExpectedScreen::Compare(const rig::ScreenShot& shot, int first_row, int last_row) const {
  std::ostringstream out;
  int differences = 0;
  for (int row = first_row; row <= last_row; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const ExpectedCell& want = at(col, row);
      const rig::Cell got = shot.Cell(col, row);
      const bool blank = want.ch == ' ';
      // A blank's foreground cannot be seen, so it is ignored. Elsewhere a wanted 143 means colour
      // 15 (143 & 15) and blinking (143 >= 128).
      const bool same = got.cp437 == want.ch && got.bg == want.bg &&
                        (blank || (got.fg == (want.fg & 15) && got.blink == (want.fg >= 128)));
      if (same) continue;
      // Counting goes on past the 20 listed, so the total is exact.
      if (++differences <= 20) {
        out << "col " << col << " row " << row << ": want byte " << int(want.ch) << " fg " << want.fg << " bg "
            << want.bg << ", got byte " << got.cp437 << " fg " << got.fg << (got.blink ? "+blink" : "") << " bg "
            << got.bg << "\n";
      }
    }
  }
  if (differences == 0) return {};
  out << differences << " cells differ\n" << shot.Dump();
  return out.str();
}

void AddBanner(ExpectedScreen* s) {
  for (int row = 2; row <= 4; ++row) s->Spaces(1, row, 7, 7, 1);
  // The box covers columns 8 to 26, which leaves one blank inside each edge beside the
  // 15-character title.
  s->RaisedBox(8, 2, 19, 3, 7, 15, 8);
  s->Text(10, 3, "Callprover v2.0", 5, 7);
}

}  // namespace verify_test
