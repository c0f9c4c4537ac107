// The one thing that talks to the terminal: it shows a whole screen of cells
// and gives back input as events. Tests use a scripted one.
#pragma once

#include "tui/cell_buffer.h"
#include "tui/event.h"

namespace tui {

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Brings the terminal up to date with `screen`; the cursor shows at
  // `cursor` when `cursor_visible` (a block in overwrite mode).
  virtual void Show(const CellBuffer& screen, bool cursor_visible, Point cursor,
                    bool overwrite) = 0;
  // Waits for the next event. kTerminate once the terminal has gone; it is
  // then given on every later call too. An event of kind kNothing asks only
  // for a redraw (the terminal changed its size).
  virtual Event NextEvent() = 0;
  // The same, waiting at most `timeout_ms`: an event of kind kNothing when
  // nothing came. A terminal that cannot wait so gives NextEvent's.
  virtual Event NextEventWithin(int timeout_ms) {
    (void)timeout_ms;
    return NextEvent();
  }
};

}  // namespace tui
