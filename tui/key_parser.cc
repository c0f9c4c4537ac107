#include "tui/key_parser.h"

#include "os/cp437.h"
#include "os/key_sequences.h"

namespace tui {
namespace {

// The key code of a key that the terminal reports as an escape sequence.
uint16_t KeyCode(platform::SequenceKey k) {
  using K = platform::SequenceKey;
  switch (k) {
    case K::kUp: return key::kUp;
    case K::kDown: return key::kDown;
    case K::kLeft: return key::kLeft;
    case K::kRight: return key::kRight;
    case K::kHome: return key::kHome;
    case K::kEnd: return key::kEnd;
    case K::kInsert: return key::kIns;
    case K::kDelete: return key::kDel;
    case K::kPageUp: return key::kPgUp;
    case K::kPageDown: return key::kPgDn;
    case K::kShiftTab: return key::kShiftTab;
    default: return uint16_t(key::kF1 + (int(k) - int(K::kF1)));  // F1 to F12
  }
}

bool IsFinalCsiByte(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

// ESC [ < b ; x ; y M|m starting at in[0] == ESC. Returns bytes used, 0 if
// incomplete, or -1 if malformed.
int ParseSgrMouse(std::string_view in, Event* ev) {
  int values[3] = {0, 0, 0};
  int n = 0;
  for (size_t i = 3; i < in.size(); ++i) {
    char c = in[i];
    if (c >= '0' && c <= '9') {
      if (values[n] < 100000) values[n] = values[n] * 10 + (c - '0');
    } else if (c == ';') {
      if (++n > 2) return -1;
    } else if (c == 'M' || c == 'm') {
      if (n != 2) return -1;
      int b = values[0];
      ev->mouse = {values[1] - 1, values[2] - 1};
      ev->kind = EventKind::kNothing;
      if ((b & 64) == 0 && (b & 3) == 0) {
        if (c == 'm')
          ev->kind = EventKind::kMouseUp;
        else
          ev->kind = (b & 32) ? EventKind::kMouseMove : EventKind::kMouseDown;
      }
      return int(i + 1);
    } else {
      return -1;
    }
  }
  return 0;
}

// A CSI sequence that no table entry knows: skip it whole.
size_t SkipUnknownCsi(std::string_view in, bool final) {
  for (size_t i = 2; i < in.size(); ++i)
    if (IsFinalCsiByte(uint8_t(in[i])) && !(i == 2 && in[i] == '[')) return i + 1;
  return final ? in.size() : 0;
}

size_t ParseUtf8(std::string_view in, bool final, Event* ev) {
  uint8_t c = uint8_t(in[0]);
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  ev->kind = EventKind::kNothing;
  if (len == 1) return 1;  // a stray continuation byte
  if (in.size() < len) return final ? 1 : 0;
  char32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    uint8_t cc = uint8_t(in[i]);
    if ((cc & 0xC0) != 0x80) return i;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Only printable glyphs are keys; the symbols of the control bytes are not.
  int byte = platform::Cp437FromUnicode(cp);
  if (byte >= 32) *ev = Event::Key(uint8_t(byte));
  return len;
}

}  // namespace

size_t ParseInput(std::string_view in, bool final, Event* ev) {
  if (in.empty()) return 0;
  uint8_t c = uint8_t(in[0]);
  if (c != 0x1B) {
    if (c >= 0x80) return ParseUtf8(in, final, ev);
    if (c == 127) c = key::kBackspace;
    if (c == '\n') c = key::kEnter;
    *ev = Event::Key(c);
    return 1;
  }
  if (in.size() == 1) {
    if (!final) return 0;
    *ev = Event::Key(key::kEsc);
    return 1;
  }
  std::string_view rest = in.substr(1);
  // SGR mouse.
  if (rest.size() >= 2 && rest[0] == '[' && rest[1] == '<') {
    int used = ParseSgrMouse(in, ev);
    if (used > 0) return size_t(used);
    if (used == 0 && !final) return 0;
    ev->kind = EventKind::kNothing;
    return SkipUnknownCsi(in, true);
  }
  // Classic mouse: ESC [ M b x y.
  if (rest.size() >= 2 && rest[0] == '[' && rest[1] == 'M') {
    if (in.size() < 6) {
      if (!final) return 0;
      ev->kind = EventKind::kNothing;
      return in.size();
    }
    int b = uint8_t(in[3]) - 32;
    *ev = Event::Mouse(EventKind::kNothing, uint8_t(in[4]) - 33, uint8_t(in[5]) - 33);
    if ((b & 64) == 0) {
      if ((b & 3) == 3)
        ev->kind = EventKind::kMouseUp;
      else if ((b & 3) == 0)
        ev->kind = (b & 32) ? EventKind::kMouseMove : EventKind::kMouseDown;
    }
    return 6;
  }
  bool maybe_longer = false;
  for (const platform::KeySequence& s : platform::KeySequences()) {
    if (rest.starts_with(s.text)) {
      *ev = Event::Key(KeyCode(s.key));
      return s.text.size() + 1;
    }
    if (s.text.starts_with(rest)) maybe_longer = true;
  }
  if (rest[0] == '[') {
    // Parameters of a modified key (ESC [ 1 ; 5 A) and the like are skipped.
    size_t used = SkipUnknownCsi(in, final);
    if (used == 0) return 0;
    ev->kind = EventKind::kNothing;
    return used;
  }
  if (maybe_longer && !final) return 0;
  if (rest[0] == 'O' && rest.size() == 1) {
    *ev = Event::Key(key::Alt('o'));
    return 2;
  }
  uint8_t next = uint8_t(rest[0]);
  if (next == 0x1B) {  // ESC ESC: the first is a lone Esc
    *ev = Event::Key(key::kEsc);
    return 1;
  }
  if (next >= 0x20 && next < 0x7F) {
    *ev = Event::Key(key::Alt(char(next)));
    return 2;
  }
  // ESC followed by a control key: the Esc, then the other key on its own.
  *ev = Event::Key(key::kEsc);
  return 1;
}

}  // namespace tui
