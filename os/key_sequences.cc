/*
 * Turns the bytes after an ESC into a key by a linear search of one constant table, and the key
 * into its scan code by a switch; nothing is changed at run time, so calls need no order.
 */
#include "os/key_sequences.h"

namespace platform {
namespace {

using K = SequenceKey;

constexpr KeySequence kSequences[] = {
    {"[A", K::kUp},      {"[B", K::kDown},    {"[C", K::kRight},   {"[D", K::kLeft},    {"OA", K::kUp},
    {"OB", K::kDown},    {"OC", K::kRight},   {"OD", K::kLeft},    {"[H", K::kHome},    {"[F", K::kEnd},
    {"OH", K::kHome},    {"OF", K::kEnd},     {"[1~", K::kHome},   {"[4~", K::kEnd},    {"[7~", K::kHome},
    {"[8~", K::kEnd},    {"[2~", K::kInsert}, {"[3~", K::kDelete}, {"[5~", K::kPageUp}, {"[6~", K::kPageDown},
    {"[Z", K::kShiftTab}, {"OP", K::kF1},     {"OQ", K::kF2},      {"OR", K::kF3},      {"OS", K::kF4},
    {"[11~", K::kF1},    {"[12~", K::kF2},    {"[13~", K::kF3},    {"[14~", K::kF4},    {"[15~", K::kF5},
    {"[17~", K::kF6},    {"[18~", K::kF7},    {"[19~", K::kF8},    {"[20~", K::kF9},    {"[21~", K::kF10},
    {"[23~", K::kF11},   {"[24~", K::kF12},   {"[[A", K::kF1},     {"[[B", K::kF2},     {"[[C", K::kF3},
    {"[[D", K::kF4},     {"[[E", K::kF5},
};

}  // namespace

std::span<const KeySequence> KeySequences() { return kSequences; }

// Only a whole match counts: "[1" or "[A" with a byte after it finds nothing.
std::optional<SequenceKey> KeyOfSequence(std::string_view seq) {
  for (const KeySequence& s : kSequences)
    if (s.text == seq) return s.key;
  return std::nullopt;
}

uint8_t ScanCode(SequenceKey key) {
  switch (key) {
    case K::kUp: return 72;
    case K::kDown: return 80;
    case K::kLeft: return 75;
    case K::kRight: return 77;
    case K::kHome: return 71;
    case K::kEnd: return 79;
    case K::kInsert: return 82;
    case K::kDelete: return 83;
    case K::kPageUp: return 73;
    case K::kPageDown: return 81;
    case K::kShiftTab: return 15;
    case K::kF11: return 133;
    case K::kF12: return 134;
    // Relies on F1 to F10 being consecutive in the enum: F10 is 9 past F1, so 59 + 9 = 68. F11
    // would give 69 here, hence its own case; a new key without one also lands here.
    default: return uint8_t(59 + (int(key) - int(K::kF1)));  // F1 to F10
  }
}

uint8_t ScanCodeOfSequence(std::string_view seq) {
  std::optional<SequenceKey> key = KeyOfSequence(seq);
  // No key in the table has code 0, so 0 is free to mean no match.
  return key ? ScanCode(*key) : 0;
}

}  // namespace platform
