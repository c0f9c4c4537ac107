// Floods against the real door on a socket: the caller reads the
// introduction, then nothing more, and sends one kind of input without
// pause. Whatever he sends, the door's limits end the call at their time
// (telnet commands and bytes that make no key are no activity; keys are,
// so the time limit ends a flood of them), its memory stays flat, and an
// option storm draws one answer. The door's tick runs at 5 ms here, so its
// "second" is 90 ms and its minute 5.4 s; FLOOD_STORM_SECONDS sets the
// length of the storm that the memory is measured over (default 3). The
// benchmark (bench/flood) runs the same floods at the PC's own tick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/flood/flood_run.h"
#include "tools/rig/peer.h"

namespace {

constexpr int kTickMs = 5;

// The door's memory through a flood: it grows by less than `growth_kb` (a
// megabyte unless said) and stays under 16 MB in all. (A sanitized build
// holds freed memory back and adds its own; there only the plain build's
// figures count.)
void ExpectFlatMemory(const flood::Figures& f, long growth_kb = 1024) {
  ASSERT_GT(f.peak_before_kb, 0);
#ifndef CALPRV_SANITIZED
  EXPECT_LT(f.peak_kb - f.peak_before_kb, growth_kb) << "kB";
  EXPECT_LT(f.peak_kb, 16 * 1024) << "kB";
#endif
}

double StormSeconds() {
  const char* v = std::getenv("FLOOD_STORM_SECONDS");
  const double s = v ? std::atof(v) : 0;
  return s > 0 ? s : 3;
}

// The telnet commands among what the door sent: each IAC and the two bytes
// after it (the door sends no subnegotiation).
std::string Commands(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i + 2 < wire.size(); ++i) {
    if (wire[i] != '\xff') continue;
    if (wire[i + 1] == '\xff') {
      ++i;
      continue;
    }
    out += wire.substr(i, 3);
    i += 2;
  }
  return out;
}

// A storm against a door with time to spare: the door still runs at its
// end, below 16 MB, having answered once.
TEST(Flood, AnOptionStormDrawsOneAnswerAndNoMemory) {
  flood::Options o;
  o.kind = flood::Kind::kOptionStorm;
  o.tick_ms = kTickMs;
  o.inactivity = 3000;
  o.minutes = 60;
  o.storm_seconds = StormSeconds();
  const flood::Figures f = flood::Run(o);
  ASSERT_TRUE(f.introduced) << f.log;
  std::printf("%s\n", flood::Describe(o.kind, f, 0, false).c_str());
  EXPECT_FALSE(f.ended) << f.log;
  EXPECT_GT(f.bytes_sent, 100000u);
  ExpectFlatMemory(f);
  EXPECT_EQ(Commands(f.received), "\xff\xfb\x01\xff\xfb\x03\xff\xfc\x63");  // WILL ECHO, WILL SGA, WONT 99
}

// Requests that each need an answer, from a client that reads none: once
// the answers he leaves unread pass a few kilobytes (beyond what the
// socket holds), the call ends as a lost carrier, long before any limit.
TEST(Flood, AnswersLeftUnreadEndTheCallAsALostCarrier) {
  flood::Options o;
  o.kind = flood::Kind::kEchoFlips;
  o.tick_ms = kTickMs;
  o.inactivity = 3000;
  o.minutes = 60;
  o.deadline_seconds = rig::Scaled(rig::Duration(60000)).count() / 1000.0;
  const flood::Figures f = flood::Run(o);
  ASSERT_TRUE(f.introduced) << f.log;
  std::printf("%s\n", flood::Describe(o.kind, f, 0, false).c_str());
  EXPECT_TRUE(f.ended) << f.log;
  EXPECT_NE(f.log.find("Lost carrier!"), std::string::npos) << f.log;
  // The door's own end (the lost carrier's log line, the exit routine) falls
  // inside this measure and now and then draws about 0.9 MB of the
  // allocator's at once: two megabytes still tell answers kept without bound
  // (megabytes a second at this rate) from that.
  ExpectFlatMemory(f, 2048);
}

struct Case {
  flood::Kind kind;
  const char* log_line;
  bool time_limit;  // the time limit ends it, else the inactivity limit
};

class FloodEnds : public ::testing::TestWithParam<Case> {};

// The inactivity limit is 15 of the door's seconds (1.35 s here), the time
// left one minute (5.4 s): the flood goes on until the door hangs up.
TEST_P(FloodEnds, AtItsLimit) {
  const Case& c = GetParam();
  flood::Options o;
  o.kind = c.kind;
  o.tick_ms = kTickMs;
  o.inactivity = 15;
  o.minutes = 1;
  o.deadline_seconds = rig::Scaled(rig::Duration(60000)).count() / 1000.0;
  const flood::Figures f = flood::Run(o);
  ASSERT_TRUE(f.introduced) << f.log;
  const double limit = c.time_limit ? flood::DoorSeconds(f, 60) : flood::DoorSeconds(f, 15);
  std::printf("%s\n", flood::Describe(c.kind, f, limit, c.time_limit).c_str());
  EXPECT_TRUE(f.ended) << f.log;
  EXPECT_NE(f.log.find(c.log_line), std::string::npos) << f.log;
  EXPECT_GT(f.bytes_sent, 0u);
  ExpectFlatMemory(f);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodEnds,
    ::testing::Values(Case{flood::Kind::kOptionStorm, "User inactivity time-out", false},
                      Case{flood::Kind::kSubnegotiations, "User inactivity time-out", false},
                      Case{flood::Kind::kBadUtf8, "User inactivity time-out", false},
                      Case{flood::Kind::kKeys, "User ran out of session time", true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      switch (info.param.kind) {
        case flood::Kind::kOptionStorm: return std::string("OptionStorm");
        case flood::Kind::kSubnegotiations: return std::string("Subnegotiations");
        case flood::Kind::kBadUtf8: return std::string("BadUtf8");
        case flood::Kind::kKeys: return std::string("Keys");
        case flood::Kind::kEchoFlips: return std::string("EchoFlips");
      }
      return std::string("Other");
    });

}  // namespace
