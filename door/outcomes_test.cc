// The outcomes on an in-memory run: the failure actions, the security
// levels, the closing screens' pauses and the exit codes.
#include "door/outcomes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "door/introduction.h"
#include "door/terminal.h"
#include "door/test_run.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

// Binary mode keeps the CR LF pairs as they are on disk. A file that does not exist reads as an
// empty string, so a comparison with expected text fails instead of crashing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets a fresh home directory and a TestRun on it. A test may put a new TestRun into t_
// midway, so call t() anew each time and keep no reference across the swap.
class Outcome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = bbsfixture::MakeTempDir("calprv_outcome");
    t_ = std::make_unique<TestRun>(home_);
    t().run.DialNumber = "0161";
  }
  void TearDown() override {
    // The environment belongs to the whole process: ExitCodesTellTheVerdictWhenAsked leaves its
    // loop with the variable still set, and later tests would otherwise see other exit codes.
    unsetenv("CALPRV_VERDICT_EXIT");
    bbsfixture::RemoveTree(home_);
  }
  TestRun& t() { return *t_; }
  // The time from now to the run's end.
  uint64_t TimeToEnd(const std::function<void(door::Run&)>& step) {
    const uint64_t start = t().clock.NowMs();
    uint64_t ended = start;
    // The time is taken inside the hook, before the throw unwinds the step. The hook refers to
    // this call's locals, so it is valid only until TimeToEnd returns; measuring another step
    // takes a new call, here on a new TestRun.
    t().run.OnEnd = [&](int code) {
      ended = t().clock.NowMs();
      throw RunEnded{code};
    };
    // nullopt means that the step returned without ending the run; the result would then be 0, as
    // `ended` still equals `start`.
    EXPECT_NE(t().RunUntilEnd(step), std::nullopt);
    return ended - start;
  }

  std::string home_;
  std::unique_ptr<TestRun> t_;
};

TEST_F(Outcome, RejectionListsTheNumberOnce) {
  t().run.Config.FailureAction = 0;
  // Both passes use the same home, so the second one finds the number that the first one wrote and
  // must not add another line.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(t().RunUntilEnd(ApplyFailureAction), 0);
  EXPECT_EQ(ReadText(home_ + "CALPRV.NUM"), "0161\r\n");
}

TEST_F(Outcome, UnknownFailureActionReturns) {
  // 3 is a value without an action: the step must come back to its caller, with no end, no log
  // line and no verdict.
  t().run.Config.FailureAction = 3;
  EXPECT_EQ(t().RunUntilEnd(ApplyFailureAction), std::nullopt);
  EXPECT_TRUE(t().log.lines.empty());
  EXPECT_EQ(t().run.Outcome, Verdict::kNone);
}

TEST_F(Outcome, ClosingScreensHoldTheirPauses) {
  EXPECT_EQ(TimeToEnd(ShowThankYou), 2000u);
  // A run that has ended is not used again: each screen gets its own. The home stays the same, but
  // the DialNumber from SetUp is not set on the new run.
  t_ = std::make_unique<TestRun>(home_);
  t().run.Config.FailureAction = 1;
  EXPECT_EQ(TimeToEnd(ShowWarning), 2000u);
  t_ = std::make_unique<TestRun>(home_);
  EXPECT_EQ(TimeToEnd(ShowNotCarriedOut), 1000u);  // Disconnect's second after DTR drops
  EXPECT_FALSE(t().caller.dtr);
}

TEST_F(Outcome, SecurityLevelsByLevelChanges) {
  // The rows show that 1 changes the level on rejection only, 2 on acceptance only, 0 on neither,
  // and that 3 changes it on rejection too. An accepted caller goes from 99 to 10 under 2, a
  // rejected one from 99 to 5 under 1.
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
    // 99 differs from both configured levels, 10 and 5, so a level that was set cannot be mistaken
    // for one left alone.
    run.run.ExitInfo.SetSecurityLevel(99);
    run.run.Config.LevelChanges = c.level_changes;
    run.run.Config.FailureAction = 0;
    EXPECT_EQ(run.RunUntilEnd(c.accept ? AcceptCaller : RejectCaller), 0);
    EXPECT_EQ(run.run.ExitInfo.SecurityLevel(), c.level);
    // The write-back is tried only when the level changes, and fails here for want of a file. The
    // log line thus tells whether it was tried: expected for 10 and 5, not for 99.
    EXPECT_EQ(run.log.Has("Could not write the new security level into EXITINFO.BBS"), c.level != 99);
  }
}

TEST_F(Outcome, IllegalLevelTextIsLoggedAndChangesNothing) {
  t().run.ExitInfoRead = true;
  t().run.ExitInfo.SetSecurityLevel(99);
  t().run.Config.LevelChanges = 2;
  // The second character is the letter O, not a zero, so the text is no number.
  t().run.Config.PassLevel.set("1O");
  EXPECT_EQ(t().RunUntilEnd(AcceptCaller), 0);
  // The whole log is compared: a line about a failed write would show that the illegal value had
  // got as far as the write-back. The acceptance itself stands, with exit code 0.
  EXPECT_EQ(t().log.lines, (std::vector<std::string>{"User Test Caller has been accepted",
                                                     "Illegal security level value!"}));
  EXPECT_EQ(t().run.ExitInfo.SecurityLevel(), 99);
}

TEST_F(Outcome, ExitCodesTellTheVerdictWhenAsked) {
  // `plain` is the exit code without CALPRV_VERDICT_EXIT, 0 for every step here; `verdict` is the
  // one with it, where 1 stands for a rejection and 2 for a check not carried out.
  struct Case {
    void (*step)(door::Run&);
    int plain, verdict;
  } const cases[] = {
      {AcceptCaller, 0, 0}, {RejectCaller, 0, 1}, {ShowNotCarriedOut, 0, 2}, {ShowThankYou, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool ask : {false, true}) {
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
  // The key is queued before the step runs and answers the question about the note; the first log
  // line below shows that it was taken as a no.
  t().caller.Arrive("n", 100);
  EXPECT_EQ(t().RunUntilEnd(ShowFailure), 0);
  EXPECT_EQ(t().log.lines, (std::vector<std::string>{"User declined to leave message",
                                                     "User Test Caller has been rejected",
                                                     "Disconnecting Test Caller..."}));
  EXPECT_NE(t().caller.AllSent().find("Do you want to leave a message for the sysop?  "), std::string::npos);
}

// The ends that cut the caller off, on stdio: without a host that does it
// (CALPRV_HOST_CUTS_OFF), the door cannot, and tells him he returns to the
// BBS; with one, "Disconnecting..." as on any line, and the exit code asks
// the host. A caller who declines under CALPRV_DECLINE=stay is kept.
TEST(CutOff, OnStdioTheScreensAndExitCodesFollowTheHost) {
  // Without a host that cuts off, the exit codes are 1 for a failure and 2 for the other ends.
  // With one they become 3 for a failure, 4 for a declined check and 5 for the rest, so that the
  // host can tell both the verdict and the request from one number. The kept caller stays at 2
  // although the host could cut him off, and his log ends with the refusal.
  struct Case {
    const char* name;
    void (*step)(door::Run&);
    const char* keys;
    bool host_cuts_off, decline_stays;
    int exit_code;  // under CALPRV_VERDICT_EXIT=1
    // Searched for as a substring, so the dots and the leading spaces count: the failure screen
    // has four dots where the others have three.
    const char* farewell;
    const char* last_log;
  } const cases[] = {
      {"failure", ShowFailure, "", false, false, 1, "Returning to the BBS....",
       "Cannot cut off the caller on stdio: the host must act"},
      {"failure, host cuts off", ShowFailure, "", true, false, 3, "Disconnecting....",
       "Asking the host to cut off the caller (exit code 3)"},
      {"declined", ShowIntroduction, "n", false, false, 2, "Returning to the BBS...",
       "Cannot cut off the caller on stdio: the host must act"},
      {"declined, host cuts off", ShowIntroduction, "n", true, false, 4, "Disconnecting...",
       "Asking the host to cut off the caller (exit code 4)"},
      {"declined, kept", ShowIntroduction, "n", true, true, 2, "Returning to the BBS...",
       "Test Caller declined Callprover verification"},
      {"not carried out", ShowNotCarriedOut, "", false, false, 2, "Returning to the BBS...",
       "Cannot cut off the caller on stdio: the host must act"},
      {"not carried out, host cuts off", ShowNotCarriedOut, "", true, false, 5, "Disconnecting...",
       "Asking the host to cut off the caller (exit code 5)"},
      {"time limit", TimeLimitScreen, "", false, false, 2, "Returning to the BBS...",
       "Cannot cut off the caller on stdio: the host must act"},
      {"inactivity, host cuts off", InactivityScreen, "", true, false, 5, "    Disconnecting...",
       "Asking the host to cut off the caller (exit code 5)"},
  };
  const std::string home = bbsfixture::MakeTempDir("calprv_cutoff");
  setenv("FOSSIL_COM1", "stdio", 1);
  setenv("CALPRV_VERDICT_EXIT", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.host_cuts_off) setenv("CALPRV_HOST_CUTS_OFF", "1", 1);
    else unsetenv("CALPRV_HOST_CUTS_OFF");
    if (c.decline_stays) setenv("CALPRV_DECLINE", "stay", 1);
    else unsetenv("CALPRV_DECLINE");
    TestRun t(home);
    t.run.Config.FailureAction = 2;
    // No note is asked for, so the failure cases need no key.
    t.run.Config.LeaveMessage = 0;
    t.run.DialNumber = "0161";
    if (*c.keys) t.caller.Arrive(c.keys, 100);
    EXPECT_EQ(t.RunUntilEnd(c.step), c.exit_code);
    const std::string sent = t.caller.AllSent();
    EXPECT_NE(sent.find(c.farewell), std::string::npos) << sent;
    // A caller who is told that he returns to the BBS must not read anywhere that he is being
    // disconnected.
    if (std::string(c.farewell).find("Returning") != std::string::npos) {
      EXPECT_EQ(sent.find("Disconnecting"), std::string::npos) << sent;
    }
    // ASSERT rather than EXPECT, because back() on an empty vector is undefined.
    ASSERT_FALSE(t.log.lines.empty());
    EXPECT_EQ(t.log.lines.back(), c.last_log);
  }
  for (const char* v : {"FOSSIL_COM1", "CALPRV_VERDICT_EXIT", "CALPRV_HOST_CUTS_OFF", "CALPRV_DECLINE"}) unsetenv(v);
  bbsfixture::RemoveTree(home);
}

// A host that pumps the caller's socket to the door's stdio and leaves it
// the descriptor (CALPRV_STDIO_SOCKET): the cut-off shuts the socket down,
// which the other end sees; a setting naming no socket is logged and
// changes nothing.
TEST(CutOff, OnStdioTheSocketBehindItIsShutDown) {
  // sv[0] is the descriptor named to the door and sv[1] the caller's end of the same connection.
  // The pipe supplies a descriptor that is open but no socket.
  int sv[2], pipe_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  setenv("FOSSIL_COM1", "stdio", 1);
  // Three settings in turn: a real socket, an open descriptor of another kind, and text that is no
  // number. The last two must give the same farewell and the same kind of log line.
  for (const std::string& setting : {std::to_string(sv[0]), std::to_string(pipe_fds[0]), std::string("x5")}) {
    SCOPED_TRACE(setting);
    const bool socket = setting == std::to_string(sv[0]);
    setenv("CALPRV_STDIO_SOCKET", setting.c_str(), 1);
    TestRun t;
    t.run.Config.FailureAction = 2;
    t.run.Config.LeaveMessage = 0;
    t.run.DialNumber = "0161";
    EXPECT_EQ(t.RunUntilEnd(ShowFailure), 0);
    EXPECT_NE(t.caller.AllSent().find(socket ? "Disconnecting...." : "Returning to the BBS...."), std::string::npos);
    if (socket) {
      EXPECT_EQ(t.log.lines.back(), "Disconnecting Test Caller...");
      char c;
      // recv gives 0 at the end of the stream, which is how the other end sees the shutdown. With
      // MSG_DONTWAIT a socket still open gives -1 at once instead of blocking the test.
      EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), 0) << "the socket was not shut down";
    } else {
      EXPECT_EQ(t.log.lines.back(), "CALPRV_STDIO_SOCKET=" + setting + " is no open socket");
    }
  }
  unsetenv("FOSSIL_COM1");
  unsetenv("CALPRV_STDIO_SOCKET");
  for (int fd : {sv[0], sv[1], pipe_fds[0], pipe_fds[1]}) close(fd);
}

// On a line the door hangs up itself the promise changes nothing.
TEST(CutOff, OnASocketTheHostsPromiseChangesNothing) {
  // The same promise that yields "Asking the host" on stdio must leave this line with the ordinary
  // log line and exit code 0.
  setenv("FOSSIL_COM1", "telnet:5", 1);
  setenv("CALPRV_HOST_CUTS_OFF", "1", 1);
  TestRun t;
  t.run.Config.FailureAction = 2;
  t.run.Config.LeaveMessage = 0;
  t.run.DialNumber = "0161";
  EXPECT_EQ(t.RunUntilEnd(ShowFailure), 0);
  EXPECT_NE(t.caller.AllSent().find("Disconnecting...."), std::string::npos);
  EXPECT_EQ(t.log.lines.back(), "Disconnecting Test Caller...");
  unsetenv("FOSSIL_COM1");
  unsetenv("CALPRV_HOST_CUTS_OFF");
}

}  // namespace
}  // namespace door
