// The keys that a terminal reports as an escape sequence: the sequences of
// xterm, VT220, rxvt and the Linux console, in either cursor-key mode. One
// table for the door's local console and the configuration program's key
// decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

enum class SequenceKey : uint8_t {
  kUp, kDown, kLeft, kRight, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown, kShiftTab,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
};

struct KeySequence {
  std::string_view text;  // the bytes after the ESC, e.g. "[A", "OP", "[15~"
  SequenceKey key;
};

// Every sequence, once; none is the beginning of another.
std::span<const KeySequence> KeySequences();

// The key whose whole sequence is `seq` (the bytes after its ESC), if any.
std::optional<SequenceKey> KeyOfSequence(std::string_view seq);

// The PC BIOS scan code of the key.
uint8_t ScanCode(SequenceKey key);

// The BIOS scan code of the sequence `seq`, 0 when it names no key.
uint8_t ScanCodeOfSequence(std::string_view seq);

}  // namespace platform
