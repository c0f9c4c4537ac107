#include "os/key_sequences.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(KeySequences, ScanCodesOfBothCursorModes) {
  struct {
    const char* seq;
    uint8_t scan;
  } cases[] = {{"[A", 72}, {"OA", 72}, {"[D", 75}, {"OP", 59}, {"[11~", 59}, {"[[A", 59}, {"[21~", 68},
               {"[24~", 134}, {"[1~", 71}, {"[H", 71}, {"OF", 79}, {"[3~", 83}, {"[Z", 15},
               {"[99~", 0}, {"x", 0}, {"", 0}};
  for (auto& c : cases) EXPECT_EQ(ScanCodeOfSequence(c.seq), c.scan) << c.seq;
}

// A decoder takes the first sequence that the input begins with: that is
// the right one only while no sequence begins another.
TEST(KeySequences, NoneIsTheBeginningOfAnother) {
  for (const KeySequence& a : KeySequences()) {
    for (const KeySequence& b : KeySequences()) {
      if (&a == &b) continue;
      EXPECT_FALSE(b.text.starts_with(a.text)) << a.text << " begins " << b.text;
    }
  }
}

}  // namespace
}  // namespace platform
