#include "os/console.h"

#include <gtest/gtest.h>

#include "os/cp437.h"

namespace platform {
namespace {

TEST(Cp437, GlyphsOfEveryRange) {
  struct {
    uint8_t byte;
    char32_t glyph;
  } cases[] = {{0, U' '},       {1, U'\u263A'},  {0x10, U'\u25BA'}, {0x1F, U'\u25BC'}, {'A', U'A'},
               {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
               {0xDB, U'\u2588'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}, {0x1B, U'\u2190'}};
  for (auto& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << int(c.byte);
  // Every byte maps back to itself (the blank of byte 0 reads as a space).
  for (int b = 1; b < 256; ++b) EXPECT_EQ(Cp437FromUnicode(Cp437Glyph(uint8_t(b))), b) << b;
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), -1);
}

TEST(Cp437, AltScanCodes) {
  EXPECT_EQ(AltScanCode('x'), 45);
  EXPECT_EQ(AltScanCode('X'), 45);
  EXPECT_EQ(AltScanCode('q'), 16);
  EXPECT_EQ(AltScanCode('m'), 50);
  EXPECT_EQ(AltScanCode('1'), 120);
  EXPECT_EQ(AltScanCode('0'), 129);
  EXPECT_EQ(AltScanCode('-'), 0);
}

// Headless the screen is not drawn, but its shadow follows every write.
TEST(ConsoleShadow, TeletypeRules) {
  Console::Init(true);
  ASSERT_TRUE(Console::IsHeadless());
  Console::SetColour(7, 0);
  Console::Clear();
  EXPECT_EQ(Console::CursorX(), 1);
  EXPECT_EQ(Console::CursorY(), 1);
  Console::SetColour(14 | 16, 1);
  Console::Write("\xFE ab\x07");
  EXPECT_EQ(Console::CharAt(1, 1), 0xFE);
  EXPECT_EQ(Console::AttrAt(1, 1), 0x80 | 0x10 | 14);
  EXPECT_EQ(Console::CursorX(), 5);  // the bell does not move the cursor
  Console::Write("\b\bX");
  EXPECT_EQ(Console::CharAt(3, 1), 'X');
  Console::Write("\r");
  EXPECT_EQ(Console::CursorX(), 1);
  Console::Write("\b");
  EXPECT_EQ(Console::CursorX(), 1);

  // Column 80 wraps; a line feed on row 25 scrolls the screen up.
  Console::SetColour(7, 0);
  Console::GotoXY(80, 24);
  Console::Write("Z");
  EXPECT_EQ(Console::CursorX(), 1);
  EXPECT_EQ(Console::CursorY(), 25);
  Console::Write("last");
  Console::NewLine();
  EXPECT_EQ(Console::CursorY(), 25);
  EXPECT_EQ(Console::CharAt(80, 23), 'Z');
  EXPECT_EQ(Console::CharAt(1, 24), 'l');
  EXPECT_EQ(Console::CharAt(1, 25), ' ');
  Console::GotoXY(200, -3);
  EXPECT_EQ(Console::CursorX(), 80);
  EXPECT_EQ(Console::CursorY(), 1);
  EXPECT_EQ(Console::CharAt(0, 1), 0);
  EXPECT_FALSE(Console::KeyPressed());
  EXPECT_EQ(Console::InputFd(), -1);
}

}  // namespace
}  // namespace platform
