// Code page 437: every byte has a glyph on the PC's text screen.
#pragma once

#include <cstdint>

namespace tui {

// The Unicode code point of the glyph of `byte` (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t byte);

// The byte whose glyph is `cp`; false when code page 437 has none.
bool UnicodeToCp437(char32_t cp, uint8_t* byte);

}  // namespace tui
