// The real door under the drop files of today's packages, with none of
// CONFIG.RA, MODEM.RA and EXITINFO.BBS present: DOOR32.SYS with a telnet
// socket and with a local call, DOOR.SYS naming COM1 on a pseudo-terminal
// and its short form; the verdicts, the log, DOOR.SYS written back byte for
// byte, the exit codes with and without CALPRV_VERDICT_EXIT; malformed drop
// files; and the host files' write-back where the node directory takes no
// new file.
//
// Each run gets a directory of its own:
//   T/door/   a copy of calprv, its CALPRV.CFG, the log and CALPRV.NUM
//   T/node/   the door's current directory, where the host writes its files
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

#include "tests/dropfile/drop_run.h"

namespace {

using namespace dropfile_test;

// ---------------------------------------------------------------------------
// The four drop-file runs

// DOOR32.SYS from a telnet server: the caller on the socket whose number
// line 2 gives, bound as a telnet line without any FOSSIL_COM1; the sysop's
// name from CALPRV_SYSOP. DOOR32.SYS is never written, whatever the levels.
TEST(DropFile, Door32SysTelnetSocketAccepted) {
  DropRun run;
  bbsfixture::Door32Sys d;
  d.CommType = 2;
  d.Handle = run.SocketNumber();
  run.host.door32_sys = d;
  run.config.LevelChanges = 3;
  run.config.PassLevel.assign_clean("77");
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "BUSY", Duration(300));
  run.Start();
  run.ToDialling();
  ASSERT_TRUE(run.socket->WaitForText("Thank you.")) << run.socket->Screen().Dump();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialBusy +
                                Lines{"User Carl Caller has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR32.SYS"), bbsfixture::Door32SysText(d));
  EXPECT_FALSE(rig::FileExists(run.node + "CONFIG.RA"));
  EXPECT_FALSE(rig::FileExists(run.node + "EXITINFO.BBS"));
}

class DropFileVerdictExit : public ::testing::TestWithParam<bool> {};

TEST_P(DropFileVerdictExit, Door32SysTelnetSocketRejectedEndsWithOne) {
  const bool verdict_exit = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  d.RealName = "";  // the alias stands in
  d.Alias = "Telnet Tom";
  run.host.door32_sys = d;
  run.config.FailureAction = 0;
  run.config.LevelChanges = 1;
  run.config.FailLevel.assign_clean("5");
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}};
  if (verdict_exit) run.env.push_back({"CALPRV_VERDICT_EXIT", "1"});
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), verdict_exit ? 1 : 0);
  EXPECT_EQ(run.LogLines(), (Startup("Telnet Tom") + kDialNoCarrier +
                                Lines{"Configuration specifies no action", "User Telnet Tom has been rejected",
                                      "Callprover exiting..."}));
  EXPECT_EQ(rig::ReadFile(run.home + "CALPRV.NUM"), kNumber + "\r\n");
  EXPECT_EQ(run.NodeFile("DOOR32.SYS"), bbsfixture::Door32SysText(d));
}

INSTANTIATE_TEST_SUITE_P(Codes, DropFileVerdictExit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "verdict_exit" : "without_verdict_exit");
                         });

// A name in DOOR32.SYS that holds terminal controls (a window title, then a
// status request that would make the caller's terminal type its answer into
// the note) reaches the caller's line without them, in the note's header
// and everywhere else, as the log already shows it.
TEST(DropFile, Door32SysNameReachesTheCallerWithoutItsControls) {
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  d.RealName = "";
  d.Alias = "Eve\x1b]0;owned\x07\x1b[5n";
  run.host.door32_sys = d;
  run.config.FailureAction = 2;
  run.config.LeaveMessage = 1;
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}};
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Start();
  run.ToDialling();
  rig::Peer& c = run.Caller();
  ASSERT_TRUE(c.WaitForText("Do you want to leave a message for the sysop?")) << c.Screen().Dump();
  ASSERT_TRUE(c.Send("y"));
  ASSERT_TRUE(c.WaitForText("1/4 > ")) << c.Screen().Dump();
  const std::string raw = c.Raw();
  EXPECT_NE(raw.find("From: \x1b[36;40mEve^[]0;owned^G^[[5n  "), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(raw.find('\x07'), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[5n"), std::string::npos);
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(c.Send("\r"));
  ASSERT_TRUE(c.WaitForText("Save this message?")) << c.Screen().Dump();
  ASSERT_TRUE(c.Send("n"));
  EXPECT_EQ(run.ExitCode(), 0);
  const Lines log = run.LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Callprovering Eve^[]0;owned^G^[[5n"), log.end());
}

// Comm type 0: a local call; the sysop answers at his own keyboard. No
// caller's line is opened and the exit code says nothing without the
// variable.
TEST(DropFile, Door32SysLocalCall) {
  DropRun run;
  bbsfixture::Door32Sys d;
  d.CommType = 0;
  d.RealName = "Local Lou";
  run.host.door32_sys = d;
  run.caller_kind = CallerKind::kLocal;
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}};
  run.modem.On("ATD", "BUSY", Duration(300));
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Startup("Local Lou") + kDialBusy +
                                Lines{"User Local Lou has been accepted", "Callprover exiting..."}));
}

// DOOR.SYS naming COM1: on a serial line (a pseudo-terminal bound by the
// sysop's FOSSIL_COM1); the sysop's name from its line 35, no variable
// needed. The new level goes into line 15 and every other byte stays.
TEST(DropFile, DoorSysCom1RejectedWritesLine15Back) {
  DropRun run;
  bbsfixture::DoorSys d;
  d.ComPort = 1;
  d.SecurityLevel = 30;
  run.host.door_sys = d;
  run.caller_kind = CallerKind::kPty;
  run.pty_port = 0;
  run.config.FailureAction = 0;
  run.config.LevelChanges = 1;
  run.config.FailLevel.assign_clean("5");
  run.env = {{"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialNoCarrier +
                                Lines{"Configuration specifies no action", "User Carl Caller has been rejected",
                                      "Callprover exiting..."}));
  const std::string before = bbsfixture::DoorSysText(d);
  EXPECT_EQ(run.NodeFile("DOOR.SYS"), WithLevelLine(before, "5"));
  EXPECT_EQ(WithLevelLine(before, "30"), before);
}

// The 31-line short form on COM2 (FOSSIL_COM2): no sysop's name in it, so
// CALPRV_SYSOP gives it; the pass level written back.
TEST(DropFile, DoorSysShortFormAcceptedWritesPassLevel) {
  DropRun run;
  bbsfixture::DoorSys d;
  d.ComPort = 2;
  d.ShortForm = true;
  d.UserName = "Short Sue";
  run.host.door_sys = d;
  run.caller_kind = CallerKind::kPty;
  run.pty_port = 1;
  run.config.LevelChanges = 2;
  run.config.PassLevel.assign_clean("77");
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "BUSY", Duration(300));
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Startup("Short Sue") + kDialBusy +
                                Lines{"User Short Sue has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR.SYS"), WithLevelLine(bbsfixture::DoorSysText(d), "77"));
}

// The ends without a verdict give 2 under CALPRV_VERDICT_EXIT=1: a caller
// who declines, one who hangs up, no dial tone.
enum class NoVerdictEnd { kDecline, kHangUp, kNoDialTone };

const char* NoVerdictName(NoVerdictEnd end) {
  return end == NoVerdictEnd::kDecline ? "decline" : end == NoVerdictEnd::kHangUp ? "hang_up" : "no_dial_tone";
}

void PrintTo(NoVerdictEnd end, std::ostream* os) { *os << NoVerdictName(end); }

class DropFileNoVerdict : public ::testing::TestWithParam<NoVerdictEnd> {};

TEST_P(DropFileNoVerdict, EndsWithoutAVerdictGiveTwo) {
  using End = NoVerdictEnd;
  const End end = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  run.host.door32_sys = d;
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "NO DIALTONE", Duration(300));
  run.Start();
  ASSERT_TRUE(run.socket->WaitForText("Do you wish to continue?")) << run.socket->Screen().Dump();
  switch (end) {
    case End::kDecline: ASSERT_TRUE(run.socket->Send("n")); break;
    case End::kHangUp: run.socket->HangUp(); break;
    case End::kNoDialTone: run.ToDialling(); break;
  }
  EXPECT_EQ(run.ExitCode(), 2);
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 2u);
  const std::string want = end == End::kDecline ? "Disconnecting Carl Caller..."
                           : end == End::kHangUp ? "Lost carrier!"
                                                 : "Cannot dial out from modem 2";
  EXPECT_EQ(log[log.size() - 2], want);
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

INSTANTIATE_TEST_SUITE_P(Ends, DropFileNoVerdict,
                         ::testing::Values(NoVerdictEnd::kDecline, NoVerdictEnd::kHangUp, NoVerdictEnd::kNoDialTone),
                         [](const ::testing::TestParamInfo<NoVerdictEnd>& i) {
                           return std::string(NoVerdictName(i.param));
                         });

// The other ends under CALPRV_VERDICT_EXIT=1, each with the code the
// sysop's guide gives it: a number abroad accepted unchecked 0; a caller who
// hangs up on the failure screen 1 (the verdict was reached); the session's
// time used up, SIGTERM and SIGHUP from the host, and a start-up without
// CALPRV.CFG (before any setting is read) 2.
enum class VerdictEnd { kNotChecked, kHangUpOnFailure, kTimeUsedUp, kTerminated, kHungUp, kNoConfig };

struct VerdictEndCase {
  const char* what;
  VerdictEnd end;
  int code;
  std::string last_log;  // the line before "Callprover exiting..."
};

void PrintTo(const VerdictEndCase& c, std::ostream* os) { *os << c.what; }

class DropFileVerdictEnd : public ::testing::TestWithParam<VerdictEndCase> {};

TEST_P(DropFileVerdictEnd, EveryEndGivesTheCodeOfItsVerdict) {
  using End = VerdictEnd;
  const VerdictEndCase& c = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  if (c.end == End::kTimeUsedUp) d.MinutesLeft = 0;
  run.host.door32_sys = d;
  run.config.VerifyInternational = 1;
  run.config.InternationalPrefix.assign_clean("010-");
  run.config.FailureAction = 2;
  run.config.LeaveMessage = 1;
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Lay();
  if (c.end == End::kNoConfig) {
    ASSERT_EQ(unlink((run.home + "CALPRV.CFG").c_str()), 0);
  }
  run.Start(false);
  rig::SocketCaller& caller = *run.socket;
  switch (c.end) {
    case End::kNotChecked:
      ASSERT_TRUE(caller.WaitForText("Do you wish to continue?")) << caller.Screen().Dump();
      ASSERT_TRUE(caller.Send("y"));
      ASSERT_TRUE(caller.WaitForText("Are you calling from within")) << caller.Screen().Dump();
      ASSERT_TRUE(caller.Send("n"));
      ASSERT_TRUE(caller.WaitForText("Your telephone number :")) << caller.Screen().Dump();
      ASSERT_TRUE(caller.Send("44 1632 960731\r"));
      ASSERT_TRUE(caller.WaitForText("Did you enter your number correctly?")) << caller.Screen().Dump();
      ASSERT_TRUE(caller.Send("y"));
      break;
    case End::kHangUpOnFailure:
      run.ToDialling();
      ASSERT_TRUE(caller.WaitForText("Do you want to leave a message")) << caller.Screen().Dump();
      caller.HangUp();
      break;
    case End::kTimeUsedUp:
      ASSERT_TRUE(caller.WaitForText("session has been used up.")) << caller.Screen().Dump();
      break;
    case End::kTerminated:
    case End::kHungUp:
      ASSERT_TRUE(caller.WaitForText("Do you wish to continue?")) << caller.Screen().Dump();
      run.door->Kill(c.end == End::kTerminated ? SIGTERM : SIGHUP);
      break;
    case End::kNoConfig:
      ASSERT_TRUE(run.door->WaitForText("Could not read")) << run.door->Screen().Dump();
      break;
  }
  EXPECT_EQ(run.ExitCode(), c.code);
  if (c.end == End::kNoConfig) {
    EXPECT_FALSE(rig::FileExists(run.home + "CALPRV.LOG"));  // its name is in the settings
    return;
  }
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{c.last_log, "Callprover exiting..."}));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DropFileVerdictEnd,
    ::testing::Values(VerdictEndCase{"not checked", VerdictEnd::kNotChecked, 0, "User Carl Caller has been accepted"},
                      VerdictEndCase{"hang-up on the failure screen", VerdictEnd::kHangUpOnFailure, 1, "Lost carrier!"},
                      VerdictEndCase{"time used up", VerdictEnd::kTimeUsedUp, 2, "Disconnecting Carl Caller..."},
                      VerdictEndCase{"SIGTERM", VerdictEnd::kTerminated, 2, "Callprovering Carl Caller"},
                      VerdictEndCase{"SIGHUP", VerdictEnd::kHungUp, 2, "Lost carrier!"},
                      VerdictEndCase{"no CALPRV.CFG", VerdictEnd::kNoConfig, 2, ""}),
    [](const ::testing::TestParamInfo<VerdictEndCase>& i) {
      std::string n;
      for (const char* p = i.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

// An RA-style run under CALPRV_VERDICT_EXIT=1 ends by its verdict too; a
// drop file beside EXITINFO.BBS is not read.
TEST(DropFile, RaStyleRunKeepsExitInfoAndGivesItsVerdict) {
  DropRun run;
  run.host = bbsfixture::Layout{};
  bbsfixture::DoorSys d;
  d.UserName = "Not Read";
  run.host.door_sys = d;
  run.caller_kind = CallerKind::kPty;
  run.config.FailureAction = 0;
  run.env = {{"CALPRV_VERDICT_EXIT", "1"}};
  run.num_file = kNumber + "\r\n";
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + Lines{"Duplicate bad number " + kNumber,
                                                           "Configuration specifies no action",
                                                           "User Carl Caller has been rejected",
                                                           "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR.SYS"), bbsfixture::DoorSysText(d));
}

// The inactivity limit of a drop-file run: CONFIG.RA's where there is one,
// else CALPRV_INACTIVITY, else 300 seconds. With a tick of 1 ms a second of
// the limit passes in 18 ms at the fastest, so the time the caller is left
// idle before the time-out tells the limit from below: 600 seconds take at
// least 10.8 s, 300 at least 5.4 s.
struct Inactivity {
  const char* what;
  std::optional<uint16_t> config_ra;
  std::optional<std::string> variable;
  int at_least_ms;
};

void PrintTo(const Inactivity& c, std::ostream* os) { *os << c.what; }

class InactivityLimit : public ::testing::TestWithParam<Inactivity> {};

TEST_P(InactivityLimit, TakenFromConfigRaThenTheVariableThenThreeHundredSeconds) {
  const Inactivity& c = GetParam();
  DropRun run;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  run.host.door32_sys = d;
  if (c.config_ra) run.host.config_ra = bbsfixture::ConfigRa{"Sam Sysop", *c.config_ra};
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_TEST_TICK_MS", "1"}, {"CALPRV_VERDICT_EXIT", "1"}};
  if (c.variable) run.env.push_back({"CALPRV_INACTIVITY", *c.variable});
  run.Start();
  ASSERT_TRUE(run.socket->WaitForText("Do you wish to continue?")) << run.socket->Screen().Dump();
  const auto idle_from = std::chrono::steady_clock::now();
  EXPECT_EQ(run.ExitCode(), 2);
  const auto idle = std::chrono::steady_clock::now() - idle_from;
  EXPECT_GE(idle, std::chrono::milliseconds(c.at_least_ms));
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{"User inactivity time-out", "Disconnecting Carl Caller...", "Callprover exiting..."}));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InactivityLimit,
    ::testing::Values(Inactivity{"config_ra_first", 600, "1", 10000},
                      Inactivity{"variable", std::nullopt, "600", 10000},
                      // A value that is no number of seconds ends the start-up instead
                      // (tests/startup: Settings).
                      Inactivity{"default", std::nullopt, std::nullopt, 5000}),
    [](const ::testing::TestParamInfo<Inactivity>& i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------
// Malformed drop files: a clear status line and log line naming the file
// and the line, the end of start-up (exit code 2 under the variable), and
// nothing written: no CALPRV.NUM, the drop file as it was, no dial.

struct Malformed {
  const char* what;
  std::string file;  // DOOR32.SYS or DOOR.SYS
  std::string text;
  std::string message;
  bool with_sysop = true;  // CALPRV_SYSOP set
};

std::string Door32(std::function<void(bbsfixture::Door32Sys&)> edit) {
  bbsfixture::Door32Sys d;
  d.CommType = 1;
  d.Handle = 1;
  edit(d);
  return bbsfixture::Door32SysText(d);
}

std::string DoorSys(std::function<void(bbsfixture::DoorSys&)> edit) {
  bbsfixture::DoorSys d;
  edit(d);
  return bbsfixture::DoorSysText(d);
}

std::string FirstLines(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at = text.find("\r\n", at) + 2;
  return text.substr(0, at);
}

std::string ReplaceLine(const std::string& text, int line, const std::string& value) {
  size_t at = 0;
  for (int i = 1; i < line; ++i) at = text.find("\r\n", at) + 2;
  return text.substr(0, at) + value + text.substr(text.find("\r\n", at));
}

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.what; }

class MalformedDropFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDropFile, EndsStartUpNamingTheLineAndWritesNothing) {
  const Malformed& c = GetParam();
  DropRun run;
  run.caller_kind = CallerKind::kLocal;
  run.env = {{"CALPRV_VERDICT_EXIT", "1"}};
  if (c.with_sysop) run.env.push_back({"CALPRV_SYSOP", "Sam Sysop"});
  run.config.LevelChanges = 3;
  run.Lay();
  ASSERT_TRUE(rig::WriteFile(run.node + c.file, c.text));
  run.Start(false);
  EXPECT_EQ(run.ExitCode(), 2) << run.door->Screen().Dump();
  EXPECT_TRUE(run.door->WaitForEof());
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", c.message, "Callprover exiting to BBS..."}));
  EXPECT_EQ(run.ScreenRows(), (Lines{kBullet + "Callprover v2.0", kBullet + c.message,
                                     kBullet + "Callprover exiting to BBS..."}))
      << run.door->Screen().Dump();
  EXPECT_EQ(run.NodeFile(c.file), c.text);
  EXPECT_FALSE(rig::FileExists(run.home + "CALPRV.NUM"));
  EXPECT_TRUE(run.modem.Commands().empty());
}

const std::string kLine = "Malformed drop file ";

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedDropFile,
    ::testing::Values(
        Malformed{"door32_too_few_lines", "DOOR32.SYS", FirstLines(Door32([](auto&) {}), 9),
                  kLine + "DOOR32.SYS, line 10: missing (the file ends before it)"},
        Malformed{"door32_empty", "DOOR32.SYS", "", kLine + "DOOR32.SYS, line 1: missing (the file ends before it)"},
        Malformed{"door32_level_not_a_number", "DOOR32.SYS", ReplaceLine(Door32([](auto&) {}), 8, "high"),
                  kLine + "DOOR32.SYS, line 8: not a number"},
        Malformed{"door32_comm_type_7", "DOOR32.SYS", Door32([](auto& d) { d.CommType = 7; }),
                  kLine + "DOOR32.SYS, line 1: comm type other than 0, 1 or 2"},
        Malformed{"door32_descriptor_not_open", "DOOR32.SYS",
                  Door32([](auto& d) {
                    d.CommType = 2;
                    d.Handle = 987;
                  }),
                  kLine + "DOOR32.SYS, line 2: descriptor 987 is not open"},
        Malformed{"door32_no_names", "DOOR32.SYS",
                  Door32([](auto& d) {
                    d.RealName = "";
                    d.Alias = " ";
                  }),
                  kLine + "DOOR32.SYS, line 7: no caller's name in lines 6 and 7"},
        Malformed{"door32_no_sysop", "DOOR32.SYS", Door32([](auto&) {}), "Sysop's name unknown: set CALPRV_SYSOP",
                  false},
        Malformed{"doorsys_too_few_lines", "DOOR.SYS", FirstLines(DoorSys([](auto&) {}), 20),
                  kLine + "DOOR.SYS, line 21: missing (the file ends before it)"},
        Malformed{"doorsys_port_telnet", "DOOR.SYS", ReplaceLine(DoorSys([](auto&) {}), 1, "TELNET"),
                  kLine + "DOOR.SYS, line 1: not a COM port COM0: to COM255:"},
        Malformed{"doorsys_minutes_not_a_number", "DOOR.SYS", ReplaceLine(DoorSys([](auto&) {}), 19, "lots"),
                  kLine + "DOOR.SYS, line 19: not a number"},
        Malformed{"doorsys_short_no_sysop", "DOOR.SYS", DoorSys([](auto& d) { d.ShortForm = true; }),
                  "Sysop's name unknown: set CALPRV_SYSOP", false},
        // ENiGMA's files: handle -1 with no binding for the caller's port;
        // line 35 "N/A" before its sysop account exists.
        Malformed{"door32_no_descriptor_unbound", "DOOR32.SYS", bbsfixture::EnigmaDoor32Sys({}),
                  kLine + "DOOR32.SYS, line 2: no descriptor"},
        Malformed{"doorsys_sysop_na", "DOOR.SYS",
                  bbsfixture::EnigmaDoorSys([] {
                    bbsfixture::HostCaller c;
                    c.SysopName = "N/A";
                    return c;
                  }()),
                  "Sysop's name unknown: set CALPRV_SYSOP", false}),
    [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.what); });

// Found under RA in another case: named as found.
TEST(DropFile, MalformedFileUnderRaIsNamedAsFound) {
  DropRun run;
  run.caller_kind = CallerKind::kLocal;
  const std::string bbs = run.dir.File("bbs") + "/";
  mkdir(bbs.c_str(), 0755);
  ASSERT_TRUE(rig::WriteFile(bbs + "door32.sys", "2\r\n"));
  run.env = {{"RA", bbs}, {"CALPRV_SYSOP", "Sam Sysop"}};
  run.Start();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated",
                                   kLine + bbs + "door32.sys, line 2: missing (the file ends before it)",
                                   "Callprover exiting to BBS..."}));
}

// ---------------------------------------------------------------------------
// Write-back where the node directory takes no new file

// Makes the node directory read-only while `name` in it stays writable: by
// its mode for an ordinary user; as root (who ignores modes) by a read-only
// bind mount of the directory with a writable file mounted over `name`.
class ReadOnlyNode {
 public:
  ReadOnlyNode(const DropRun& run, const std::string& name) : dir_(run.node), file_(run.node + name) {
    if (geteuid() != 0) {
      ok_ = chmod(dir_.c_str(), 0555) == 0;
      return;
    }
    outside_ = run.dir.File("writable-" + name);
    if (!rig::WriteFile(outside_, rig::ReadFile(file_))) return;
    if (mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    dir_mounted_ = true;
    if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return;
    if (mount(outside_.c_str(), file_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    file_mounted_ = true;
    ok_ = true;
  }
  ~ReadOnlyNode() {
    if (file_mounted_) umount(file_.c_str());
    if (dir_mounted_) umount(dir_.c_str());
    if (geteuid() != 0) chmod(dir_.c_str(), 0755);
  }
  bool ok() const { return ok_; }
  // A file beside the others cannot be made there.
  bool Holds() const { return !rig::WriteFile(dir_ + "probe", "x"); }

 private:
  std::string dir_, file_, outside_;
  bool ok_ = false, dir_mounted_ = false, file_mounted_ = false;
};

// The shortest way to a write-back: the number is on the bad-number list,
// FailureAction 0, the new level 5 after a failure.
void RejectAtOnce(DropRun& run) {
  run.config.FailureAction = 0;
  run.config.LevelChanges = 1;
  run.config.FailLevel.assign_clean("5");
  run.num_file = kNumber + "\r\n";
}

const Lines kRejectedAtOnce = {"Duplicate bad number " + kNumber, "Configuration specifies no action",
                               "User Carl Caller has been rejected"};

TEST(WriteBack, ReadOnlyNodeDirectoryWithAWritableFile) {
  for (bool door_sys : {false, true}) {
    SCOPED_TRACE(door_sys ? "DOOR.SYS" : "EXITINFO.BBS");
    DropRun run;
    if (door_sys) {
      run.host.door_sys = bbsfixture::DoorSys{};
    } else {
      run.host = bbsfixture::Layout{};
    }
    run.caller_kind = CallerKind::kPty;
    RejectAtOnce(run);
    run.Lay();
    const std::string name = door_sys ? "DOOR.SYS" : "EXITINFO.BBS";
    const std::string before = run.NodeFile(name);
    ReadOnlyNode ro(run, name);
    if (!ro.ok()) GTEST_SKIP() << "cannot make a read-only directory here";
    ASSERT_TRUE(ro.Holds());
    run.Start(false);
    run.ToDialling();
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kRejectedAtOnce + Lines{"Callprover exiting..."}));
    std::string want = before;
    if (door_sys) {
      want = WithLevelLine(before, "5");
    } else {
      want[691] = 5;
      want[692] = 0;
    }
    EXPECT_EQ(run.NodeFile(name), want);
  }
}

// A newer host's EXITINFO.BBS longer than the record keeps its bytes past
// it; a disk too full for the new file gets the record in place; and where
// even that fails the door logs it and the file is as it was.
TEST(WriteBack, LongExitInfoFullDiskAndFailure) {
  struct Case {
    const char* what;
    std::string hook;  // CALPRV_FAIL_WRITES
    bool written;
  } cases[] = {
      {"longer file", "", true},
      {"no room for the new file", "EXITINFO.BBS.:0", true},
      {"no room at all", "EXITINFO.BBS:0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropRun run;
    run.host = bbsfixture::Layout{};
    run.caller_kind = CallerKind::kPty;
    RejectAtOnce(run);
    if (!c.hook.empty()) run.env.push_back({"CALPRV_FAIL_WRITES", c.hook});
    run.Lay();
    std::string before = run.NodeFile("EXITINFO.BBS");
    before += std::string(500, '\xA5') + "newer host's fields";
    ASSERT_TRUE(rig::WriteFile(run.node + "EXITINFO.BBS", before));
    run.Start(false);
    run.ToDialling();
    EXPECT_EQ(run.ExitCode(), 0);
    Lines want = Startup("Carl Caller") + kRejectedAtOnce;
    if (!c.written) want.push_back("Could not write the new security level into EXITINFO.BBS");
    want.push_back("Callprover exiting...");
    EXPECT_EQ(run.LogLines(), (want));
    std::string after = before;
    if (c.written) {
      after[691] = 5;
      after[692] = 0;
    }
    EXPECT_EQ(run.NodeFile("EXITINFO.BBS"), after);
  }
}

TEST(WriteBack, DoorSysThatCannotBeWrittenIsLogged) {
  DropRun run;
  bbsfixture::DoorSys d;
  run.host.door_sys = d;
  run.caller_kind = CallerKind::kPty;
  RejectAtOnce(run);
  run.env.push_back({"CALPRV_FAIL_WRITES", "DOOR.SYS:0"});
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kRejectedAtOnce +
                                Lines{"Could not write the new security level into DOOR.SYS", "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR.SYS"), bbsfixture::DoorSysText(d));
}

}  // namespace
