// The sysop's verdict program (CALPRV_ON_VERDICT) run by the real door: each
// verdict with its arguments exactly as given (a caller's name that a shell
// would run part of runs nothing), the door's environment, its output in the
// log with control bytes shown, and the failures (no absolute path, missing,
// a non-zero status, hanging past the bound), none of which changes the
// run's end.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/dropfile/drop_run.h"

namespace {

using namespace dropfile_test;
using rig::Duration;

// A caller's name as a host may pass it: spaces, both quotes, a ';' and a
// command substitution, within the 35 characters of the record.
const std::string kHostileName = "O'Neil \"Jo\"; $(touch pwned)";

// Writes an executable shell script at `path`.
void WriteProgram(const std::string& path, const std::string& body) {
  ASSERT_TRUE(rig::WriteFile(path, "#!/bin/sh\n" + body));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

enum class End { kAccepted, kRejected, kDeclined, kNoDialTone };

struct VerdictCase {
  const char* name;
  End end;
  std::string verdict;
  std::string number;
  int exit_code;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictProgram : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictProgram, IsToldTheVerdictTheNameAndTheNumber) {
  const VerdictCase& c = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  d.RealName = kHostileName;
  run.host.door32_sys = d;
  run.config.FailureAction = 0;
  const std::string program = run.dir.File("on verdict.sh");  // a space in its own path too
  WriteProgram(program,
               "printf '[%s]' \"$@\" > \"$0.args\"\n"
               "cat\n"  // its input is at its end at once
               "echo \"for $CALPRV_SYSOP\"\n");
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}, {"CALPRV_ON_VERDICT", program}};
  run.modem.On("ATD", c.end == End::kAccepted ? "BUSY" : c.end == End::kRejected ? "NO CARRIER" : "NO DIALTONE",
               Duration(300));
  run.Start();
  if (c.end == End::kDeclined) {
    ASSERT_TRUE(run.socket->WaitForText("Do you wish to continue?")) << run.socket->Screen().Dump();
    ASSERT_TRUE(run.socket->Send("n"));
  } else {
    run.ToDialling();
  }
  EXPECT_EQ(run.ExitCode(), c.exit_code);
  EXPECT_EQ(rig::ReadFile(program + ".args"), "[" + c.verdict + "][" + kHostileName + "][" + c.number + "]");
  EXPECT_FALSE(rig::FileExists(run.node + "pwned"));
  EXPECT_FALSE(rig::FileExists(run.home + "pwned"));
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Verdict program: for Sam Sysop");
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VerdictProgram,
    ::testing::Values(VerdictCase{"accepted", End::kAccepted, "accepted", kNumber, 0},
                      VerdictCase{"rejected", End::kRejected, "rejected", kNumber, 1},
                      VerdictCase{"declined", End::kDeclined, "declined", "", 2},
                      VerdictCase{"no_dial_tone", End::kNoDialTone, "not-checked", kNumber, 2}),
    [](const ::testing::TestParamInfo<VerdictCase>& i) { return std::string(i.param.name); });

// What goes wrong with the program is logged between the door's last line
// and its exit routine's; the run ends as it would have (the caller
// declines: exit code 2).
struct FailureCase {
  const char* name;
  std::string script;  // "" for no program written
  std::string setting;  // CALPRV_ON_VERDICT; "@" stands for the script's path
  Lines logged;         // "@" in them, too
  bool hook_bound = false;  // CALPRV_TEST_VERDICT_WAIT_MS=500
  bool leaves_child = false;  // the script writes a child's pid to "$0.pid"
};

// What a program that writes `n` lines or more of "a" has logged.
Lines Flooded(size_t n) {
  Lines l(n, "Verdict program: a");
  l.push_back("Verdict program: more output left out (at most 4096 bytes and 64 lines are logged)");
  return l;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class VerdictProgramFailure : public ::testing::TestWithParam<FailureCase> {};

std::string WithPath(std::string text, const std::string& path) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

TEST_P(VerdictProgramFailure, IsLoggedAndChangesNothingElse) {
  const FailureCase& c = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  run.host.door32_sys = d;
  const std::string program = run.dir.File("verdict.sh");
  if (!c.script.empty()) WriteProgram(program, c.script);
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"},
             {"CALPRV_VERDICT_EXIT", "1"},
             {"CALPRV_ON_VERDICT", WithPath(c.setting, program)}};
  if (c.hook_bound) run.env.push_back({"CALPRV_TEST_VERDICT_WAIT_MS", "500"});
  run.Start();
  ASSERT_TRUE(run.socket->WaitForText("Do you wish to continue?")) << run.socket->Screen().Dump();
  ASSERT_TRUE(run.socket->Send("n"));
  EXPECT_EQ(run.ExitCode(), 2);
  Lines want = {"Callprover activated", "Modem response = OK", "Callprovering Carl Caller",
                "Carl Caller declined Callprover verification", "Disconnecting Carl Caller..."};
  for (const std::string& l : c.logged) want.push_back(WithPath(l, program));
  want.push_back("Callprover exiting...");
  EXPECT_EQ(run.LogLines(), want);
  if (c.hook_bound || c.leaves_child) {
    // What the program started was killed with it.
    const pid_t sleeper = pid_t(std::atoi(rig::ReadFile(program + ".pid").c_str()));
    ASSERT_GT(sleeper, 1);
    EXPECT_TRUE(rig::WaitUntil([&] { return kill(sleeper, 0) != 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerdictProgramFailure,
    ::testing::Values(
        // A setting that is no absolute path, or names no program, ends the
        // start-up instead (tests/startup: Settings).
        FailureCase{"non_zero_status", "echo no such user >&2\nexit 3\n", "@",
                    {"Verdict program: no such user", "Verdict program failed: @ ended with status 3"}},
        FailureCase{"control_bytes", "printf 'ok\\033[2J\\r\\nbell\\a\\r\\rx\\n'\n", "@",
                    {"Verdict program: ok^[[2J", "Verdict program: bell^G^M^Mx"}},
        FailureCase{"hangs", "sleep 600 &\necho $! > \"$0.pid\"\necho started\nwait\n", "@",
                    {"Verdict program: started", "Verdict program failed: @ still running after 30 seconds, killed"},
                    true},
        FailureCase{"leaves_a_child_in_its_own_session", "setsid sleep 301 &\necho $! > \"$0.pid\"\nexit 0\n", "@",
                    {}, false, true},
        FailureCase{"floods_short_lines", "yes a | head -c 100000000\n", "@", Flooded(64)}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

}  // namespace
