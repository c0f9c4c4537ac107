// Code page 437: the glyph of every byte of the PC's text screen, and the
// PC BIOS key codes of the keys a terminal reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The Unicode character of the glyph that the PC shows for `byte` (byte 0
// shows as a blank, bytes below 32 as their symbols: smileys, arrows...).
char32_t Cp437Glyph(uint8_t byte);

// The byte whose glyph is `ch`, or -1 when code page 437 has none.
int Cp437FromUnicode(char32_t ch);

// BIOS scan code of Alt with this key ('a'..'z', 'A'..'Z', '0'..'9'), or 0.
uint8_t AltScanCode(int key);

}  // namespace platform

namespace platform {

// The BIOS scan code of a terminal's key sequence, given the bytes after
// its ESC ("[A", "OP", "[15~", ...): the sequences xterm and the Linux
// console send in either cursor-key mode. 0 when `seq` is none of them.
uint8_t ScanCodeOfSequence(std::string_view seq);

}  // namespace platform
