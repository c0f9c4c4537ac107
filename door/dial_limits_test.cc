// The check line's limits in the door's flow, on an in-memory run: the
// settings and their defaults by line, a number of a kind not dialled
// failing as a bad number fails, a call past a budget not made, the
// sysop's note, the voice seconds given back.
#include "door/dial_limits.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "door/bad_numbers.h"
#include "door/dial_check.h"
#include "door/test_run.h"
#include "msgbase/jam_base.h"
#include "os/test_hooks.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

DialLimitsSetting Parse(const Env& env, bool sip, const char* country = "the United Kingdom") {
  return ParseDialLimits(
      [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      sip, country);
}

TEST(DialLimitsSettings, OnForASipLineOffForAModemLineUnlessSet) {
  const DialLimits sip = Parse({}, true).limits;
  EXPECT_TRUE(sip.screen_kinds);
  EXPECT_EQ(sip.kinds, kDefaultKinds);
  EXPECT_EQ(sip.region, "GB");  // from CALPRV.CFG's country name
  EXPECT_EQ(sip.budgets.number_calls, 2u);
  EXPECT_EQ(sip.budgets.user_calls, 3u);
  EXPECT_EQ(sip.budgets.day_calls, 100u);
  EXPECT_EQ(sip.budgets.day_voice_seconds, 1800u);

  const DialLimits modem = Parse({}, false, "Atlantis").limits;  // needs no country either
  EXPECT_FALSE(modem.screen_kinds);
  EXPECT_FALSE(modem.budgets.Any());

  const DialLimits set = Parse({{"CALPRV_DAY_CALLS", "5"}, {"CALPRV_DIAL_KINDS", "fixed"}}, false).limits;
  EXPECT_TRUE(set.screen_kinds);
  EXPECT_EQ(set.kinds, KindBit(NumberKind::kFixed));
  EXPECT_EQ(set.budgets.day_calls, 5u);
  EXPECT_EQ(set.budgets.number_calls, 0u);

  // The off switches, as the tests that dial the drama range use them.
  const DialLimits off = Parse({{"CALPRV_DIAL_KINDS", "any"}, {"CALPRV_NUMBER_CALLS", "0"},
                                {"CALPRV_USER_CALLS", "0"}, {"CALPRV_DAY_CALLS", "0"},
                                {"CALPRV_DAY_VOICE_SECONDS", "0"}},
                               true, "Atlantis")
                             .limits;
  EXPECT_FALSE(off.screen_kinds);
  EXPECT_FALSE(off.budgets.Any());

  EXPECT_EQ(Parse({{"CALPRV_REGION", "de"}}, true, "Atlantis").limits.region, "DE");
  EXPECT_EQ(Parse({{"CALPRV_REGION", ""}, {"CALPRV_DAY_CALLS", ""}}, true).limits.budgets.day_calls, 100u);
}

TEST(DialLimitsSettings, ABadValueNamesItsVariable) {
  struct Case {
    Env env;
    const char* country;
    const char* error;
  } const cases[] = {
      {{}, "Atlantis",
       "CALPRV_REGION is not set, and the country name \"Atlantis\" names no country libphonenumber knows: set "
       "CALPRV_REGION to its ISO 3166 code (such as GB)"},
      {{{"CALPRV_REGION", "UK"}}, "the United Kingdom",
       "CALPRV_REGION: \"UK\" is not a country code libphonenumber knows (an ISO 3166 code, such as GB, DE or "
       "US)"},
      {{{"CALPRV_DAY_CALLS", "100 "}}, "the United Kingdom",
       "CALPRV_DAY_CALLS must be a whole number from 0 (no limit) to 1000000, not \"100 \""},
      {{{"CALPRV_NUMBER_CALLS", "-1"}}, "the United Kingdom",
       "CALPRV_NUMBER_CALLS must be a whole number from 0 (no limit) to 1000000, not \"-1\""},
      {{{"CALPRV_USER_CALLS", "1000001"}}, "the United Kingdom",
       "CALPRV_USER_CALLS must be a whole number from 0 (no limit) to 1000000, not \"1000001\""},
      {{{"CALPRV_DAY_VOICE_SECONDS", "30m"}}, "the United Kingdom",
       "CALPRV_DAY_VOICE_SECONDS must be a whole number from 0 (no limit) to 1000000, not \"30m\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Parse(c.env, true, c.country).error, c.error);
  }
  EXPECT_NE(Parse({{"CALPRV_DIAL_KINDS", "cheap"}}, false).error.find("CALPRV_DIAL_KINDS"), std::string::npos);
}

class DialLimitsRun : public ::testing::Test {
 protected:
  void SetUp() override { home_ = bbsfixture::MakeTempDir("calprv_limits"); }
  void TearDown() override { bbsfixture::RemoveTree(home_); }
  // A run at home in the United Kingdom, a sip: line's limits, at noon.
  std::unique_ptr<TestRun> NewRun(const std::string& number, const Budgets& budgets = {}) {
    auto t = std::make_unique<TestRun>(home_);
    t->run.DialNumber = number;
    t->run.Limits.screen_kinds = true;
    t->run.Limits.region = "GB";
    t->run.Limits.budgets = budgets;
    t->run.WallSeconds = [] { return int64_t(1799017200 + 12 * 3600); };
    t->modem.OnDial("BUSY");
    return t;
  }
  std::string NumFile() const {
    std::ifstream in(home_ + "CALPRV.NUM", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string home_;
};

// A premium number fails as a number on the bad-number list fails, for
// each failure action: the same screens, the same log after the first
// line, the number added to CALPRV.NUM.
TEST_F(DialLimitsRun, ANumberNotDialledFailsAsABadNumberDoes) {
  const std::string number = "09098790000";
  for (uint16_t action : {0, 1, 2}) {
    SCOPED_TRACE(action);
    std::remove((home_ + "CALPRV.NUM").c_str());
    auto kind = NewRun(number);
    kind->run.Config.FailureAction = action;
    kind->run.Config.LeaveMessage = 0;
    EXPECT_EQ(kind->RunUntilEnd(ScreenNumberKind), 0);
    ASSERT_FALSE(kind->log.lines.empty());
    EXPECT_EQ(kind->log.lines[0], "Number 09098790000 not dialled: premium rate");
    EXPECT_EQ(NumFile(), number + "\r\n");

    auto listed = NewRun(number);  // the number is on the list now
    listed->run.Limits.screen_kinds = false;
    listed->run.Config.FailureAction = action;
    listed->run.Config.LeaveMessage = 0;
    EXPECT_EQ(listed->RunUntilEnd(CheckBadNumbers), 0);
    ASSERT_FALSE(listed->log.lines.empty());
    EXPECT_EQ(listed->log.lines[0], "Duplicate bad number 09098790000");
    EXPECT_EQ(Lines(kind->log.lines.begin() + 1, kind->log.lines.end()),
              Lines(listed->log.lines.begin() + 1, listed->log.lines.end()));
    EXPECT_EQ(kind->caller.AllSent(), listed->caller.AllSent());
    EXPECT_EQ(kind->run.Outcome, Verdict::kFailed);
  }
}

// A failure action that does nothing lets a listed number through to the
// dial; a number of a kind not dialled goes back to the BBS undialled.
TEST_F(DialLimitsRun, WithAFailureActionThatDoesNothingTheNumberIsStillNotDialled) {
  auto t = NewRun("09098790000");
  t->run.Config.FailureAction = 7;
  EXPECT_EQ(t->RunUntilEnd(ScreenNumberKind), 0);
  EXPECT_EQ(t->log.lines, Lines{"Number 09098790000 not dialled: premium rate"});
  EXPECT_EQ(t->run.Outcome, Verdict::kNone);
  EXPECT_TRUE(t->modem.commands.empty());
}

TEST_F(DialLimitsRun, ANumberOfAKindDialledAndTheSwitchOff) {
  auto t = NewRun("07400123456");
  EXPECT_EQ(t->RunUntilEnd(ScreenNumberKind), std::nullopt);
  EXPECT_TRUE(t->log.lines.empty());
  auto off = NewRun("09098790000");
  off->run.Limits.screen_kinds = false;  // CALPRV_DIAL_KINDS=any
  EXPECT_EQ(off->RunUntilEnd(ScreenNumberKind), std::nullopt);
}

// The day's budget: the calls it allows are made; the next is not, the
// caller goes back as he came, told; the first refusal of the day leaves
// the sysop a note, the next does not.
TEST_F(DialLimitsRun, ACallPastTheDaysBudgetIsNotMadeAndTheSysopIsToldOnce) {
  const std::string base = home_ + "local";
  {
    msgbase::JamMessageBase b;
    b.SetPath(base);
    ASSERT_EQ(b.CreateBase(0, 0), 0);
  }
  const Budgets budgets{.day_calls = 2};
  for (const char* number : {"01212345678", "07400123456"}) {
    auto t = NewRun(number, budgets);
    EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
    EXPECT_EQ(t->run.Outcome, Verdict::kAccepted);
  }
  const std::string spent = "Check call not made: the day's budget of 2 check calls is spent (CALPRV_DAY_CALLS)";
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first refusal" : "second refusal");
    auto t = NewRun("01212345679", budgets);
    t->run.Config.MessageBaseKind = 0;
    t->run.Config.JamBaseName.set(base);
    EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
    const Lines told{spent, "Telling the sysop that the day's budget is spent"};
    EXPECT_EQ(t->log.lines, first ? told : Lines{spent});
    EXPECT_TRUE(t->modem.commands.empty()) << "no dial";
    EXPECT_EQ(t->run.Outcome, Verdict::kNone);
    EXPECT_NE(t->caller.AllSent().find("The telephone check is not available now."), std::string::npos);
    EXPECT_EQ(t->caller.AllSent().find("Dialling :"), std::string::npos);
  }
  msgbase::JamMessageBase b;
  b.SetPath(base);
  ASSERT_EQ(b.OpenBase(), 0);
  EXPECT_EQ(b.ActiveCount(), 1u);
  b.SeekFrom(1);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  EXPECT_EQ(b.GetFrom(), "Callprover");
  EXPECT_EQ(b.GetTo(), "The Sysop");
  EXPECT_EQ(b.GetSubject(), "Callprover budget spent!");
  EXPECT_TRUE(b.IsPrivate());
  b.ReadText();
  std::string text;
  while (!b.TextEnded()) text.push_back(b.NextChar());
  EXPECT_NE(text.find("Today's budget of the check line is spent: 2 check calls (CALPRV_DAY_CALLS)."),
            std::string::npos)
      << text;
}

TEST_F(DialLimitsRun, EachBudgetSpentIsNamedInTheLog) {
  struct Case {
    Budgets budgets;
    int calls_before;
    const char* log;
  } const cases[] = {
      {{.number_calls = 2}, 2,
       "Check call not made: 01212345678 was called 2 times in the last hour (CALPRV_NUMBER_CALLS)"},
      {{.user_calls = 3}, 3, "Check call not made: Test Caller has had 3 check calls today (CALPRV_USER_CALLS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::remove((home_ + "CALPRV.USE").c_str());
    for (int i = 0; i < c.calls_before; ++i) {
      auto t = NewRun("01212345678", c.budgets);
      EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
      EXPECT_EQ(t->modem.commands.size(), 1u);
    }
    auto t = NewRun("01212345678", c.budgets);
    EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
    EXPECT_EQ(t->log.lines, Lines{c.log});
    EXPECT_TRUE(t->modem.commands.empty());
  }
}

TEST_F(DialLimitsRun, AnUnusableUseFileMakesNoCall) {
  std::ofstream(home_ + "CALPRV.USE", std::ios::binary) << "garbage, not counts";
  const std::string syslog = home_ + "syslog";
  setenv("CALPRV_TEST_SYSLOG", syslog.c_str(), 1);
  auto t = NewRun("01212345678", {.day_calls = 100});
  EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
  unsetenv("CALPRV_TEST_SYSLOG");
  const std::string told =
      "Check call not made: " + home_ + "CALPRV.USE is damaged (not a use file): remove it to count the day's calls anew";
  EXPECT_EQ(t->log.lines, Lines{told});
  // Also where a sysop without a screen, or without a writable log, sees it.
  if (platform::TestHooksBuiltIn()) {
    std::ifstream in(syslog);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "calprv[" + std::to_string(getpid()) + "]: " + told);
  }
  EXPECT_TRUE(t->modem.commands.empty());
  EXPECT_NE(t->caller.AllSent().find("The telephone check is not available now."), std::string::npos);
}

// The voice code's seconds: a whole reading is counted at the dial, and what
// the call did not read is given back at the end.
TEST_F(DialLimitsRun, TheVoiceSecondsTheCallDidNotReadAreGivenBack) {
  auto t = NewRun("07400123456", {.day_voice_seconds = 1800});
  t->run.VoiceCodeDigits = 4;
  t->run.VoiceCode = "4711";
  t->modem.OnDial("CONNECT", 1000);
  t->caller.Arrive("4711\r", 13500);  // the answer at 1 s, the code 12.5 s later
  EXPECT_EQ(t->RunUntilEnd(DialCheck), 0);
  EXPECT_EQ(t->run.Outcome, Verdict::kAccepted);
  DayUse use;
  std::string error;
  ASSERT_TRUE(ReadDayUse(UseFilePath(t->run), &use, &error)) << error;
  EXPECT_EQ(use.voice_seconds, 60u);  // while the call is on
  SettleCallBudget(t->run);           // the run's end
  ASSERT_TRUE(ReadDayUse(UseFilePath(t->run), &use, &error)) << error;
  ASSERT_TRUE(t->run.VoiceReadFromMs && t->run.VoiceReadToMs);
  const uint64_t read_ms = *t->run.VoiceReadToMs - *t->run.VoiceReadFromMs;
  EXPECT_GT(read_ms, 5000u);  // from the answer to the right code
  EXPECT_EQ(use.voice_seconds, (read_ms + 999) / 1000);
  SettleCallBudget(t->run);  // once only
  DayUse again;
  ASSERT_TRUE(ReadDayUse(UseFilePath(t->run), &again, &error)) << error;
  EXPECT_EQ(again.voice_seconds, use.voice_seconds);

  auto busy = NewRun("07400123457", {.day_voice_seconds = 1800});  // no answer: nothing read
  busy->run.VoiceCodeDigits = 4;
  busy->run.VoiceCode = "4711";
  EXPECT_EQ(busy->RunUntilEnd(DialCheck), 0);
  SettleCallBudget(busy->run);
  ASSERT_TRUE(ReadDayUse(UseFilePath(busy->run), &again, &error)) << error;
  EXPECT_EQ(again.voice_seconds, use.voice_seconds);
}

}  // namespace
}  // namespace door
