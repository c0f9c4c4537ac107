// Small pure pieces of the verification: key positions, the level text, the
// country question, DialNumber's digits, the raised box.
#include <gtest/gtest.h>

#include "door/dial_check.h"
#include "door/number_entry.h"
#include "door/outcomes.h"
#include "door/screen_box.h"
#include "door/terminal.h"

namespace door {
namespace {

// Keys stand 8 columns and 3 rows apart from '1' at 13, 9. '8' is in the second column and third
// row, so 13 + 8 = 21 and 9 + 2 * 3 = 15; '0' stands alone below it at row 18.
TEST(Keypad, KeyPositions) {
  struct Case {
    char digit;
    int column, row;
  } const cases[] = {{'1', 13, 9},  {'2', 21, 9},  {'3', 29, 9},  {'4', 13, 12}, {'5', 21, 12},
                     {'6', 29, 12}, {'7', 13, 15}, {'8', 21, 15}, {'9', 29, 15}, {'0', 21, 18}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeyColumn(c.digit), c.column) << c.digit;
    EXPECT_EQ(KeyRow(c.digit), c.row) << c.digit;
  }
}

// The speed must be above 2400, so 2401 animates and 2400 does not. A speed of 0 counts as fast,
// but without ANSI no speed is enough.
TEST(Keypad, AnimationOnlyForFastAnsiTerminals) {
  EXPECT_TRUE(AnimateKeypad(true, 0));
  EXPECT_TRUE(AnimateKeypad(true, 2401));
  EXPECT_TRUE(AnimateKeypad(true, 33600));
  EXPECT_FALSE(AnimateKeypad(true, 2400));
  EXPECT_FALSE(AnimateKeypad(true, 1200));
  EXPECT_FALSE(AnimateKeypad(false, 0));
  EXPECT_FALSE(AnimateKeypad(false, 9600));
}

TEST(Keypad, EveryRowFitsItsColumns) {
  // Rows 8..22 of the keypad: widths without colour codes.
  std::string screen = KeypadScreen("01632960731");
  std::vector<int> widths;
  size_t start = 0;
  // Each row ends in '\r'. The text between two of them is measured, and start moves past the
  // '\r', so after the loop it stands behind the last complete row.
  for (size_t p; (p = screen.find('\r', start)) != std::string::npos; start = p + 1) {
    widths.push_back(VisibleWidth(std::string_view(screen).substr(start, p - start)));
  }
  // Fatal on a mismatch, because the lines below index up to widths[14]. Rows 8 to 22 make 15.
  ASSERT_EQ(widths.size(), 15u);
  EXPECT_EQ(widths[0], 40);                  // row 8: margin and frame top
  EXPECT_EQ(widths[1], 42);                  // row 9: frame and shadow
  EXPECT_EQ(widths[4], 42 + 8 + 10);         // row 12: "Dialling :"
  EXPECT_EQ(widths[6], 42 + 8 + 11);         // row 14: the number
  EXPECT_EQ(widths[8], 42 + 8 + 16);         // row 16: "Please wait....."
  EXPECT_EQ(widths[13], 42);                 // row 21: frame bottom and shadow
  EXPECT_EQ(widths[14], 42);                 // row 22: the shadow below
  // Nothing may follow the last row's '\r', or the cursor would not be left where the row ends.
  EXPECT_EQ(start, screen.size());
}

// Only a text that is a number to its end overrides the default: "1500" is taken, "15x" is dropped
// whole and not read as 15. The variable is cleared first so that a value from the surroundings
// cannot upset the default.
TEST(DecisiveReplyWait, DefaultAndOverride) {
  unsetenv("CALPRV_TEST_DIAL_WAIT_MS");
  EXPECT_EQ(DecisiveReplyWaitMs(), 120000u);
  setenv("CALPRV_TEST_DIAL_WAIT_MS", "1500", 1);
  EXPECT_EQ(DecisiveReplyWaitMs(), 1500u);
  setenv("CALPRV_TEST_DIAL_WAIT_MS", "15x", 1);
  EXPECT_EQ(DecisiveReplyWaitMs(), 120000u);
  unsetenv("CALPRV_TEST_DIAL_WAIT_MS");
}

// Leading blanks and one plus sign are allowed, trailing blanks are not. The value must fit 0 to
// 65535, and any minus sign is refused, even in "-0".
TEST(SecurityLevel, LevelTexts) {
  struct Case {
    const char* text;
    int level;  // -1: illegal
  } const cases[] = {
      {"20", 20},     {"0", 0},        {"65535", 65535}, {"  100", 100}, {"+5", 5},    {"  +007", 7},
      {"", -1},       {"   ", -1},     {"+", -1},        {"65536", -1},  {"-1", -1},   {"-0", -1},
      {"12a", -1},    {"abc", -1},     {"10 ", -1},      {"1 0", -1},    {"++1", -1},  {"99999", -1},
  };
  for (const Case& c : cases) {
    std::optional<uint16_t> got = ParseSecurityLevel(c.text);
    if (c.level < 0) {
      EXPECT_FALSE(got.has_value()) << '"' << c.text << '"';
    } else {
      ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(*got, c.level) << '"' << c.text << '"';
    }
  }
}

TEST(NumberEntry, DigitsKeepTheirOrder) {
  EXPECT_EQ(DigitsOf("+44 (0)1632-960731"), "4401632960731");
  EXPECT_EQ(DigitsOf("abc-./"), "");
  EXPECT_EQ(DigitsOf("010-"), "010");
}

// The fixed words take 31 columns and the name adds its own length. "UK" gives 33 and an indent of
// 43 / 2 = 21, rounded down; a name of 40 gives 71 and an indent of 2.
TEST(NumberEntry, CountryQuestionCentredIn76Columns) {
  EXPECT_EQ(CountryQuestion("UK"), "Are you calling from within UK?  ");
  EXPECT_EQ(CountryQuestionIndent("UK"), (76 - 33) / 2);
  const std::string longest(40, 'X');
  EXPECT_EQ(CountryQuestionIndent(longest), (76 - 71) / 2);
  EXPECT_EQ(CountryQuestionIndent(""), (76 - 31) / 2);
}

// The width counts the inside only. The left and top edges take the light colour, the right and
// bottom the shade. BoxSide pads "x" with two blanks to width 3 and sets the light colour again
// first, since the text may have changed it.
TEST(ScreenBox, RaisedBoxRows) {
  const BoxColours c{7, 15, 8};
  const std::string light = Colour(15, 7), shade = Colour(8, 7);
  EXPECT_EQ(BoxTop(2, c), light + "\xDA\xC4\xC4" + shade + "\xBF");
  EXPECT_EQ(BoxBottom(2, c), light + "\xC0" + shade + "\xC4\xC4\xD9");
  EXPECT_EQ(BoxSide(3, c, "x"), light + "\xB3x" + light + "  " + shade + "\xB3");
  EXPECT_EQ(VisibleWidth(Colour(1, 2) + "ab" + Colour(3, 4)), 2);
}

}  // namespace
}  // namespace door
