// The terminal the program runs in, through ncursesw: cells are drawn as
// their code page 437 glyphs in the colours of their PC attribute bytes;
// input is read from standard input and decoded by ParseInput, with xterm
// mouse reporting (button events, drags, SGR coordinates) switched on.
//
// Only one instance may exist. SIGHUP, SIGTERM, SIGINT and SIGQUIT, and the
// end of input, turn into kTerminate (nothing is saved then). The terminal is given back by the destructor, and by
// an exit handler should the program end otherwise.
#pragma once

#include <memory>

#include "tui/terminal.h"

namespace tui {

class NcursesTerminal : public Terminal {
 public:
  // nullptr when standard input or output is not a terminal.
  static std::unique_ptr<NcursesTerminal> Open();
  ~NcursesTerminal() override;

  int Width() const override;
  int Height() const override;
  void Show(const CellBuffer& screen, bool cursor_visible, Point cursor, bool overwrite) override;
  Event NextEvent() override;
  Event NextEventWithin(int timeout_ms) override;

 private:
  NcursesTerminal() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tui
