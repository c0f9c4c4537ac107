// The character set on the caller's line. The door thinks in code page 437
// bytes; a caller on a UTF-8 terminal (CALPRV_CHARSET=utf-8) gets every
// glyph as its UTF-8 character and types UTF-8, which is read back to the
// code page 437 byte of the glyph. Only the caller's line is translated:
// the check modem and the local screen keep their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

enum class Charset { kCp437, kUtf8 };

// The value of CALPRV_CHARSET: "utf-8" or "utf8" in any case is UTF-8;
// anything else, and no value, is code page 437.
Charset CharsetNamed(std::string_view name);

// Appends `byte` as it goes down a UTF-8 caller's line. The controls the
// door acts with (NUL, bell, backspace, tab, line feed, form feed, carriage
// return, escape) stay themselves; every other byte is a glyph, as an
// ANSI-BBS terminal in code page 437 shows it: 01h the smiley, 7Fh the
// house, B3h the box line, F0h the identity sign, FEh the square.
void AppendUtf8Glyph(uint8_t byte, std::string* out);

// The caller's keys from UTF-8, one byte from the line at a time. ASCII is
// the key itself; a whole sequence gives the code page 437 byte of its
// character. Sequences that are malformed (a stray continuation byte, a
// lead byte not followed through, overlong, surrogates), whose character
// code page 437 lacks, or that are the glyph of one of the door's controls
// above (a CR, backspace or ESC only as itself) give no key; a byte that
// breaks off a sequence is taken afresh.
class Utf8KeyDecoder {
 public:
  // The key completed by `byte`, or -1 (none yet, or none at all).
  int Feed(uint8_t byte);

 private:
  char32_t code_ = 0;
  char32_t min_ = 0;  // the least code point the sequence's length may carry
  int need_ = 0;      // continuation bytes still to come
};

}  // namespace door
