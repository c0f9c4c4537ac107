// A terminal for tests: events come from a queue (kTerminate once it is
// empty) and every screen shown is kept, so a test can push keys and mouse
// actions and read what the program drew.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tui/terminal.h"

namespace tui {

class ScriptedTerminal : public Terminal {
 public:
  ScriptedTerminal(int width = 80, int height = 25) : width_(width), height_(height) {}

  void Push(const Event& ev) { events_.push_back(ev); }
  void PushKey(uint16_t key) { Push(Event::Key(key)); }
  void PushText(const std::string& text);
  // Press and release of the left button at a screen cell.
  void PushClick(int x, int y);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Show(const CellBuffer& screen, bool cursor_visible, Point cursor, bool overwrite) override;
  Event NextEvent() override;

  // The last screen shown, or an empty one.
  const CellBuffer& screen() const { return last_; }
  // Row `y` of the last screen as its bytes.
  std::string Row(int y) const;
  // Every screen shown so far, rows joined with '\n'.
  const std::vector<std::string>& history() const { return history_; }
  // Whether any screen shown so far contained `text`.
  bool EverShowed(const std::string& text) const;
  size_t pending() const { return events_.size(); }
  bool cursor_visible() const { return cursor_visible_; }
  Point cursor() const { return cursor_; }

 private:
  int width_, height_;
  std::deque<Event> events_;
  CellBuffer last_{0, 0};
  std::vector<std::string> history_;
  bool cursor_visible_ = false;
  Point cursor_;
};

}  // namespace tui
