// A small program on the local console, for the console's end-to-end tests:
//   console_probe glyphs          every byte 0..255 in a 16 x 16 block with
//                                 colours, then waits for a key and ends
//   console_probe keys N FILE     reads N keys (bytes as ReadKey gives them)
//                                 and writes them to FILE as decimal numbers
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/console.h"
#include "os/system.h"

using platform::Console;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  Console::Init(false);
  Console::SetColour(7, 0);
  Console::Clear();
  if (mode == "glyphs") {
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 16; ++col) {
        int b = row * 16 + col;
        Console::GotoXY(col + 1, row + 1);
        // Skip the four bytes that act; they are shown separately below.
        if (b == 7 || b == 8 || b == 10 || b == 13) continue;
        Console::SetColour((b % 16) | (b % 3 == 0 ? 16 : 0), (b / 16) % 8);
        Console::Put(uint8_t(b));
      }
    }
    Console::SetColour(7, 0);
    Console::GotoXY(1, 20);
    Console::Write("ab\bc\rd\ne");  // "dc" on row 20, "e" at column 2 of row 21
    Console::GotoXY(1, 23);
    Console::Write("\x1b[2Jnot an escape");
    Console::Write("ready");
    Console::Refresh();
    Console::ReadKey();
    return 0;
  }
  if (mode == "keys" && argc == 4) {
    int n = std::atoi(argv[2]);
    std::string out;
    Console::Write("ready");
    Console::Refresh();
    for (int i = 0; i < n; ++i) out += std::to_string(Console::ReadKey()) + " ";
    FILE* f = std::fopen(argv[3], "w");
    if (!f) return 1;
    std::fputs(out.c_str(), f);
    std::fclose(f);
    return 0;
  }
  return 2;
}
