// Key codes (the decoding of terminal input into them is key_parser.h's).
//
// A key is one 16-bit code: a character byte (code page 437) for plain keys
// and the control keys Tab (9), Enter (13), Esc (27) and Backspace (8); the
// constants below for the other keys; kAlt | lower-case letter for Alt with
// a letter (a terminal sends Alt-X as ESC followed by x).
#pragma once

#include <cstdint>

namespace tui::key {

constexpr uint16_t kBackspace = 8;
constexpr uint16_t kTab = 9;
constexpr uint16_t kEnter = 13;
constexpr uint16_t kEsc = 27;
constexpr uint16_t kCtrlY = 25;

constexpr uint16_t kUp = 0x100;
constexpr uint16_t kDown = 0x101;
constexpr uint16_t kLeft = 0x102;
constexpr uint16_t kRight = 0x103;
constexpr uint16_t kHome = 0x104;
constexpr uint16_t kEnd = 0x105;
constexpr uint16_t kPgUp = 0x106;
constexpr uint16_t kPgDn = 0x107;
constexpr uint16_t kIns = 0x108;
constexpr uint16_t kDel = 0x109;
constexpr uint16_t kShiftTab = 0x10A;
constexpr uint16_t kF1 = 0x110;  // kF1 + n - 1 for Fn, up to F12
constexpr uint16_t kF10 = kF1 + 9;

constexpr uint16_t kAlt = 0x1000;
constexpr uint16_t Alt(char c) {
  return uint16_t(kAlt | ((c >= 'A' && c <= 'Z') ? c + 32 : uint8_t(c)));
}
constexpr uint16_t kAltSpace = Alt(' ');
constexpr uint16_t kAltX = Alt('x');

// The upper-case letter of an Alt key; 0 for other keys.
inline uint8_t AltLetter(uint16_t k) {
  if ((k & 0xFF00) != kAlt) return 0;
  uint8_t c = uint8_t(k);
  return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

// How long a lone ESC waits for the rest of a sequence before it counts as
// the Esc key.
constexpr int kLoneEscLatencyMs = 25;

}  // namespace tui::key
