/*
 * Uses curses for output, but reads and decodes the input bytes itself. Open sets up the locale,
 * the screen, the colour pairs, the signal handlers and mouse reporting, in that order; Show turns
 * cells into curses cells and refreshes. NextEvent and NextEventWithin share one loop, which looks
 * first at the flags of the signal handlers, then at buffered bytes, and then waits for more.
 * GiveBack undoes the setup, whether the destructor or the exit handler gets there first.
 */
#include "tui/ncurses_terminal.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ncursesw/curses.h>

#include <algorithm>
#include <string>

#include "os/cp437.h"
#include "os/system.h"
#include "tui/key_parser.h"

namespace tui {
namespace {

// Very little may be done inside a signal handler, so the handlers just set these flags and the
// event loop acts on them.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;
bool g_curses_up = false;

constexpr const char* kMouseOn = "\x1b[?1002h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1002l";

void OnStopSignal(int) { g_stop_signal = 1; }
void OnResize(int) { g_resized = 1; }

void GiveBack() {
  // Both the destructor and atexit lead here; the flag makes the second call do nothing.
  if (!g_curses_up) return;
  g_curses_up = false;
  curs_set(1);
  endwin();
  fputs(kMouseOff, stdout);
  fflush(stdout);
}

// PC colour number to curses colour number.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

struct NcursesTerminal::State {
  bool sixteen = false;  // bright foregrounds as colours 8-15, else bold
  bool colour = false;
  bool ended = false;
  std::string input;
  SCREEN* screen = nullptr;
};

std::unique_ptr<NcursesTerminal> NcursesTerminal::Open() {
  if (!isatty(0) || !isatty(1)) return nullptr;
  // The locale has to be set before newterm, since ncursesw takes its character handling from it.
  setlocale(LC_ALL, "");
  if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    // The glyphs need a UTF-8 character type; the messages stay as they are.
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "en_US.UTF-8");
  }
  std::unique_ptr<NcursesTerminal> t(new NcursesTerminal());
  t->state_ = std::make_unique<State>();
  t->state_->screen = newterm(nullptr, stdout, stdin);
  if (!t->state_->screen) return nullptr;
  g_curses_up = true;
  atexit(GiveBack);
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  typeahead(-1);
  leaveok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    t->state_->colour = true;
    // The loop below fills 128 pairs and leaves pair 0 alone, hence 129. Attribute 0x1F has
    // background 1 and foreground 15, so its pair is 1 + 16 + 15 = 32.
    t->state_->sixteen = COLORS >= 16 && COLOR_PAIRS >= 129;
    if (t->state_->sixteen) {
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(short(1 + bg * 16 + fg),
                    short(kPcToCurses[fg & 7] + (fg >= 8 ? 8 : 0)), kPcToCurses[bg]);
    } else {
      // Pair 0 would be black on black; it is skipped because curses keeps that pair for the
      // default colours.
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (bg * 8 + fg > 0 && bg * 8 + fg < COLOR_PAIRS)
            init_pair(short(bg * 8 + fg), kPcToCurses[fg], kPcToCurses[bg]);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  fputs(kMouseOn, stdout);
  fflush(stdout);
  return t;
}

NcursesTerminal::~NcursesTerminal() {
  GiveBack();
  if (state_ && state_->screen) delscreen(state_->screen);
}

int NcursesTerminal::Width() const { return COLS; }
int NcursesTerminal::Height() const { return LINES; }

void NcursesTerminal::Show(const CellBuffer& screen, bool cursor_visible, Point cursor,
                           bool overwrite) {
  int h = std::min(LINES, screen.height()), w = std::min(COLS, screen.width());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Cell* c = screen.At(x, y);
      wchar_t wch[2] = {wchar_t(platform::Cp437Glyph(c->ch)), 0};
      attr_t attrs = A_NORMAL;
      short pair = 0;
      int fg = c->attr & 0x0F, bg = (c->attr >> 4) & 0x07;
      if (c->attr & 0x80) attrs |= A_BLINK;
      if (state_->colour) {
        if (state_->sixteen) {
          pair = short(1 + bg * 16 + fg);
        } else {
          pair = short(bg * 8 + (fg & 7));
          if (pair >= COLOR_PAIRS) pair = 0;
          if (fg >= 8) attrs |= A_BOLD;
        }
      } else if (bg >= 4) {
        // Without colour, backgrounds 4 to 7 are shown in reverse: 0x70 has background 7 and is
        // reversed, 0x1F has background 1 and is not.
        attrs |= A_REVERSE;
      }
      cchar_t cc;
      setcchar(&cc, wch, attrs, pair, nullptr);
      mvadd_wch(y, x, &cc);
    }
  }
  if (cursor_visible && cursor.x >= 0 && cursor.y >= 0 && cursor.x < COLS && cursor.y < LINES) {
    curs_set(overwrite ? 2 : 1);
    move(cursor.y, cursor.x);
  } else {
    curs_set(0);
  }
  refresh();
}

namespace {

// `timeout_ms` < 0: no bound.
Event NextEventImpl(std::string& input, bool& ended, int timeout_ms = -1) {
  const uint64_t until = timeout_ms < 0 ? 0 : platform::MonotonicMs() + uint64_t(timeout_ms);
  for (;;) {
    if (g_stop_signal) ended = true;
    if (ended) {
      Event e;
      e.kind = EventKind::kTerminate;
      return e;
    }
    if (g_resized) {
      // The new size takes effect now; an empty event makes the caller redraw.
      g_resized = 0;
      // The flag is cleared before the size is read, so a resize that arrives in between is
      // handled on the next call.
      winsize ws{};
      if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
      return Event{};
    }
    Event ev;
    if (!input.empty()) {
      size_t used = ParseInput(input, false, &ev);
      if (used == 0) {
        // Part of a sequence: wait the lone-Esc latency for the rest.
        pollfd p{0, POLLIN, 0};
        int r = poll(&p, 1, key::kLoneEscLatencyMs);
        // Just a quiet wait shows that the sequence is over. If bytes came instead, they are read
        // below and decoded together with the old ones.
        if (r == 0) used = ParseInput(input, true, &ev);
      }
      if (used > 0) {
        input.erase(0, used);
        if (ev.kind != EventKind::kNothing) return ev;
        continue;
      }
    }
    // A signal that lands between the flag checks and poll does not interrupt the wait, so the
    // wait is bounded and the flags are looked at again after half a second at the latest.
    int wait = input.empty() ? 500 : key::kLoneEscLatencyMs;
    if (timeout_ms >= 0) {
      const uint64_t now = platform::MonotonicMs();
      // The deadline counts when nothing is buffered; a half-received sequence is resolved first.
      if (now >= until && input.empty()) return Event{};
      wait = std::min<int>(wait, int(until > now ? until - now : 0));
    }
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      ended = true;
      continue;
    }
    if (r == 0) continue;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      input.append(buf, size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of input is final: `ended` refers to the terminal's State, so each later call returns
      // kTerminate at once.
      ended = true;
    }
  }
}

}  // namespace

Event NcursesTerminal::NextEvent() { return NextEventImpl(state_->input, state_->ended); }

Event NcursesTerminal::NextEventWithin(int timeout_ms) {
  return NextEventImpl(state_->input, state_->ended, std::max(timeout_ms, 0));
}

}  // namespace tui
