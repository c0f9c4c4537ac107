/*
 * Turns a program's output bytes into a grid of PC-coloured cells and answers questions about
 * copies of that grid. Feed brings the bytes to UTF-8 if needed and hands them to libvterm, which
 * keeps the live screen; Shot converts each cell into a ScreenShot that later output cannot
 * change. Text searches, block comparison and dumps all read that copy through ScreenShot::Cell.
 * libvterm counts rows and columns from 0 and the snapshot from 1, and the shift is made in Shot
 * and ScreenShot::Cell.
 */
#include "tools/rig/screen.h"

#include <vterm.h>

#include <cstdio>
#include <stdexcept>

#include "tools/rig/cp437.h"

namespace rig {
namespace {

// ANSI colour index (0 black, 1 red, 2 green, 3 yellow, 4 blue, ...) to the
// PC's colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, ...).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 PC colours as RGB, for colours a program sent as RGB or from the
// 256-colour cube.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kPcRgb[16] = {
    {0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// Smallest squared distance wins, and a tie goes to the lower number. Pure red (255,0,0) is 7225
// away from colour 4 and 14450 from colour 12, so it gives 4.
int NearestPc(int r, int g, int b) {
  int best = 0;
  long best_d = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = r - kPcRgb[i].r, dg = g - kPcRgb[i].g, db = b - kPcRgb[i].b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Index 12 gives 8 + kAnsiToPc[4] = 9, light blue. From 16 on there is no fixed PC number, and -1
// sends ToPc on to match by RGB.
int IndexToPc(int idx) {
  if (idx < 8) return kAnsiToPc[idx];
  if (idx < 16) return 8 + kAnsiToPc[idx - 8];
  return -1;
}

// PC colour number of a libvterm colour; `fallback` for the default colour.
int ToPc(const VTermScreen* screen, VTermColor col, bool is_fg, int fallback) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col)) return fallback;
  if (VTERM_COLOR_IS_INDEXED(&col)) {
    const int pc = IndexToPc(col.indexed.idx);
    if (pc >= 0) return pc;
  }
  // Rewrites the local copy of the colour as RGB, so indexes from 16 up and true RGB colours share
  // the nearest match below.
  vterm_screen_convert_color_to_rgb(screen, &col);
  return NearestPc(col.rgb.red, col.rgb.green, col.rgb.blue);
}

}  // namespace

Screen::Screen(int cols, int rows, Encoding encoding)
    : cols_(cols), rows_(rows), encoding_(encoding) {
  vt_ = vterm_new(rows, cols);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  // UTF-8 is on for every encoding, since Feed translates CP437 before libvterm sees it.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 0);
  vterm_screen_reset(screen_, 1);
  // libvterm keeps this pointer for its callbacks, so the object must stay at one address; copying
  // is deleted in the class.
  vterm_output_set_callback(vt_, &Screen::OnOutput, this);
}

// This frees the VTermScreen as well, which belongs to vt_.
Screen::~Screen() { vterm_free(vt_); }

void Screen::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
}

void Screen::SetAnswerSink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }

void Screen::OnOutput(const char* s, size_t len, void* user) {
  auto* self = static_cast<Screen*>(user);
  if (self->sink_) self->sink_(std::string_view(s, len));
}

void Screen::Feed(std::string_view bytes) {
  if (encoding_ == Encoding::Utf8) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return;
  }
  // CP437: printable bytes >= 0x80 become their glyphs; everything below
  // (text, controls, escape sequences) goes through as it is, but for the
  // BBS terminal's clear screen (form feed, ESC[2J), which also homes.
  // (A form feed inside a pending ESC sequence only arises in BbsCp437.)
  static constexpr std::string_view kClear = "\x1b[2J";
  const bool bbs = encoding_ == Encoding::BbsCp437;
  std::string translated;
  translated.reserve(bytes.size() + 16);
  for (char c : bytes) {
    // Between bytes pending_ is empty or holds a true beginning of ESC[2J, and it outlives the
    // call so that a split sequence is still recognised. Held bytes are not on the grid yet. For
    // ESC[1m the held ESC[ is released when the 1 fails to match, and the m then takes the
    // ordinary path.
    if (bbs && (!pending_.empty() || c == '\x1b')) {
      pending_.push_back(c);
      if (pending_ == kClear) {
        // In libvterm ESC[2J leaves the cursor where it is, so the homing is added as ESC[H.
        translated += "\x1b[2J\x1b[H";
        pending_.clear();
      } else if (kClear.substr(0, pending_.size()) != pending_) {
        // Not a clear screen: pass the bytes on (a new ESC may start one).
        const char last = pending_.back();
        // The byte that broke the match is judged on its own, because it may need translating or
        // start a new sequence: in ESC ESC[2J the first ESC is passed on and the second still
        // begins a clear.
        pending_.pop_back();
        translated += pending_;
        pending_.clear();
        if (last == '\x1b') {
          pending_.push_back(last);
        } else if (static_cast<uint8_t>(last) >= 0x80) {
          AppendUtf8(&translated, Cp437ToUnicode(static_cast<uint8_t>(last)));
        } else if (last == '\x0c') {
          translated += "\x1b[2J\x1b[H";
        } else {
          translated.push_back(last);
        }
      }
      continue;
    }
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80) {
      AppendUtf8(&translated, Cp437ToUnicode(b));
    } else if (bbs && c == '\x0c') {
      translated += "\x1b[2J\x1b[H";
    } else {
      translated.push_back(c);
    }
  }
  vterm_input_write(vt_, translated.data(), translated.size());
}

Cell Screen::Convert(int col, int row) const {
  VTermScreenCell vc{};
  Cell cell;
  VTermPos pos{row, col};
  // A position libvterm refuses gives a blank cell in the default colours.
  if (!vterm_screen_get_cell(screen_, pos, &vc)) return cell;
  // An empty cell holds 0 and is read as a space. Only the first code point counts, so combining
  // marks are left out.
  cell.ch = vc.chars[0] == 0 ? U' ' : static_cast<char32_t>(vc.chars[0]);
  const auto byte = UnicodeToCp437(cell.ch);
  cell.cp437 = byte ? *byte : -1;
  cell.bold = vc.attrs.bold;
  cell.blink = vc.attrs.blink;
  int fg = ToPc(screen_, vc.fg, true, 7);
  int bg = ToPc(screen_, vc.bg, false, 0);
  // The swap comes before the bold step, so bold brightens the colour that ends up in front: bold
  // reverse of 7 on 0 becomes 8 on 7.
  if (vc.attrs.reverse) std::swap(fg, bg);
  // The test for < 8 keeps a colour that is already bright, such as 14, from being raised twice.
  if (cell.bold && fg < 8) fg += 8;
  cell.fg = fg;
  cell.bg = bg & 7;
  return cell;
}

ScreenShot Screen::Shot() const {
  std::vector<Cell> cells;
  cells.reserve(static_cast<size_t>(cols_) * rows_);
  // Row by row, the order in which ScreenShot::Cell computes its index.
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) cells.push_back(Convert(c, r));
  VTermPos cur{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cur);
  return ScreenShot(cols_, rows_, std::move(cells), cur.col + 1, cur.row + 1);
}

ScreenShot::ScreenShot(int cols, int rows, std::vector<rig::Cell> cells, int cursor_col, int cursor_row)
    : cols_(cols), rows_(rows), cells_(std::move(cells)), cursor_col_(cursor_col), cursor_row_(cursor_row) {}

Cell ScreenShot::Cell(int col, int row) const {
  // Thanks to the blank cell for outside positions, Matches can run over the edge of the screen
  // without reading beyond the vector.
  if (col < 1 || col > cols_ || row < 1 || row > rows_) return rig::Cell{};
  // On 80 columns, (3,2) is cell 1 * 80 + 2 = 82.
  return cells_[static_cast<size_t>(row - 1) * cols_ + (col - 1)];
}

std::string ScreenShot::TextAt(int col, int row, int count) const {
  std::string out;
  // Stops at the right edge, so the result can have fewer than `count` glyphs.
  for (int c = col; c < col + count && c <= cols_; ++c) AppendUtf8(&out, Cell(c, row).ch);
  return out;
}

std::string ScreenShot::RowText(int row) const { return TextAt(1, row, cols_); }

std::string ScreenShot::RowBytes(int row) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) {
    const int b = Cell(c, row).cp437;
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string ScreenShot::Text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    std::string line = RowText(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Blank rows stay as empty lines, so line numbers in the result still match screen rows.
    if (r > 1) out.push_back('\n');
    out += line;
  }
  return out;
}

bool ScreenShot::Find(std::string_view utf8, int* col, int* row) const {
  // Comparing code points rather than bytes makes the offset a column number. A match must lie
  // within one row, and an empty text is never found.
  const std::u32string want = Utf8ToUnicode(utf8);
  if (want.empty()) return false;
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c + static_cast<int>(want.size()) - 1 <= cols_; ++c) {
      bool ok = true;
      for (size_t k = 0; ok && k < want.size(); ++k)
        ok = Cell(c + static_cast<int>(k), r).ch == want[k];
      if (ok) {
        if (col) *col = c;
        if (row) *row = r;
        return true;
      }
    }
  }
  return false;
}

bool ScreenShot::Contains(std::string_view utf8) const { return Find(utf8, nullptr, nullptr); }

bool ScreenShot::Matches(int col, int row, const Block& block, std::string* why) const {
  char buf[256];
  // Either list may be the longer one; what it has beyond the other is checked for text or
  // attributes alone.
  const size_t rows = std::max(block.text.size(), block.attrs.size());
  for (size_t i = 0; i < rows; ++i) {
    const int r = row + static_cast<int>(i);
    const std::u32string want = i < block.text.size() ? Utf8ToUnicode(block.text[i]) : std::u32string();
    const std::string attrs = i < block.attrs.size() ? block.attrs[i] : std::string();
    const size_t width = std::max(want.size(), attrs.size());
    for (size_t k = 0; k < width; ++k) {
      const int c = col + static_cast<int>(k);
      const rig::Cell got = Cell(c, r);
      if (k < want.size() && want[k] != block.wildcard && got.ch != want[k]) {
        if (why) {
          std::string g, w;
          AppendUtf8(&g, got.ch);
          AppendUtf8(&w, want[k]);
          std::snprintf(buf, sizeof buf, "cell (%d,%d): glyph '%s' U+%04X, expected '%s' U+%04X\n", c, r,
                        g.c_str(), static_cast<unsigned>(got.ch), w.c_str(), static_cast<unsigned>(want[k]));
          *why = std::string(buf) + "expected: |" + block.text[i] + "|\n     got: |" +
                 TextAt(col, r, static_cast<int>(want.size())) + "|\n" + Dump();
        }
        return false;
      }
      // -1 leaves the attribute unchecked. A wildcard glyph gets this far too, so it frees only
      // the glyph and not the colours.
      int expected = -1;
      if (k < attrs.size()) {
        if (attrs[k] != ' ') {
          auto it = block.legend.find(attrs[k]);
          if (it == block.legend.end()) {
            if (why) *why = std::string("legend has no key '") + attrs[k] + "'";
            return false;
          }
          expected = it->second;
        }
      } else if (block.attrs.empty() && k < want.size()) {
        expected = block.attr;
      }
      if (expected >= 0 && got.attr() != expected) {
        if (why) {
          std::snprintf(buf, sizeof buf, "cell (%d,%d): attribute 0x%02X, expected 0x%02X\n", c, r, got.attr(),
                        expected);
          *why = std::string(buf) + Dump();
        }
        return false;
      }
    }
  }
  return true;
}

std::string ScreenShot::TextDump() const {
  std::string out;
  char num[16];
  for (int r = 1; r <= rows_; ++r) {
    std::snprintf(num, sizeof num, "%2d |", r);
    out += num + RowText(r) + "|\n";
  }
  return out;
}

std::string ScreenShot::Dump() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "    ";
  // The ruler shows the last digit of each column number, so column 10 reads 0; the four blanks
  // before it match the width of the row prefix.
  for (int c = 1; c <= cols_; ++c) out.push_back(static_cast<char>('0' + c % 10));
  out += "\n";
  char num[16];
  for (int r = 1; r <= rows_; ++r) {
    std::string fg, bg, blink;
    bool any_blink = false;
    for (int c = 1; c <= cols_; ++c) {
      const rig::Cell x = Cell(c, r);
      fg.push_back(kHex[x.fg & 15]);
      bg.push_back(kHex[x.bg & 7]);
      blink.push_back(x.blink ? '*' : ' ');
      any_blink |= x.blink;
    }
    std::snprintf(num, sizeof num, "%2d |", r);
    out += num + RowText(r) + "|\n";
    out += "  f|" + fg + "|\n  b|" + bg + "|\n";
    if (any_blink) out += "  *|" + blink + "|\n";
  }
  std::snprintf(num, sizeof num, "cursor %d,%d\n", cursor_col_, cursor_row_);
  out += num;
  return out;
}

}  // namespace rig
