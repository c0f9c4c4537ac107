/*
 * Builds the raised box as one string of colour codes, code page 437 bytes and carriage returns.
 * RaisedBox makes the top, one side row per line and the bottom, and wraps each in the margin and
 * the closing colour. Padding relies on VisibleWidth, because colour codes take bytes but no
 * columns. The functions share no state.
 */
#include "door/screen_box.h"

#include <utility>

#include "door/terminal.h"

namespace door {

namespace box {
constexpr char kTopLeft = char(218);
constexpr char kHorizontal = char(196);
constexpr char kTopRight = char(191);
constexpr char kVertical = char(179);
constexpr char kBottomLeft = char(192);
constexpr char kBottomRight = char(217);
}  // namespace box

// A negative count gives an empty string; converted to size_t unguarded it would be huge.
std::string Spaces(int n) { return std::string(n > 0 ? size_t(n) : 0, ' '); }

std::string LineEnds(int n) { return std::string(n > 0 ? size_t(n) : 0, kLineEnd); }

int VisibleWidth(std::string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (uint8_t(text[i]) == kColourLead) {
      // A colour code is three bytes: two are skipped here and the lead by the loop's own step. A
      // code followed by "Hi" is five bytes and two columns wide.
      i += 2;
      continue;
    }
    ++width;
  }
  return width;
}

std::string BoxTop(int inner, const BoxColours& c) {
  return Colour(c.light, c.background) + box::kTopLeft + std::string(size_t(inner), box::kHorizontal) +
         Colour(c.shade, c.background) + box::kTopRight;
}

std::string BoxBottom(int inner, const BoxColours& c) {
  return Colour(c.light, c.background) + box::kBottomLeft + Colour(c.shade, c.background) +
         std::string(size_t(inner), box::kHorizontal) + box::kBottomRight;
}

std::string BoxSide(int inner, const BoxColours& c, std::string_view inside) {
  std::string row = Colour(c.light, c.background) + box::kVertical;
  row += inside;
  int pad = inner - VisibleWidth(inside);
  // A row already full gets no padding and no colour switch.
  if (pad > 0) row += Colour(c.light, c.background) + Spaces(pad);
  row += Colour(c.shade, c.background) + box::kVertical;
  return row;
}

std::string RaisedBox(const BoxLayout& l) {
  // With CyanNoticeBox's margin of 14 the left bar is in column 15 and this is 16, so a text at
  // column 20 gets four spaces before it.
  const int first_inside = l.margin + 2;  // screen column right of the left bar
  std::string out;
  auto row = [&](const std::string& body) {
    if (l.margin_fg >= 0) out += Colour(l.margin_fg, l.margin_bg);
    out += Spaces(l.margin) + body;
    if (l.after_fg >= 0) out += Colour(l.after_fg, l.after_bg);
    out += kLineEnd;
  };
  row(BoxTop(l.inner, l.colours));
  for (const BoxLine& line : l.lines) {
    std::string inside;
    if (line.column > 0 && !line.text.empty()) {
      inside = Spaces(line.column - first_inside) + Colour(line.fg, l.colours.background) + line.text;
    }
    // Filling the row here leaves BoxSide nothing to pad, so its switch to the light colour never
    // comes.
    if (l.plain_padding) inside += Spaces(l.inner - VisibleWidth(inside));
    row(BoxSide(l.inner, l.colours, inside));
  }
  row(BoxBottom(l.inner, l.colours));
  return out;
}

BoxLayout CyanNoticeBox(std::vector<BoxLine> lines) {
  return {.margin = 14,
          .margin_fg = kLightGrey,
          .margin_bg = kBlack,
          .inner = 48,
          .colours = {kCyan, kWhite, kDarkGrey},
          .lines = std::move(lines),
          .after_fg = kLightGrey,
          .after_bg = kBlack};
}

}  // namespace door
