// Code page 437, the PC's character set, as the rig's screens need it.
//
// The door sends CP437 bytes raw to the caller; the local console draws the
// same bytes as Unicode glyphs through ncursesw. Both screens are compared
// in CP437 terms, so the rig translates in both directions here. The table
// is the rig's own on purpose: the tests judge the programs' glyphs against
// it, so it must not share their code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rig {

// The glyph of a CP437 byte. Bytes 0x00-0x1F and 0x7F give their PC glyphs
// (0x01 smiley ... 0x7F house; 0x00 is a blank), 0x20-0x7E are ASCII.
char32_t Cp437ToUnicode(uint8_t byte);

// The CP437 byte a glyph came from, if there is one. Common look-alikes map
// too (U+00DF and U+03B2 both give 0xE1); a blank cell (code point 0) is
// 0x20.
std::optional<uint8_t> UnicodeToCp437(char32_t cp);

// Every byte of `bytes` as its glyph, in UTF-8 (control bytes included).
std::string Cp437ToUtf8(std::string_view bytes);

// Appends the UTF-8 form of `cp`.
void AppendUtf8(std::string* out, char32_t cp);

// Decodes UTF-8; invalid sequences give U+FFFD per bad byte.
std::u32string Utf8ToUnicode(std::string_view utf8);

}  // namespace rig
