// The outcomes on an in-memory run: the failure actions, the security
// levels, the closing screens' pauses and the exit codes.
#include "door/outcomes.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "door/test_run.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

// Binary mode keeps "\r\n" as it is on disk, which the exact comparisons need. A file that can't
// be opened reads as an empty string, so a missing list shows up as a failed comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Outcome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = bbsfixture::MakeTempDir("calprv_outcome");
    t_ = std::make_unique<TestRun>(home_);
    // Set on the first run only. Runs that a test makes for itself don't get this number from
    // here.
    t().run.DialNumber = "0161";
  }
  void TearDown() override {
    // Cleared after each test, even one that failed halfway, because the environment belongs to
    // the process and would change the exit codes that later tests see.
    unsetenv("CALPRV_VERDICT_EXIT");
    bbsfixture::RemoveTree(home_);
  }
  TestRun& t() { return *t_; }
  // The time from now to the run's end.
  uint64_t TimeToEnd(const std::function<void(door::Run&)>& step) {
    const uint64_t start = t().clock.NowMs();
    uint64_t ended = start;
    // Reads the clock at the moment the run ends, then throws so that control comes back to
    // RunUntilEnd. The function keeps references to this call's locals, so a run must not end a
    // second time after TimeToEnd has returned; a test makes a new run instead.
    t().run.OnEnd = [&](int code) {
      ended = t().clock.NowMs();
      throw RunEnded{code};
    };
    // nullopt means that the step returned without ending the run; the time returned is then 0.
    EXPECT_NE(t().RunUntilEnd(step), std::nullopt);
    return ended - start;
  }

  std::string home_;
  std::unique_ptr<TestRun> t_;
};

TEST_F(Outcome, RejectionListsTheNumberOnce) {
  t().run.Config.FailureAction = 0;
  // The same run is rejected twice, and the second pass must find 0161 already listed and add no
  // second line.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(t().RunUntilEnd(ApplyFailureAction), 0);
  EXPECT_EQ(ReadText(home_ + "CALPRV.NUM"), "0161\r\n");
}

TEST_F(Outcome, UnknownFailureActionReturns) {
  // A value that no action answers to must leave the run going: no end, no log line and no
  // verdict.
  t().run.Config.FailureAction = 3;
  EXPECT_EQ(t().RunUntilEnd(ApplyFailureAction), std::nullopt);
  EXPECT_TRUE(t().log.lines.empty());
  EXPECT_EQ(t().run.Outcome, Verdict::kNone);
}

TEST_F(Outcome, ClosingScreensHoldTheirPauses) {
  EXPECT_EQ(TimeToEnd(ShowThankYou), 2000u);
  // Each screen gets a new run, since the one before has already ended and its Ending flag and
  // OnEnd would carry over.
  t_ = std::make_unique<TestRun>(home_);
  t().run.Config.FailureAction = 1;
  EXPECT_EQ(TimeToEnd(ShowWarning), 2000u);
  t_ = std::make_unique<TestRun>(home_);
  EXPECT_EQ(TimeToEnd(ShowNotCarriedOut), 1000u);  // Disconnect's second after DTR drops
  EXPECT_FALSE(t().caller.dtr);
}

TEST_F(Outcome, SecurityLevelsByLevelChanges) {
  // The record starts at 99, so 99 afterwards means untouched. An accepted caller's level changes
  // with setting 2 but not with 0 or 1; a rejected caller's changes with 1 and 3 but not with 0 or
  // 2.
  struct Case {
    uint16_t level_changes;
    bool accept;
    uint16_t level;  // the in-memory record's afterwards (99 before)
  } const cases[] = {
      {0, true, 99}, {2, true, 10}, {1, true, 99}, {0, false, 99}, {1, false, 5}, {2, false, 99}, {3, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level_changes) + (c.accept ? " accept" : " reject"));
    TestRun run(home_);
    run.run.ExitInfoRead = true;  // read at start-up: written back (here into no file)
    run.run.ExitInfo.SetSecurityLevel(99);
    run.run.Config.LevelChanges = c.level_changes;
    run.run.Config.FailureAction = 0;
    EXPECT_EQ(run.RunUntilEnd(c.accept ? AcceptCaller : RejectCaller), 0);
    EXPECT_EQ(run.run.ExitInfo.SecurityLevel(), c.level);
    // With no file to write to, the failed write-back is the sign that one was tried. It must be
    // logged for the three cases that change the level and be absent from the other four.
    EXPECT_EQ(run.log.Has("Could not write the new security level into EXITINFO.BBS"), c.level != 99);
  }
}

TEST_F(Outcome, IllegalLevelTextIsLoggedAndChangesNothing) {
  t().run.ExitInfoRead = true;
  t().run.ExitInfo.SetSecurityLevel(99);
  t().run.Config.LevelChanges = 2;
  // The second character is a capital letter O, not a zero, so the text is no number. The caller
  // is still accepted with exit code 0, and only the level change is dropped.
  t().run.Config.PassLevel.set("1O");
  EXPECT_EQ(t().RunUntilEnd(AcceptCaller), 0);
  EXPECT_EQ(t().log.lines, (std::vector<std::string>{"User Test Caller has been accepted",
                                                     "Illegal security level value!"}));
  EXPECT_EQ(t().run.ExitInfo.SecurityLevel(), 99);
}

TEST_F(Outcome, ExitCodesTellTheVerdictWhenAsked) {
  // Without the variable every ending here gives 0. With it, rejection gives 1 and a check not
  // carried out gives 2, while acceptance and the thank-you screen stay at 0.
  struct Case {
    void (*step)(door::Run&);
    int plain, verdict;
  } const cases[] = {
      {AcceptCaller, 0, 0}, {RejectCaller, 0, 1}, {ShowNotCarriedOut, 0, 2}, {ShowThankYou, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool ask : {false, true}) {
      // Both branches are needed: the previous case's second pass leaves the variable set.
      if (ask) setenv("CALPRV_VERDICT_EXIT", "1", 1);
      else unsetenv("CALPRV_VERDICT_EXIT");
      TestRun run(home_);
      run.run.Config.FailureAction = 0;
      EXPECT_EQ(run.RunUntilEnd(c.step), ask ? c.verdict : c.plain);
    }
  }
}

// The failure screen asks for a note only when the sysop wants one.
TEST_F(Outcome, FailureScreenAsksForTheNoteWhenConfigured) {
  t().run.Config.FailureAction = 2;
  t().run.Config.LeaveMessage = 1;
  t().caller.Arrive("n", 100);
  EXPECT_EQ(t().RunUntilEnd(ShowFailure), 0);
  EXPECT_EQ(t().log.lines, (std::vector<std::string>{"User declined to leave message",
                                                     "User Test Caller has been rejected",
                                                     "Disconnecting Test Caller..."}));
  // The log alone would not prove that this question was asked, since refusing to save a typed
  // note logs the same "declined" line.
  EXPECT_NE(t().caller.AllSent().find("Do you want to leave a message for the sysop?  "), std::string::npos);
}

}  // namespace
}  // namespace door
