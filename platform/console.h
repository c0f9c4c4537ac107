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
  static uint8_t ReadKey();  // waits
  // Descriptor to poll for key input; -1 when headless.
  static int InputFd();

  // Gives the terminal back (endwin). Safe to call more than once.
  static void Restore();
};

}  // namespace platform
