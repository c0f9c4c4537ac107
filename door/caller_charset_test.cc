/*
 * Checks both directions of the caller's line: code page 437 bytes going out as UTF-8, and UTF-8
 * coming back as key bytes. Two helpers run whole strings through the byte-at-a-time functions,
 * and the tests compare their results with fixed tables. One test chains the helpers, so a byte
 * must survive the round trip.
 */
#include "door/caller_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace door {
namespace {

std::string Glyphs(const std::string& cp437) {
  std::string out;
  for (char c : cp437) AppendUtf8Glyph(uint8_t(c), &out);
  return out;
}

// One decoder serves the whole string, so a sequence left open by one byte affects how the next is
// read. Results of -1 are dropped, so a sequence cut short at the end leaves no trace.
std::vector<int> Keys(const std::string& wire) {
  Utf8KeyDecoder d;
  std::vector<int> keys;
  for (char c : wire) {
    int k = d.Feed(uint8_t(c));
    // Zero passes, because NUL decodes to key 0.
    if (k >= 0) keys.push_back(k);
  }
  return keys;
}

TEST(CallerCharset, NamedByTheVariable) {
  for (const char* name : {"utf-8", "UTF-8", "utf8", "Utf8"}) EXPECT_EQ(CharsetNamed(name), Charset::kUtf8) << name;
  // The name is compared whole, so a leading space is enough to select code page 437.
  for (const char* name : {"", "cp437", "latin1", "utf-16", " utf-8"}) EXPECT_EQ(CharsetNamed(name), Charset::kCp437) << name;
}

TEST(CallerCharset, GlyphsGoOutAsUtf8AndTheDoorsControlsStay) {
  struct Case {
    // As std::string, a case can hold a NUL byte, which would end a C string.
    std::string cp437, utf8;
  } cases[] = {
      {"\xDA\xC4\xBF", "┌─┐"},
      {"\xB3\xC0\xD9", "│└┘"},
      {"\xF0 \xFE", "≡ ■"},
      {"M\x81nchen \x82t\x82 \x8A", "München été è"},
      {"\x01\x02\x10\x11\x1E\x1F\x7F", "☺☻►◄▲▼⌂"},
      {"\x0B\x0E\x0F", "♂♫☼"},  // never a terminal's vertical tab or shift out
      {"\x9C\xE1\xFD\xFF", "£ß²\u00A0"},
      {std::string("\x1b[2J\x1b[H\x1b[1;37;47m\r\n\a\b \b\t\x0c", 23) + std::string(1, '\0'),
       std::string("\x1b[2J\x1b[H\x1b[1;37;47m\r\n\a\b \b\t\x0c", 23) + std::string(1, '\0')},
      {"Plain ASCII 0-9 ~", "Plain ASCII 0-9 ~"},
  };
  for (const Case& c : cases) EXPECT_EQ(Glyphs(c.cp437), c.utf8);
}

TEST(CallerCharset, EveryGlyphReadsBackAsItsByte) {
  for (int b = 1; b < 256; ++b) {
    // For example, 82h goes out as C3 A9; decoding gives (3 << 6) | 29h = E9h, which maps back to
    // 82h.
    const std::string wire = Glyphs(std::string(1, char(b)));
    const bool control = b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27 ||
                         b == 127;  // DEL is Backspace: its glyph is no key
    if (control) continue;
    EXPECT_EQ(Keys(wire), std::vector<int>{b}) << "byte " << b;
  }
}

TEST(CallerCharset, KeysThatAreNoCharacterOfTheCodePageAreDropped) {
  struct Case {
    const char* name;
    // Literals are split where a hex digit follows a \x escape, which would otherwise swallow it.
    std::string wire;
    std::vector<int> keys;
  } cases[] = {
      {"ASCII", "01632\r", {'0', '1', '6', '3', '2', '\r'}},
      {"accented letters and glyphs", "é≡■", {0x82, 0xF0, 0xFE}},
      {"an arrow key's sequence is ASCII", "\x1b[A", {27, '[', 'A'}},
      {"no such glyph in the code page", "1€2😀3", {'1', '2', '3'}},
      {"stray continuation bytes", "1\x80\xBF" "2", {'1', '2'}},
      {"a lead byte broken off by ASCII: the ASCII counts", "\xC3" "1\xE2\x89" "2", {'1', '2'}},
      {"a lead byte broken off by another lead byte", "\xE2\xC3\xA9", {0x82}},
      {"bytes no sequence starts with", "\xC0\xC1\xF5\xFF" "7", {'7'}},
      {"overlong forms", "\xC0\xB1\xE0\x80\xB1\xF0\x80\x80\xB1" "8", {'8'}},
      {"surrogates and beyond U+10FFFF", "\xED\xA0\x80\xF4\x90\x80\x80" "9", {'9'}},
      {"glyphs of the door's controls are not those keys", "1•◘○◙♀♪←⌂2", {'1', '2'}},
      {"DEL itself is a key (Backspace)", "1\x7f" "2", {'1', 0x7F, '2'}},
      {"raw code page 437 bytes of a caller on the wrong setting", "\x82\xB3" "x", {'x'}},
  };
  // In the overlong case E0 80 B1 decodes to 31h, below the 800h minimum for three bytes, so no
  // '1' appears.
  for (const Case& c : cases) EXPECT_EQ(Keys(c.wire), c.keys) << c.name;
}

}  // namespace
}  // namespace door
