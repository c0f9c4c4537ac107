// The dial and its verdict on an in-memory run: each reply of the check
// modem, silence, a babbling modem, the caller gone meanwhile, the keypad's
// animation. The clock is fake: the two minutes' bound takes no time.
#include "door/dial_check.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "door/modem.h"
#include "door/test_run.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

constexpr const char* kNumber = "01632960731";

class Dial : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = bbsfixture::MakeTempDir("calprv_dial");
    t_ = std::make_unique<TestRun>(home_);
    t().run.DialNumber = kNumber;
  }
  void TearDown() override { bbsfixture::RemoveTree(home_); }
  TestRun& t() { return *t_; }
  std::vector<std::string> Log(std::initializer_list<std::string> after_dial) {
    std::vector<std::string> lines{std::string("Dialling ") + kNumber};
    lines.insert(lines.end(), after_dial);
    return lines;
  }

  std::string home_;
  std::unique_ptr<TestRun> t_;
};

TEST_F(Dial, SendsTheDialCommandWithTheNumber) {
  t().run.Config.DialCommand.set("ATX3DT");
  t().modem.OnDial("BUSY");
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().modem.commands, std::vector<std::string>{std::string("ATX3DT") + kNumber});
  EXPECT_NE(t().caller.AllSent().find(kNumber), std::string::npos);  // the number on the keypad screen
}

// Every verdict the replies give, with what it logs.
TEST_F(Dial, EveryReplyAndItsVerdict) {
  const std::string n = kNumber;
  struct Case {
    const char* reply;
    uint16_t failure_action;
    std::vector<std::string> log;
    Verdict outcome;
    bool modem_dtr;  // still raised at the end
  } const cases[] = {
      {"BUSY", 0, {"Modem response = BUSY", "User Test Caller has been accepted"}, Verdict::kAccepted, true},
      {"NO CARRIER", 0,
       {"Modem response = NO CARRIER", n + " FAILED!", "Configuration specifies no action",
        "User Test Caller has been rejected"},
       Verdict::kFailed, true},
      {"NO ANSWER", 0,
       {"Modem response = NO ANSWER", n + " FAILED!", "Configuration specifies no action",
        "User Test Caller has been rejected"},
       Verdict::kFailed, true},
      {"CONNECT 2400", 0,  // a connection is hung up and fails the caller
       {"Modem response = CONNECT 2400", n + " FAILED!", "Configuration specifies no action",
        "User Test Caller has been rejected"},
       Verdict::kFailed, false},
      {"NO CARRIER", 1,  // the warning, then the rejection
       {"Modem response = NO CARRIER", n + " FAILED!", "User Test Caller has been rejected"}, Verdict::kFailed,
       true},
      {"NO CARRIER", 2,  // the failure screen, no message asked for, cut off
       {"Modem response = NO CARRIER", n + " FAILED!", "User Test Caller has been rejected",
        "Disconnecting Test Caller..."},
       Verdict::kFailed, true},
      {"NO DIALTONE", 0, {"Modem response = NO DIALTONE", "Cannot dial out from modem 2"}, Verdict::kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + " / action " + std::to_string(c.failure_action));
    TestRun run(home_);
    run.run.DialNumber = kNumber;
    run.run.Config.FailureAction = c.failure_action;
    run.modem.OnDial(c.reply, 1500);
    EXPECT_EQ(run.RunUntilEnd(DialCheck), 0);
    std::vector<std::string> want{"Dialling " + n};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(run.log.lines, want);
    EXPECT_EQ(run.run.Outcome, c.outcome);
    EXPECT_EQ(run.modem.dtr, c.modem_dtr);
  }
}

// A line's note on its verdict (the sip: line heard a tone) is logged right
// after the reply, whatever the verdict.
TEST_F(Dial, TheLinesNoteFollowsItsReply) {
  const std::string n = kNumber;
  struct Case {
    const char* reply;
    const char* note;
    std::vector<std::string> log;
  } const cases[] = {
      {"BUSY", "Busy tone heard in early media",
       {"Modem response = BUSY", "Busy tone heard in early media", "User Test Caller has been accepted"}},
      {"NO CARRIER", "Special information tone heard in early media",
       {"Modem response = NO CARRIER", "Special information tone heard in early media", n + " FAILED!",
        "Configuration specifies no action", "User Test Caller has been rejected"}},
      {"NO DIALTONE", "Congestion tone heard in early media",
       {"Modem response = NO DIALTONE", "Congestion tone heard in early media", "Cannot dial out from modem 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TestRun run(home_);
    run.run.DialNumber = kNumber;
    run.modem.OnDial(c.reply, 1500);
    run.run.Config.FailureAction = 0;
    run.modem.notes = {c.note};
    EXPECT_EQ(run.RunUntilEnd(DialCheck), 0);
    std::vector<std::string> want{"Dialling " + n};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(run.log.lines, want);
  }
}

TEST_F(Dial, RepliesThatSayNothingAreReadPast) {
  t().modem.Arrive("\r\nRING\r\n\r\nATDT0\r\n", 0);  // before the dial: purged
  t().modem.OnDial("RING\r\nok\r\nBUSY", 1000);
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Log({"Modem response = RING", "Modem response = OK", "Modem response = BUSY",
                                "User Test Caller has been accepted"}));
}

TEST_F(Dial, SilentModemEndsAfterTwoMinutesWithoutAVerdict) {
  t().modem.OnDial("");
  const uint64_t start = t().clock.NowMs();
  uint64_t ended = 0;
  t().run.OnEnd = [&](int code) {
    ended = t().clock.NowMs();
    throw RunEnded{code};
  };
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Log({"No response from Callprover modem"}));
  EXPECT_GE(ended - start, 120000u);
  EXPECT_LT(ended - start, 121000u);
  EXPECT_FALSE(t().modem.dtr);  // hung up
  EXPECT_EQ(t().run.Outcome, Verdict::kNone);
}

TEST_F(Dial, BabblingModemIsBoundedAndItsRepliesCounted) {
  // RING every second for five minutes: the two minutes' bound still holds.
  for (int s = 1; s <= 300; ++s) t().modem.Arrive("RING\r\n", uint64_t(s) * 1000);
  const uint64_t start = t().clock.NowMs();
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_LT(t().clock.NowMs() - start, 121000u);
  const std::vector<std::string>& log = t().log.lines;
  EXPECT_EQ(std::count(log.begin(), log.end(), "Modem response = RING"), kLoggedModemReplies);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "99 more modem responses not logged");
  EXPECT_EQ(log.back(), "No response from Callprover modem");
}

TEST_F(Dial, CallerGoneWhileTheModemDials) {
  t().modem.OnDial("BUSY", 30000);
  t().caller.HangUp(10000);
  EXPECT_EQ(t().RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t().log.lines, Log({"Lost carrier!"}));
  EXPECT_EQ(t().run.Outcome, Verdict::kNone);
}

TEST_F(Dial, VerdictWaitsForTheKeypadAnimationOnFastAnsiLines) {
  struct Case {
    bool ansi;
    uint16_t baud;
    uint64_t verdict_after;  // from the dial to the acceptance
  } const cases[] = {
      {true, 33600, 11 * 300 + 2000},  // 100 + 200 ms a digit, then the thank-you's 2 s
      {true, 0, 11 * 300 + 2000},      // a local call is fast
      {true, 2400, 500 + 2000},        // slow line: no animation, the reply at 500 ms
      {false, 33600, 500 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ansi) + " " + std::to_string(c.baud));
    TestRun run(home_);
    run.run.DialNumber = kNumber;
    run.run.AnsiMode = c.ansi;
    run.run.ExitInfo.SetBaudRate(c.baud);
    run.modem.OnDial("BUSY", 500);
    const uint64_t start = run.clock.NowMs();
    EXPECT_EQ(run.RunUntilEnd(DialCheck), 0);
    EXPECT_EQ(run.clock.NowMs() - start, c.verdict_after);
  }
}

}  // namespace
}  // namespace door
