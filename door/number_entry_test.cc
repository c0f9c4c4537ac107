// The country question, the number's entry and its screening, on an
// in-memory run: what EnterNumber leaves for the dial, and the early ends.
#include "door/number_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "door/test_run.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

// The caller's answers: the country, then the entry line and its
// confirmation, each typed once the question before it is on the screen.
void Answer(TestRun& t, const std::string& country, const std::string& entry) {
  t.caller.Arrive(country, 100);
  t.caller.Arrive(entry, 200);
}

TEST(EnterNumber, TheNumberToDialByCountry) {
  struct Case {
    const char* country;
    const char* typed;  // the entry line, its CR and the confirmation
    const char* prefix;
    const char* dial;
    bool abroad;
  } const cases[] = {
      {"y", "01632-960731\ry", "010-", "01632960731", false},
      {"Y", "(01632) 960 731 ext.\ry", "010-", "01632960731", false},  // digits only
      {"n", "44-1632-960731\ry", "010-", "010441632960731", true},     // the prefix's digits first
      {"N", "1 555 0100\ry", "+00", "0015550100", true},
      {"n", "441632960731\ry", "", "441632960731", true},              // no prefix configured
      {"y", "0101632960731\ry", "", "0101632960731", false},           // no prefix: nothing is abroad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestRun t;
    t.run.Config.InternationalPrefix.set(c.prefix);
    Answer(t, c.country, c.typed);
    EXPECT_EQ(t.RunUntilEnd(EnterNumber), std::nullopt);
    EXPECT_EQ(t.run.DialNumber, c.dial);
    EXPECT_EQ(t.run.CallerAbroad, c.abroad);
    EXPECT_TRUE(t.log.lines.empty());
  }
}

TEST(EnterNumber, AskedAgainAfterNoAndAfterAnEmptyLine) {
  TestRun t;
  // An empty line asks at once again; "n" at the confirmation too.
  Answer(t, "y", "\r0161\rn0191 2\ry");
  EXPECT_EQ(t.RunUntilEnd(EnterNumber), std::nullopt);
  EXPECT_EQ(t.run.DialNumber, "01912");
  const std::string sent = t.caller.AllSent();
  size_t prompts = 0;
  for (size_t p = sent.find("Your telephone number :"); p != std::string::npos;
       p = sent.find("Your telephone number :", p + 1))
    ++prompts;
  EXPECT_EQ(prompts, 3u);
}

TEST(EnterNumber, EntryTakesAtMost25Characters) {
  TestRun t;
  Answer(t, "y", std::string(30, '1') + "\ry");
  EXPECT_EQ(t.RunUntilEnd(EnterNumber), std::nullopt);
  EXPECT_EQ(t.run.DialNumber, std::string(25, '1'));
}

// Every early end of the entry: its log lines and its exit.
TEST(EnterNumber, EarlyEnds) {
  struct Case {
    const char* country;
    const char* typed;
    uint16_t verify_international;
    std::vector<std::string> log;
    Verdict outcome;
  } const cases[] = {
      {"y", "no digits\ry", 0,
       {"Test Caller did not enter a number", "Disconnecting Test Caller..."}, Verdict::kNone},
      {"y", "010 1632 960731\ry", 0,  // the international prefix from within the country
       {"International number - 0101632960731", "Disconnecting Test Caller..."}, Verdict::kNone},
      {"n", "44 1632 960731\ry", 1,  // abroad, not checked: accepted
       {"International number 010441632960731 not checked", "User Test Caller has been accepted"},
       Verdict::kAccepted},
      {"n", "-\ry", 1,  // abroad without a number is still no number
       {"Test Caller did not enter a number", "Disconnecting Test Caller..."}, Verdict::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestRun t;
    t.run.Config.VerifyInternational = c.verify_international;
    Answer(t, c.country, c.typed);
    EXPECT_EQ(t.RunUntilEnd(EnterNumber), 0);
    EXPECT_EQ(t.log.lines, c.log);
    EXPECT_EQ(t.run.Outcome, c.outcome);
  }
}

TEST(EnterNumber, NotCheckedIsShownForTwoSecondsBeforeTheAcceptance) {
  TestRun t;
  t.run.Config.VerifyInternational = 1;
  Answer(t, "n", "4416\ry");
  uint64_t accepted_at = 0;
  t.run.OnEnd = [&](int code) {
    accepted_at = t.clock.NowMs();
    throw RunEnded{code};
  };
  const uint64_t typed_at = t.clock.NowMs() + 200;
  EXPECT_EQ(t.RunUntilEnd(EnterNumber), 0);
  EXPECT_EQ(accepted_at - typed_at, 2000u);
  const std::string sent = t.caller.AllSent();
  EXPECT_NE(sent.find("International numbers are not being checked."), std::string::npos);
  EXPECT_NE(sent.find("has been notified."), std::string::npos);
}

// A listed number fails the caller as the sysop configured; the list is
// CALPRV.NUM in the home directory.
TEST(EnterNumber, ListedNumberFailsTheCaller) {
  const std::string home = bbsfixture::MakeTempDir("calprv_entry");
  std::ofstream(home + "CALPRV.NUM", std::ios::binary) << "0181\r\n01632*\r\n";
  for (const char* typed : {"01632 960731\ry", "0181\ry"}) {
    SCOPED_TRACE(typed);
    TestRun t(home);
    t.run.Config.FailureAction = 0;
    Answer(t, "y", typed);
    EXPECT_EQ(t.RunUntilEnd(EnterNumber), 0);
    EXPECT_EQ(t.log.lines.at(0), "Duplicate bad number " + t.run.DialNumber);
    EXPECT_EQ(t.log.lines.at(1), "Configuration specifies no action");
    EXPECT_EQ(t.run.Outcome, Verdict::kFailed);
  }
  TestRun t(home);
  Answer(t, "y", "0161\ry");  // not listed: on to the dial
  EXPECT_EQ(t.RunUntilEnd(EnterNumber), std::nullopt);
  bbsfixture::RemoveTree(home);
}

}  // namespace
}  // namespace door
