/*
 * Checks ParseInput on literal byte strings, comparing the bytes used with the event produced.
 * With `final` false, a result of 0 means the input may still grow, so those cases check only the
 * count. The last test instead consumes a buffer call by call, as a reader of terminal input
 * would.
 */
#include <gtest/gtest.h>

#include "tui/key_parser.h"

namespace tui {
namespace {

TEST(KeyParserTest, Table) {
  struct Case {
    const char* in;
    uint16_t key;
    size_t used;
  } cases[] = {
      {"a", 'a', 1},
      {"\t", key::kTab, 1},
      {"\r", key::kEnter, 1},
      {"\x7f", key::kBackspace, 1},
      {"\x1b[A", key::kUp, 3},
      {"\x1bOD", key::kLeft, 3},
      {"\x1b[H", key::kHome, 3},
      {"\x1b[4~", key::kEnd, 4},
      {"\x1b[3~", key::kDel, 4},
      {"\x1b[2~", key::kIns, 4},
      {"\x1b[Z", key::kShiftTab, 3},
      {"\x1b[21~", key::kF10, 5},
      {"\x1bx", key::kAltX, 2},
      {"\x1bX", key::kAltX, 2},
      {"\x1b ", key::kAltSpace, 2},
      {"\x1b\x1b[A", key::kEsc, 1},
      {"\xc3\xbc", 0x81, 2},  // u with diaeresis
      {"ab", 'a', 1},
  };
  // `final` stays false, so each row must decode without waiting for more input. Bytes after the
  // first key are left over: ESC ESC [ A uses 1 and leaves the arrow sequence intact.
  for (const Case& c : cases) {
    Event ev;
    EXPECT_EQ(ParseInput(c.in, false, &ev), c.used) << c.in;
    EXPECT_EQ(ev.kind, EventKind::kKey) << c.in;
    EXPECT_EQ(ev.key, c.key) << c.in;
  }
}

TEST(KeyParserTest, LoneEscWaitsForTheLatency) {
  Event ev;
  EXPECT_EQ(ParseInput("\x1b", false, &ev), 0u);
  EXPECT_EQ(ParseInput("\x1b[", false, &ev), 0u);
  EXPECT_EQ(ParseInput("\x1b[2", false, &ev), 0u);
  // The same byte that gave 0 above becomes the Esc key once `final` is set.
  EXPECT_EQ(ParseInput("\x1b", true, &ev), 1u);
  EXPECT_TRUE(ev.IsKey(key::kEsc));
}

TEST(KeyParserTest, Mouse) {
  Event ev;
  EXPECT_EQ(ParseInput("\x1b[<0;10;5M", false, &ev), 10u);
  EXPECT_EQ(ev.kind, EventKind::kMouseDown);
  EXPECT_EQ(ev.mouse.x, 9);
  EXPECT_EQ(ev.mouse.y, 4);
  EXPECT_EQ(ParseInput("\x1b[<32;11;5M", false, &ev), 11u);
  EXPECT_EQ(ev.kind, EventKind::kMouseMove);
  EXPECT_EQ(ParseInput("\x1b[<0;11;5m", false, &ev), 10u);
  EXPECT_EQ(ev.kind, EventKind::kMouseUp);
  // Bit 64 in the button value suppresses the event, yet all 10 bytes are consumed.
  EXPECT_EQ(ParseInput("\x1b[<64;1;1M", false, &ev), 10u);  // wheel: nothing
  EXPECT_EQ(ev.kind, EventKind::kNothing);
  EXPECT_EQ(ParseInput("\x1b[<0;1", false, &ev), 0u);
  // Button byte 32 - 32 = 0 is a left press; '!' is 33, so 33 - 33 gives cell 0.
  EXPECT_EQ(ParseInput("\x1b[M !!", false, &ev), 6u);  // classic report
  EXPECT_EQ(ev.kind, EventKind::kMouseDown);
  EXPECT_EQ(ev.mouse.x, 0);
}

TEST(KeyParserTest, GarbageNeverStalls) {
  // Whatever the bytes, each call makes progress once final.
  const std::string junk = "\x1b[9999999;;;;x\x1b[<1;2;3;4M\xff\xfe\x1bO\x1b[";
  std::string in = junk;
  // Six calls empty this input; the bound only ends a runaway loop.
  int guard = 0;
  while (!in.empty() && guard++ < 100) {
    Event ev;
    size_t used = ParseInput(in, true, &ev);
    ASSERT_GT(used, 0u);
    in.erase(0, used);
  }
  EXPECT_TRUE(in.empty());
}

}  // namespace
}  // namespace tui
