// The key wait against callers who never stop sending: keys, or bytes that
// make no key. The limits and the carrier are still checked, the bytes are
// read in bounded slices, and only keys count as activity.
#include <gtest/gtest.h>

#include <string>

#include "door/caller_port.h"
#include "door/terminal.h"
#include "door/test_run.h"

namespace door {
namespace {

[[noreturn]] void KeysForEver(Run& run) {
  for (;;) GetKey(run);
}

// A pile of keys that waits all at once: the first is returned before any
// check, as always; the rest do not hold the limit or the lost line off.
TEST(KeyWait, KeysPiledUpAreCheckedAgainstTheLimitsAndTheCarrier) {
  struct Case {
    const char* name;
    bool time_up;
    bool hung_up;
    const char* log_line;
  };
  for (const Case& c : {Case{"time used up", true, false, "User ran out of session time"},
                        Case{"line gone", false, true, "Lost carrier!"}}) {
    SCOPED_TRACE(c.name);
    TestRun t;
    if (c.time_up) t.run.ExitInfo.SetMinutesLeft(0);
    t.caller.Arrive(std::string(100000, 'x'));
    if (c.hung_up) t.caller.HangUp();
    if (c.time_up) {
      EXPECT_EQ(t.RunUntilEnd([](door::Run& run) { EXPECT_EQ(GetKey(run), 'x'); }), std::nullopt);
    }
    EXPECT_NE(t.RunUntilEnd(KeysForEver), std::nullopt);
    EXPECT_TRUE(t.log.Has(c.log_line));
    EXPECT_TRUE(t.caller.ByteWaiting());  // it ended long before the pile did
  }
}

// Keys every 10 ms with a minute left and an inactivity limit of 15 s: the
// keys are activity, the time limit ends the call at its minute.
TEST(KeyWait, AStreamOfKeysEndsAtTheTimeLimit) {
  TestRun t;
  t.run.ExitInfo.SetMinutesLeft(1);
  t.run.ConfigRa.SetInactivityLimit(15);
  for (int ms = 0; ms < 120000; ms += 10) t.caller.Arrive("x", uint64_t(ms));
  const uint64_t start = t.clock.NowMs();
  EXPECT_NE(t.RunUntilEnd(KeysForEver), std::nullopt);
  EXPECT_TRUE(t.log.Has("User ran out of session time"));
  EXPECT_FALSE(t.log.Has("User inactivity time-out"));
  const uint64_t took = t.clock.NowMs() - start;
  EXPECT_GE(took, 1080u * MemoryLine::kTickMs - 100);
  EXPECT_LE(took, 1080u * MemoryLine::kTickMs + 2000);  // the limit screen's own pause included
}

// A UTF-8 caller whose bytes make no key: a pile of them is read a slice
// at a time, and a stream of them is no activity.
TEST(KeyWait, BytesThatMakeNoKeyAreReadInSlicesAndAreNoActivity) {
  {
    TestRun t;
    t.run.CallerCharset = Charset::kUtf8;
    t.caller.Arrive(std::string(10000, '\x80'));
    EXPECT_EQ(t.RunUntilEnd([](door::Run& run) { EXPECT_FALSE(CallerKeyWaiting(run)); }), std::nullopt);
    EXPECT_TRUE(t.caller.ByteWaiting());
  }
  TestRun t;
  t.run.CallerCharset = Charset::kUtf8;
  t.run.ConfigRa.SetInactivityLimit(15);
  for (int ms = 0; ms < 60000; ms += 10) t.caller.Arrive("\xbf\xff\xc0", uint64_t(ms));
  const uint64_t start = t.clock.NowMs();
  EXPECT_NE(t.RunUntilEnd(KeysForEver), std::nullopt);
  EXPECT_TRUE(t.log.Has("User inactivity time-out"));
  const uint64_t took = t.clock.NowMs() - start;
  EXPECT_GE(took, 15u * 18 * MemoryLine::kTickMs - 100);
  EXPECT_LE(took, 15u * 18 * MemoryLine::kTickMs + 2000);
}

// A tick's share at a time: a pile of keys typed ahead is taken 64 keys a
// tick, the rest waiting in the line meanwhile.
TEST(KeyWait, APileOfKeysIsTakenAShareATick) {
  TestRun t;
  t.caller.Arrive(std::string(64 * 100, 'x') + "y");
  const uint64_t start = t.clock.NowMs();
  EXPECT_EQ(t.RunUntilEnd([](door::Run& run) {
              while (GetKey(run) != 'y') {
              }
            }),
            std::nullopt);
  const uint64_t took = t.clock.NowMs() - start;
  EXPECT_GE(took, 97u * MemoryLine::kTickMs);
  EXPECT_LE(took, 102u * MemoryLine::kTickMs);
}

}  // namespace
}  // namespace door
