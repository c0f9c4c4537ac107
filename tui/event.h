// Events as the views receive them: keys, mouse actions, commands, and the
// end of the terminal.
#pragma once

#include <cstdint>

#include "tui/geometry.h"

namespace tui {

enum class EventKind : uint8_t {
  kNothing,    // cleared: a view has used it
  kKey,        // `key` holds a code of keys.h
  kMouseDown,  // left button pressed at `mouse` (screen cells from 0)
  kMouseUp,    // left button released
  kMouseMove,  // moved with the left button held
  kCommand,    // `command`
  kTerminate,  // the terminal has gone (end of input, hang-up, SIGTERM)
};

struct Event {
  EventKind kind = EventKind::kNothing;
  uint16_t key = 0;
  uint16_t command = 0;
  Point mouse;

  void Clear() { kind = EventKind::kNothing; }
  bool IsKey(uint16_t k) const { return kind == EventKind::kKey && key == k; }

  static Event Key(uint16_t k) {
    Event e;
    e.kind = EventKind::kKey;
    e.key = k;
    return e;
  }
  static Event Command(uint16_t c) {
    Event e;
    e.kind = EventKind::kCommand;
    e.command = c;
    return e;
  }
  static Event Mouse(EventKind kind, int x, int y) {
    Event e;
    e.kind = kind;
    e.mouse = {x, y};
    return e;
  }
};

}  // namespace tui
