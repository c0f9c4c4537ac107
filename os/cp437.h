// Code page 437: the glyph of every byte of the PC's text screen, and the
// PC BIOS scan codes of Alt keys (the keys a terminal reports as escape
// sequences are key_sequences.h's).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The Unicode character of the glyph that the PC shows for `byte` (byte 0
// shows as a blank, bytes below 32 as their symbols: smileys, arrows...).
char32_t Cp437Glyph(uint8_t byte);

// Appends the glyph of `byte` (Cp437Glyph) to `out` in UTF-8.
void AppendGlyphUtf8(uint8_t byte, std::string* out);

// The byte whose glyph is `ch`, or -1 when code page 437 has none.
int Cp437FromUnicode(char32_t ch);

// BIOS scan code of Alt with this key ('a'..'z', 'A'..'Z', '0'..'9'), or 0.
uint8_t AltScanCode(int key);

}  // namespace platform
