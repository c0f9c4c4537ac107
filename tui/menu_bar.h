// The menu bar on the top row and its drop-down menus.
//
// Menu mode starts with F10 (bar highlighted, nothing dropped down), with
// Alt and a title's hot letter (Alt-Space for the title 0xF0) or with a
// click on a title (its menu dropped down). In menu mode the arrows move,
// Enter or a hot letter chooses, Esc closes the drop-down and then the bar,
// and an item's own key (Alt-X) chooses it from anywhere in the menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/cell_buffer.h"
#include "tui/event.h"
#include "tui/geometry.h"

namespace tui {

struct MenuItem {
  std::string name;      // "~" marks the hot letter; empty for a separator
  std::string key_text;  // shown at the right, e.g. "Alt-X"
  uint16_t key = 0;      // the key that chooses it from anywhere, 0 for none
  uint16_t command = 0;
  uint16_t help_ctx = 0;
  bool disabled = false;
  bool separator() const { return name.empty(); }
};

struct Menu {
  std::string title;  // "~" marks the hot letter
  uint16_t help_ctx = 0;
  std::vector<MenuItem> items;
};

class MenuBar {
 public:
  MenuBar(Rect bounds, std::vector<Menu> menus);

  bool active() const { return active_; }
  // Enters menu mode on menu `index`, dropped down or not.
  void Activate(int index, bool open);
  // The menu whose title answers this Alt key; -1 when none.
  int MenuForKey(uint16_t key) const;
  // The command of an item whose own key this is; 0 when none.
  uint16_t CommandForKey(uint16_t key) const;

  // One event in menu mode. Returns the command chosen (menu mode has then
  // ended) or 0.
  uint16_t HandleEvent(Event& ev);
  // Help context of the highlighted title or item; 0 outside menu mode.
  uint16_t HelpCtx() const;

  void Draw(CellBuffer& buf) const;  // the bar and an open drop-down

  int current() const { return current_; }
  bool open() const { return open_; }
  int item() const { return item_; }
  // Screen rectangle of the drop-down of menu `index`.
  Rect BoxRect(int index) const;

 private:
  int TitleX(int index) const;
  void Open(int index);
  void MoveItem(int delta);
  uint16_t Choose(int item);
  void Leave();

  Rect bounds_;
  std::vector<Menu> menus_;
  bool active_ = false;
  bool open_ = false;
  bool from_bar_ = false;  // entered with F10: Esc in a drop-down returns to the bar
  int current_ = 0;
  int item_ = 0;
};

}  // namespace tui
