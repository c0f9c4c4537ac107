/*
 * Checks the length setting, the drawing of codes, the entry keys and the rules for tries. Times
 * are passed in as plain numbers, so no test has to wait. Inputs are fixed except where
 * MakeVoiceCode draws from the system's random source.
 */
#include "door/voice_entry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace door {
namespace {

TEST(VoiceCodeSetting, LengthsFromFourToEightOnly) {
  EXPECT_EQ(ParseVoiceCodeSetting(std::nullopt).digits, 0);
  EXPECT_EQ(ParseVoiceCodeSetting(std::nullopt).error, "");
  EXPECT_EQ(ParseVoiceCodeSetting("").digits, 0);
  for (int n = 4; n <= 8; ++n) {
    const VoiceCodeSetting s = ParseVoiceCodeSetting(std::to_string(n));
    EXPECT_EQ(s.digits, n);
    EXPECT_EQ(s.error, "");
  }
  // Values such as "04", " 6" and "+5" are here because a lenient number parser would take them.
  for (const char* bad : {"3", "9", "0", "12", "04", " 6", "6 ", "six", "-5", "+5"}) {
    SCOPED_TRACE(bad);
    const VoiceCodeSetting s = ParseVoiceCodeSetting(std::string(bad));
    EXPECT_EQ(s.digits, 0);
    EXPECT_EQ(s.error, "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"" + std::string(bad) + "\"");
  }
  // The value as set, but never a control byte of it on a screen.
  EXPECT_EQ(ParseVoiceCodeSetting(std::string("\x1b[2J")).error, "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"^[[2J\"");
}

TEST(VoiceCodeDigits, BytesAbove249ArePassedOverSoEveryDigitIsAsLikely) {
  // 250 and 255 are skipped; 0, 19, 249, 123 and 9 give 0, 9, 9, 3 and 9.
  const std::vector<uint8_t> bytes = {250, 0, 255, 19, 249, 123, 9};
  EXPECT_EQ(CodeDigits(bytes, 4), "0993");
  EXPECT_EQ(CodeDigits(bytes, 8), "09939");  // the bytes ran out
  EXPECT_EQ(CodeDigits(bytes, 0), "");
}

TEST(VoiceCodeDigits, FreshCodesOfTheLengthAsked) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::optional<std::string> code = MakeVoiceCode(8);
    // ASSERT stops the test here, since the lines below dereference the code.
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 8u);
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
    seen.insert(*code);
  }
  // Random codes may repeat, so up to four repeats in the 50 draws are allowed.
  EXPECT_GT(seen.size(), 45u);
  EXPECT_EQ(MakeVoiceCode(4)->size(), 4u);
}

TEST(VoiceCodeEntryKeys, DigitsUpToTheLengthBackspaceAndEnter) {
  std::string field;
  struct Step {
    uint8_t key;
    EntryKey result;
    const char* field;
  };
  // One field runs through all the rows, so their order matters: '5' is ignored because four
  // digits already fill it, and the first 8 because it is still empty.
  const Step steps[] = {
      {'a', EntryKey::kIgnored, ""},  {8, EntryKey::kIgnored, ""},   {'1', EntryKey::kTaken, "1"},
      {' ', EntryKey::kIgnored, "1"}, {'2', EntryKey::kTaken, "12"}, {'-', EntryKey::kIgnored, "12"},
      {'3', EntryKey::kTaken, "123"}, {'4', EntryKey::kTaken, "1234"}, {'5', EntryKey::kIgnored, "1234"},
      {127, EntryKey::kErased, "123"}, {8, EntryKey::kErased, "12"},  {27, EntryKey::kIgnored, "12"},
      {13, EntryKey::kEnter, "12"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int(s.key));
    EXPECT_EQ(TakeEntryKey(&field, s.key, 4), s.result);
    EXPECT_EQ(field, s.field);
  }
}

TEST(VoiceCodeEntryTries, RightWithinThreeTriesAndTheTime) {
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> tries;  // typed, ms after the answer
    std::vector<VoiceCodeEntry::Result> results;
  };
  using R = VoiceCodeEntry::Result;
  // The code is 4711. A wrong length costs a try like a wrong digit, the right code no longer
  // helps after three wrong ones, and three empty entries cost nothing. 89999 and 90000 sit on
  // either side of the deadline.
  const Case cases[] = {
      {{{"4711", 5000}}, {R::kRight}},
      {{{"1111", 5000}, {"4711", 9000}}, {R::kAgain, R::kRight}},
      {{{"1111", 1}, {"471", 2}, {"4711", 3}}, {R::kAgain, R::kAgain, R::kRight}},
      {{{"1111", 1}, {"47111", 2}, {"0000", 3}, {"4711", 4}}, {R::kAgain, R::kAgain, R::kThreeWrong, R::kThreeWrong}},
      {{{"", 1}, {"", 2}, {"", 3}, {"4711", 4}}, {R::kAgain, R::kAgain, R::kAgain, R::kRight}},
      {{{"4711", 89999}}, {R::kRight}},
      {{{"4711", 90000}}, {R::kTimeUp}},
      {{{"1111", 100}, {"4711", 95000}}, {R::kAgain, R::kTimeUp}},
  };
  for (const Case& c : cases) {
    // A start other than zero shows that the deadline counts from it: 1000 + 90000 = 91000. Each
    // case gets a new entry, so wrong tries don't carry over.
    VoiceCodeEntry entry("4711", 1000);
    EXPECT_EQ(entry.DeadlineMs(), 91000u);
    for (size_t i = 0; i < c.tries.size(); ++i) {
      SCOPED_TRACE(c.tries[i].first + " at " + std::to_string(c.tries[i].second));
      EXPECT_EQ(entry.Try(c.tries[i].first, 1000 + c.tries[i].second), c.results[i]);
    }
  }
}

}  // namespace
}  // namespace door
