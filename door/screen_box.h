// The raised box of the verification screens and the text builders around
// it.
//
// A raised box has a background, a light and a shade colour: the top-left
// corner, the top bar, the left bars and the bottom-left corner are drawn in
// the light colour, the top-right corner, the right bars, the bottom bar and
// the bottom-right corner in the shade colour, all on the background; the
// inside is spaces on the background. The characters are the code page 437
// single-line box bytes.
//
// Everything here builds texts for Show (colour codes inline, carriage
// return as the line end); nothing is drawn by these functions themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/colours.h"

namespace door {

constexpr char kLineEnd = '\r';

struct BoxColours {
  int background;
  int light;
  int shade;
};

// The grey raised box of the banner, the introduction and the keypad.
constexpr BoxColours kGreyBox{kLightGrey, kWhite, kDarkGrey};

// `n` spaces.
std::string Spaces(int n);
// `n` line ends.
std::string LineEnds(int n);
// Columns a text takes on screen: its bytes less its colour codes.
int VisibleWidth(std::string_view text);

// The three kinds of row of a raised box `inner` columns wide inside.
std::string BoxTop(int inner, const BoxColours& c);
std::string BoxBottom(int inner, const BoxColours& c);
// Left bar, `inside` padded with spaces on the background to `inner`
// columns, right bar. `inside` may carry colour codes and must not be wider
// than `inner`.
std::string BoxSide(int inner, const BoxColours& c, std::string_view inside);

// One text row inside a box: `column` is the screen column of the text's
// first character (0 for an empty row), `fg` its colour on the box's
// background.
struct BoxLine {
  int column = 0;
  std::string text;
  int fg = 0;
};

// A whole raised box drawn row by row from the cursor's row down: each row is
// `margin` spaces in the margin colours (in the colour before them when
// margin_fg < 0), the box edge or side, then the colour switch `after` (when
// after_fg >= 0) and a line end. `lines` are the rows inside, top to bottom;
// the spaces right of a row's text are in the light colour, or with
// `plain_padding` in the colour before them (the text's, or the left bar's
// in an empty row).
struct BoxLayout {
  int margin = 0;
  int margin_fg = kLightGrey, margin_bg = kBlack;
  int inner = 0;
  BoxColours colours = kGreyBox;
  std::vector<BoxLine> lines;
  int after_fg = -1, after_bg = 0;
  bool plain_padding = false;
};

std::string RaisedBox(const BoxLayout& layout);

// The cyan box of the number check's notices: columns 15 to 64 behind light
// grey on black margins, light grey on black after each row.
BoxLayout CyanNoticeBox(std::vector<BoxLine> lines);

}  // namespace door
