/*
 * Plays queued events to the program and records what it shows. Show stores the screen first and
 * then builds its text through Row, which reads last_, so that order matters. Colours and the
 * cursor are not part of the recorded text.
 */
#include "tui/scripted_terminal.h"

namespace tui {

void ScriptedTerminal::PushText(const std::string& text) {
  // The cast keeps bytes above 127 from turning negative and becoming huge key codes where char is
  // signed.
  for (char c : text) PushKey(uint8_t(c));
}

void ScriptedTerminal::PushClick(int x, int y) {
  Push(Event::Mouse(EventKind::kMouseDown, x, y));
  Push(Event::Mouse(EventKind::kMouseUp, x, y));
}

void ScriptedTerminal::Show(const CellBuffer& screen, bool cursor_visible, Point cursor, bool) {
  last_ = screen;
  cursor_visible_ = cursor_visible;
  cursor_ = cursor;
  std::string all;
  for (int y = 0; y < screen.height(); ++y) {
    all += Row(y);
    all += '\n';
  }
  // A redraw with the same text as the one before adds no entry.
  if (history_.empty() || history_.back() != all) history_.push_back(std::move(all));
}

Event ScriptedTerminal::NextEvent() {
  if (events_.empty()) {
    Event e;
    e.kind = EventKind::kTerminate;
    return e;
  }
  Event e = events_.front();
  events_.pop_front();
  return e;
}

std::string ScriptedTerminal::Row(int y) const {
  std::string s;
  for (int x = 0; x < last_.width(); ++x) {
    const Cell* c = last_.At(x, y);
    if (c) s += char(c->ch);
  }
  return s;
}

bool ScriptedTerminal::EverShowed(const std::string& text) const {
  for (const std::string& s : history_)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace tui
