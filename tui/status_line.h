// The status line on the bottom row: its keys (" ~Alt-X~ Exit " ...) and,
// after a separator, the hint of the current help context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/cell_buffer.h"
#include "tui/event.h"
#include "tui/geometry.h"

namespace tui {

struct StatusItem {
  std::string text;  // "~" marks the key part
  uint16_t key = 0;
  uint16_t command = 0;
};

class StatusLine {
 public:
  StatusLine(Rect bounds, std::vector<StatusItem> items);
  virtual ~StatusLine() = default;

  // The one-line hint of a help context; the base class has none.
  virtual std::string Hint(uint16_t help_ctx) const;

  void Draw(CellBuffer& buf, uint16_t help_ctx) const;
  // The command of the key pressed or the item clicked; 0 for other events.
  uint16_t Translate(const Event& ev) const;
  const Rect& bounds() const { return bounds_; }

 private:
  Rect bounds_;
  std::vector<StatusItem> items_;
};

}  // namespace tui
