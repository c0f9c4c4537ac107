// The local console on ncursesw.
//
// The program draws into a shadow of the PC's 80 x 25 screen (glyph byte and
// attribute per cell, also kept when headless); the shadow is pushed to
// curses cell by cell, each byte as its code page 437 glyph, so nothing the
// program writes reaches the terminal as a control sequence. When curses
// gives the terminal back it leaves the alternate screen; the last picture
// is then painted once more on the normal screen, so that the sysop still
// sees how the door ended.
#include "os/console.h"

#include <curses.h>
#include <term.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <string>

#include "os/cp437.h"
#include "os/key_sequences.h"
#include "os/system.h"

// term.h defines macros with short names that clash with ordinary words.
#undef lines
#undef columns

namespace platform {

namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;

struct State {
  bool initialised = false;
  bool headless = true;
  bool curses_up = false;
  uint8_t attr = 0x07;  // PC attribute: blink 0x80, background 0x70, foreground 0x0F
  int x = 0, y = 0;     // 0-based cursor
  uint8_t glyph[kRows][kCols];
  uint8_t attrs[kRows][kCols];
  std::deque<uint8_t> keys;  // decoded key bytes not yet read
  bool colours = false;
  bool sixteen_colours = false;
};

State& St() {
  static State s;
  return s;
}

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// curses colour numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void ClearShadow(uint8_t attr) {
  State& s = St();
  for (int r = 0; r < kRows; ++r) {
    std::memset(s.glyph[r], ' ', kCols);
    std::memset(s.attrs[r], attr, kCols);
  }
}

short PairFor(uint8_t attr) {
  if (!St().colours) return 0;
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  if (!St().sixteen_colours) fg &= 7;
  return short(1 + fg * 8 + bg);
}

void DrawCell(int r, int c) {
  State& s = St();
  if (!s.curses_up || r >= LINES || c >= COLS) return;
  uint8_t a = s.attrs[r][c];
  attr_t at = A_NORMAL;
  if (!s.sixteen_colours && (a & 0x08)) at |= A_BOLD;
  if (a & 0x80) at |= A_BLINK;
  wchar_t wc[2] = {wchar_t(Cp437Glyph(s.glyph[r][c])), 0};
  cchar_t cc;
  setcchar(&cc, wc, at, PairFor(a), nullptr);
  mvadd_wch(r, c, &cc);
}

void DrawAll() {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) DrawCell(r, c);
}

void ScrollUp() {
  State& s = St();
  std::memmove(s.glyph[0], s.glyph[1], sizeof s.glyph[0] * (kRows - 1));
  std::memmove(s.attrs[0], s.attrs[1], sizeof s.attrs[0] * (kRows - 1));
  std::memset(s.glyph[kRows - 1], ' ', kCols);
  std::memset(s.attrs[kRows - 1], s.attr, kCols);
  DrawAll();
}

void LineFeed() {
  State& s = St();
  if (s.y == kRows - 1)
    ScrollUp();
  else
    ++s.y;
}

void PutByte(uint8_t b) {
  State& s = St();
  switch (b) {
    case 7:  // the bell reaches only the caller
      return;
    case 8:
      if (s.x > 0) --s.x;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      s.x = 0;
      return;
    default:
      break;
  }
  s.glyph[s.y][s.x] = b;
  s.attrs[s.y][s.x] = s.attr;
  DrawCell(s.y, s.x);
  if (++s.x == kCols) {  // the BIOS teletype wraps to the next line
    s.x = 0;
    LineFeed();
  }
}

void PlaceCursor() {
  State& s = St();
  if (!s.curses_up) return;
  if (s.y < LINES && s.x < COLS) move(s.y, s.x);
}

void Flush() {
  if (!St().curses_up) return;
  PlaceCursor();
  refresh();
}

// A locale whose characters are UTF-8, so that ncursesw can draw the
// glyphs; the user's own when it is one.
void ChooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs && std::strcmp(cs, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

void RestoreAtExit() { Console::Restore(); }

// The shadow as plain ANSI text on the normal screen, cursor where the
// program left it.
void RepaintOnNormalScreen(int lines, int cols) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour -> SGR digit
  State& s = St();
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int rows = lines < kRows ? lines : kRows;
  int width = cols < kCols ? cols : kCols;
  for (int r = 0; r < rows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    int last = -1;
    for (int c = 0; c < width; ++c) {
      uint8_t a = s.attrs[r][c];
      if (a != last) {
        last = a;
        int fg = kAnsi[a & 7], bg = kAnsi[(a >> 4) & 7];
        out += "\x1b[0";
        if (a & 0x80) out += ";5";
        if (a & 0x08) out += s.sixteen_colours ? ";9" : ";1;3";
        else out += ";3";
        out += char('0' + fg);
        out += ";4";
        out += char('0' + bg);
        out += 'm';
      }
      AppendGlyphUtf8(s.glyph[r][c], &out);
    }
  }
  out += "\x1b[0m\x1b[" + std::to_string((s.y < rows ? s.y : rows - 1) + 1) + ";" +
         std::to_string((s.x < width ? s.x : width - 1) + 1) + "H";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= size_t(w);
  }
}

bool StartCurses() {
  State& s = St();
  ChooseLocale();
  SCREEN* scr = newterm(nullptr, stdout, stdin);
  if (!scr) return false;
  set_term(scr);
  s.curses_up = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  nodelay(stdscr, TRUE);
  if (has_colors() && start_color() == OK) {
    s.colours = true;
    s.sixteen_colours = COLORS >= 16 && COLOR_PAIRS >= 129;
    int fgs = s.sixteen_colours ? 16 : 8;
    for (int fg = 0; fg < fgs; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        init_pair(short(1 + fg * 8 + bg), short(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
  }
  clear();
  return true;
}

// After an ESC: a lone character (Alt with it), "O" and one more, or "["
// up to its final byte.
bool SequenceComplete(const std::string& seq) {
  if (seq[0] != '[' && seq[0] != 'O') return true;
  if (seq.size() < 2) return false;
  if (seq[0] == 'O') return true;
  char last = seq.back();
  if (seq.size() == 2 && last == '[') return false;  // "[[A": the Linux console's F1
  return last >= 0x40 && last <= 0x7E;
}

// One key from curses as BIOS bytes (nothing for keys the PC lacks).
void Decode(int rc, wint_t ch) {
  State& s = St();
  auto ext = [&](uint8_t scan) {
    s.keys.push_back(0);
    s.keys.push_back(scan);
  };
  if (rc == KEY_CODE_YES) {
    if (ch >= wint_t(KEY_F(1)) && ch <= wint_t(KEY_F(10))) return ext(uint8_t(59 + ch - KEY_F(1)));
    switch (ch) {
      case KEY_F(11): return ext(133);
      case KEY_F(12): return ext(134);
      case KEY_UP: return ext(72);
      case KEY_DOWN: return ext(80);
      case KEY_LEFT: return ext(75);
      case KEY_RIGHT: return ext(77);
      case KEY_HOME: return ext(71);
      case KEY_END: return ext(79);
      case KEY_PPAGE: return ext(73);
      case KEY_NPAGE: return ext(81);
      case KEY_IC: return ext(82);
      case KEY_DC: return ext(83);
      case KEY_BTAB: return ext(15);
      case KEY_BACKSPACE: s.keys.push_back(8); return;
      case KEY_ENTER: s.keys.push_back(13); return;
      case KEY_RESIZE:  // the window changed: draw the whole picture again
        DrawAll();
        Flush();
        return;
      default: return;
    }
  }
  if (ch == 27) {
    // What follows at once decides: a key sequence that curses did not know
    // (the other cursor-key mode, another terminal's function keys), Alt
    // with a letter or digit, or a lone Esc.
    std::string seq;
    wint_t next = 0;
    int left = ERR;  // a key read after the sequence, still to be decoded
    while (seq.size() < 8) {
      left = get_wch(&next);
      if (left != OK || next >= 128) break;
      left = ERR;
      seq.push_back(char(next));
      if (SequenceComplete(seq)) break;
    }
    if (uint8_t scan = ScanCodeOfSequence(seq)) return ext(scan);
    if (seq.size() == 1) {
      if (uint8_t scan = AltScanCode(seq[0])) return ext(scan);
    }
    s.keys.push_back(27);
    for (char c : seq) Decode(OK, wint_t(uint8_t(c)));
    if (left != ERR) Decode(left, next);
    return;
  }
  if (ch == 127) {
    s.keys.push_back(8);  // the terminal's backspace
    return;
  }
  int b = Cp437FromUnicode(char32_t(ch));
  if (ch < 32) b = int(ch);
  if (b >= 0) s.keys.push_back(uint8_t(b));
}

void Poll() {
  State& s = St();
  if (!s.curses_up) return;
  wint_t ch;
  int rc;
  while ((rc = get_wch(&ch)) != ERR) Decode(rc, ch);
}

}  // namespace

void Console::Init(bool headless) {
  State& s = St();
  if (s.initialised) return;
  s.initialised = true;
  ClearShadow(s.attr);
  s.headless = headless || !isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO);
  if (!s.headless && !StartCurses()) s.headless = true;
  if (s.curses_up) AddExitHandler(RestoreAtExit);
}

bool Console::IsHeadless() { return St().headless; }

void Console::Attach() {
  State& s = St();
  if (!s.initialised || !s.headless || s.curses_up) return;
  if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO) || !StartCurses()) return;
  s.headless = false;
  AddExitHandler(RestoreAtExit);
  DrawAll();
  Flush();
}

void Console::SetColour(int fg, int bg) {
  St().attr = uint8_t((fg & 0x0F) | ((bg & 7) << 4) | ((fg & ~0x0F) ? 0x80 : 0));
}

void Console::Clear() {
  State& s = St();
  ClearShadow(s.attr);
  s.x = s.y = 0;
  DrawAll();
  Flush();
}

void Console::GotoXY(int x, int y) {
  State& s = St();
  s.x = x < 1 ? 0 : x > kCols ? kCols - 1 : x - 1;
  s.y = y < 1 ? 0 : y > kRows ? kRows - 1 : y - 1;
  Flush();
}

void Console::Put(uint8_t byte) { PutByte(byte); }

void Console::Write(std::string_view text) {
  for (char c : text) PutByte(uint8_t(c));
  Flush();
}

void Console::NewLine() {
  PutByte(13);
  PutByte(10);
  Flush();
}

void Console::Refresh() { Flush(); }

bool Console::KeyPressed() {
  Poll();
  return !St().keys.empty();
}

uint8_t Console::ReadKey() {
  State& s = St();
  if (s.headless || !s.curses_up) return 0;  // no key ever comes
  while (s.keys.empty()) {
    Flush();
    Poll();
    if (s.keys.empty()) {
      struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
      // Sleeps until a key (or a signal) comes; a terminal that is gone
      // gives none ever.
      if (poll(&pfd, 1, 100) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) return 0;
    }
    if (HangupRequested() || TerminateRequested()) return 0;
  }
  uint8_t b = s.keys.front();
  s.keys.pop_front();
  return b;
}

int Console::InputFd() { return St().curses_up ? STDIN_FILENO : -1; }

void Console::Restore() {
  State& s = St();
  if (!s.curses_up) return;
  s.curses_up = false;
  int lines = LINES, cols = COLS;
  refresh();
  endwin();
  RepaintOnNormalScreen(lines, cols);
}

uint8_t Console::CharAt(int x, int y) {
  if (x < 1 || x > kCols || y < 1 || y > kRows) return 0;
  return St().glyph[y - 1][x - 1];
}

uint8_t Console::AttrAt(int x, int y) {
  if (x < 1 || x > kCols || y < 1 || y > kRows) return 0;
  return St().attrs[y - 1][x - 1];
}

int Console::CursorX() { return St().x + 1; }
int Console::CursorY() { return St().y + 1; }

}  // namespace platform
