// The local console: the PC's 80 x 25 text screen and keyboard, drawn on the
// terminal the program runs in through ncursesw.
//
// Every byte is shown as its code page 437 glyph, except bell (ignored
// locally), backspace (cursor left), line feed (down) and carriage return
// (column 1), which act. Nothing written here can reach the terminal as an
// escape sequence.
//
// Headless (standard output not a terminal, or the caller on the program's
// own standard input/output): output is discarded and no key ever arrives.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

class Console {
 public:
  // Sets the console up once; `headless` forces the discarding form.
  // Restores the terminal at program end by itself.
  static void Init(bool headless);
  static bool IsHeadless();
  // Brings a console that Init was told to keep headless onto the terminal
  // after all (when standard input and output are one), showing what has
  // been drawn so far: for a run that turns out not to serve a caller on
  // standard input and output. Does nothing otherwise.
  static void Attach();

  // fg 0..15, plus blink when fg >= 16 (any of bits 4..7); bg 0..7.
  static void SetColour(int fg, int bg);
  static void Clear();                // whole screen in the current colours
  static void GotoXY(int x, int y);   // 1-based column, row
  static void Put(uint8_t byte);      // one byte at the cursor (see above)
  static void Write(std::string_view text);  // Put for each byte
  static void NewLine();              // carriage return and line feed
  static void Refresh();              // push pending drawing to the terminal

  // Keys as the PC BIOS gives them: a character, or 0 followed (on the next
  // ReadKey) by the scan code for extended keys.
  static bool KeyPressed();
  // Waits. Headless, once SIGHUP/SIGTERM has been flagged, or when the
  // terminal is gone, gives 0 at once rather than waiting for a key that
  // cannot come.
  static uint8_t ReadKey();
  // Descriptor to poll for key input; -1 when headless.
  static int InputFd();

  // Gives the terminal back (endwin). Safe to call more than once. Init
  // registers it to run at program end (after handlers registered later).
  static void Restore();

  // The shadow of the 80 x 25 screen, kept also when headless, for tests:
  // the byte and the PC attribute (blink 0x80, background << 4, foreground)
  // of a cell (1-based; 0 outside the screen), and the cursor.
  static uint8_t CharAt(int x, int y);
  static uint8_t AttrAt(int x, int y);
  static int CursorX();
  static int CursorY();
};

}  // namespace platform
