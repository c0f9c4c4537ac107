// A terminal screen rendered by libvterm, and immutable snapshots of it.
//
// `Screen` is fed the bytes a program wrote to its terminal (or the door
// sent down the caller's line) and keeps the grid. `ScreenShot` is a copy of
// the grid that tests query: cells are addressed 1-based, (col, row), as the
// programs' own GotoXY does. Colours come back as PC colour numbers
// (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey,
// 8-15 their bright forms); bold with a colour 0-7 counts as the bright
// colour, so ESC[1;37m gives foreground 15. The default colours are 7 on 0.
//
// Decodings: `Encoding::Cp437` for the caller's side: the door sends CP437
// bytes raw and every byte >= 0x80 is shown as its CP437 glyph (controls and
// escape sequences act as on an xterm; form feed moves down a line).
// `Encoding::BbsCp437` is the same with a BBS caller's ANSI terminal's
// clear screen: as on ANSI.SYS, form feed and ESC[2J clear the screen and
// home the cursor. `Encoding::Utf8` for a program's own terminal (ncursesw
// in a UTF-8 locale), an xterm.
// Either way each cell also gives the CP437 byte its glyph maps back to.
//
// The alternate screen is disabled, so the last screen of a program that
// ended stays visible.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace rig {

enum class Encoding { Cp437, BbsCp437, Utf8 };

struct Cell {
  char32_t ch = ' ';     // the glyph's code point (blank cells give ' ')
  int cp437 = 0x20;      // the CP437 byte of the glyph, -1 when none maps
  int fg = 7;            // 0-15
  int bg = 0;            // 0-7 (a bright background is folded to 0-7)
  bool blink = false;
  bool bold = false;
  // The PC attribute byte: blink << 7 | bg << 4 | fg.
  int attr() const { return (blink ? 0x80 : 0) | (bg << 4) | fg; }
};

// An expected block of screen for `ScreenShot::Matches`.
//   text:   one UTF-8 string per row (compared glyph by glyph from the left
//           column; a row shorter than the block compares only its length).
//           `wildcard` (when not 0) matches any glyph.
//   attrs:  optional, one string per row, one character per cell, each a key
//           of `legend` giving the PC attribute byte; a space means "any".
//   attr:   when >= 0 and `attrs` is empty, every compared cell must have it.
struct Block {
  std::vector<std::string> text;
  std::vector<std::string> attrs;
  std::map<char, int> legend;
  int attr = -1;
  char32_t wildcard = 0;
};

class ScreenShot {
 public:
  ScreenShot() = default;
  ScreenShot(int cols, int rows, std::vector<rig::Cell> cells, int cursor_col, int cursor_row);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  // 1-based; a position outside the screen gives a default Cell.
  rig::Cell Cell(int col, int row) const;
  int CursorCol() const { return cursor_col_; }
  int CursorRow() const { return cursor_row_; }

  // Row `row` as UTF-8 (trailing blanks kept: exactly cols() glyphs).
  std::string RowText(int row) const;
  // Row `row` as CP437 bytes ('?' where a glyph has no CP437 byte).
  std::string RowBytes(int row) const;
  // `count` glyphs of row `row` from `col`, UTF-8.
  std::string TextAt(int col, int row, int count) const;
  // All rows, trailing blanks removed, joined by '\n'.
  std::string Text() const;
  bool Contains(std::string_view utf8) const;
  // Where `utf8` first appears (reading order); false when it does not.
  bool Find(std::string_view utf8, int* col, int* row) const;

  // Compares the block whose top left cell is (col, row). On a mismatch,
  // `why` (if given) names the first differing cell and holds a dump.
  bool Matches(int col, int row, const Block& block, std::string* why = nullptr) const;

  // Readable picture for failure messages: every row as text, then under it
  // the foreground (hex digit per cell) and background (digit per cell, a
  // '*' row marks blinking cells where there are any).
  std::string Dump() const;
  // Only the text part of Dump(), with row numbers.
  std::string TextDump() const;

 private:
  int cols_ = 0;
  int rows_ = 0;
  std::vector<rig::Cell> cells_;
  int cursor_col_ = 1;
  int cursor_row_ = 1;
};

class Screen {
 public:
  Screen(int cols = 80, int rows = 25, Encoding encoding = Encoding::Utf8);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void Feed(std::string_view bytes);
  ScreenShot Shot() const;
  // A new size, as when a terminal window is resized (the content kept
  // where it fits).
  void Resize(int cols, int rows);
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // Where libvterm's answers to terminal queries go (cursor position
  // report, device attributes); unset, they are dropped.
  void SetAnswerSink(std::function<void(std::string_view)> sink);

 private:
  static void OnOutput(const char* s, size_t len, void* user);
  Cell Convert(int col, int row) const;

  int cols_;
  int rows_;
  Encoding encoding_;
  // BbsCp437: the start of an ESC [ 2 J that a chunk ended in.
  std::string pending_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::function<void(std::string_view)> sink_;
};

}  // namespace rig
