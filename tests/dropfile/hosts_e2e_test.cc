// The real door on the drop files ENiGMA½ and WWIV really write, and on the
// lines they hand over: ENiGMA½'s DOOR.SYS and DOOR32.SYS (handle -1) with the
// caller on the door's standard input and output, WWIV's temp directory of
// six drop files with the one named read and the caller's socket bound as
// telnet:N. Cutting the caller off: on a socket a stand-in host also holds,
// the caller sees the end; on stdio the log says the host must act.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <ostream>
#include <string>

#include "tests/dropfile/drop_run.h"

namespace {

using namespace dropfile_test;
using rig::Duration;

// The caller fails and is cut off (FailureAction 2), leaving no note.
void FailAndDisconnect(DropRun& run) {
  run.config.FailureAction = 2;
  run.config.LeaveMessage = 0;
  run.modem.On("ATD", "NO CARRIER", Duration(300));
}

const Lines kRejectedAndCut = {"User Carl Caller has been rejected", "Disconnecting Carl Caller..."};

// ENiGMA½ with dropFileType DOOR and io: stdio: DOOR.SYS always says COM1:,
// so FOSSIL_COM1=stdio binds the caller; CALPRV_SYSOP wins over line 35
// (shown on the note's header); the new level goes into line 15. The door
// cannot cut a caller off on stdio and says so.
TEST(Hosts, EnigmaDoorSysOnStdio) {
  DropRun run;
  run.caller_kind = CallerKind::kStdio;
  bbsfixture::HostCaller c;
  c.SysopName = "enigma_op";
  const std::string door_sys = bbsfixture::EnigmaDoorSys(c);
  run.config.FailureAction = 2;
  run.config.LeaveMessage = 1;
  run.config.LevelChanges = 1;
  run.config.FailLevel.assign_clean("5");
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Lay();
  ASSERT_TRUE(rig::WriteFile(run.node + "DOOR.SYS", door_sys));
  run.Start(false);
  run.ToDialling();
  rig::Peer& caller = run.Caller();
  ASSERT_TRUE(caller.WaitForText("Do you want to leave a message for the sysop?")) << caller.Screen().Dump();
  ASSERT_TRUE(caller.Send("y"));
  ASSERT_TRUE(caller.WaitForText("To: Sam Sysop  From: Carl Caller")) << caller.Screen().Dump();
  ASSERT_TRUE(caller.Send("\r\r\r\r"));
  ASSERT_TRUE(caller.WaitForText("Save this message?")) << caller.Screen().Dump();
  ASSERT_TRUE(caller.Send("n"));
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialNoCarrier +
                                Lines{"User declined to leave message"} + kRejectedAndCut +
                                Lines{"Cannot cut off the caller on stdio: the host must act", "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR.SYS"), WithLevelLine(door_sys, "5"));
}

// ENiGMA½ as the guide sets it up: the door started through tools/hosts/
// door.sh with {dropFilePath} (a DOOR.SYS in a drop directory elsewhere)
// and {userName}, the verdict program tools/hosts/enigma-verdict.sh, run
// against a stand-in ENiGMA½: its directory holding oputil.js, and a node
// that records where it ran and with what. Only a rejected caller is
// locked, by his login name.
struct EnigmaCase {
  const char* name;
  bool rejected;
  const char* login;
};

void PrintTo(const EnigmaCase& k, std::ostream* os) { *os << (k.rejected ? "rejected " : "accepted ") << k.login; }

class EnigmaLockWrapper : public ::testing::TestWithParam<EnigmaCase> {};

TEST_P(EnigmaLockWrapper, LocksARejectedCallersLogin) {
  const EnigmaCase& k = GetParam();
  const bool rejected = k.rejected;
  DropRun run;
  run.caller_kind = CallerKind::kStdio;
  const std::string enigma = run.dir.File("enigma");
  const std::string drop = run.dir.File("enigma/drop/node1");
  ASSERT_EQ(system(("mkdir -p '" + drop + "'").c_str()), 0);
  ASSERT_TRUE(rig::WriteFile(enigma + "/oputil.js", "// stand-in\n"));
  const std::string node = run.dir.File("node-standin");
  ASSERT_TRUE(rig::WriteFile(node, "#!/bin/sh\n{ pwd; printf '[%s]' \"$@\"; echo; } >> \"$0.calls\"\n"));
  ASSERT_EQ(chmod(node.c_str(), 0755), 0);
  bbsfixture::HostCaller c;
  c.UserName = k.login;
  ASSERT_TRUE(rig::WriteFile(drop + "/DOOR.SYS", bbsfixture::EnigmaDoorSys(c)));
  run.config.FailureAction = 0;
  run.wrapper = std::string(CALPRV_SOURCE_DIR) + "/tools/hosts/door.sh";
  run.wrapper_args = {drop + "/DOOR.SYS", c.UserName};
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"},
             {"CALPRV_ON_VERDICT", std::string(CALPRV_SOURCE_DIR) + "/tools/hosts/enigma-verdict.sh"},
             {"ENIGMA_DIR", enigma},
             {"NODE", node}};
  run.modem.On("ATD", rejected ? "NO CARRIER" : "BUSY", Duration(300));
  run.Start();
  run.ToDialling();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(rig::ReadFile(node + ".calls"), rejected ? enigma + "\n[oputil.js][user][lock][--][" + std::string(k.login) + "]\n" : "");
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], rejected ? "User Carl Caller has been rejected" : "User Carl Caller has been accepted");
}

// A login that looks like one of oputil's options is still only a name.
INSTANTIATE_TEST_SUITE_P(Hosts, EnigmaLockWrapper,
                         ::testing::Values(EnigmaCase{"rejected", true, "carl"}, EnigmaCase{"accepted", false, "carl"},
                                           EnigmaCase{"rejected_login_like_an_option", true, "--config=/tmp/x/"},
                                           EnigmaCase{"rejected_login_like_a_short_option", true, "-h"}),
                         [](const ::testing::TestParamInfo<EnigmaCase>& i) { return std::string(i.param.name); });

// ENiGMA½ with dropFileType DOOR32: comm type 2 and handle -1, read because
// the caller's port is bound (FOSSIL_COM1=stdio); DOOR32.SYS is never written.
TEST(Hosts, EnigmaDoor32SysWithNoHandleOnStdio) {
  DropRun run;
  run.caller_kind = CallerKind::kStdio;
  const std::string door32 = bbsfixture::EnigmaDoor32Sys({});
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.modem.On("ATD", "BUSY", Duration(300));
  run.Lay();
  ASSERT_TRUE(rig::WriteFile(run.node + "DOOR32.SYS", door32));
  run.Start(false);
  run.ToDialling();
  ASSERT_TRUE(run.door->WaitForText("Thank you.")) << run.door->Screen().Dump();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialBusy +
                                Lines{"User Carl Caller has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(run.NodeFile("DOOR32.SYS"), door32);
}

// WWIV's temp directory holds door32.sys (comm type 0: a local call, which
// the door would run on the host's console) beside door.sys and four more.
// CALPRV_DROPFILE names door.sys, read whatever else lies there; the caller's
// socket is bound as telnet:N. Rejected and cut off: the socket, which the
// host also holds, is shut down, and the caller's end sees it close while
// the host is still running.
TEST(Hosts, WwivDoorSysNamedAmongSixOnTelnet) {
  DropRun run;
  run.host_holds_socket = true;
  const int socket = run.SocketNumber();
  bbsfixture::HostCaller c;
  std::string err;
  ASSERT_TRUE(bbsfixture::WriteWwivTempDir(run.node, c, socket, &err)) << err;
  const std::string door_sys = bbsfixture::WwivDoorSys(c);
  FailAndDisconnect(run);
  run.config.LevelChanges = 1;
  run.config.FailLevel.assign_clean("5");
  run.env = {{"CALPRV_DROPFILE", run.node + "door.sys"},
             {"FOSSIL_COM1", "telnet:" + std::to_string(socket)},
             {"CALPRV_VERDICT_EXIT", "1"}};
  run.Start();
  run.ToDialling();
  ASSERT_TRUE(run.socket->WaitForText("Disconnecting....")) << run.socket->Screen().Dump();
  EXPECT_TRUE(run.socket->WaitForEof()) << "the caller was not cut off";
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_TRUE(run.host_copy->Running());
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialNoCarrier + kRejectedAndCut +
                                Lines{"Callprover exiting..."}));
  // The level written into line 15, the rest (LF line ends) as it was.
  std::string want = door_sys;
  size_t at = 0;
  for (int line = 1; line < 15; ++line) at = want.find('\n', at) + 1;
  want.replace(at, want.find('\n', at) - at, "5");
  EXPECT_EQ(run.NodeFile("door.sys"), want);
  EXPECT_EQ(run.NodeFile("door32.sys"), bbsfixture::WwivDoor32Sys(c, socket));
}

// WWIV as the guide sets it up: the chain's door.sh with %R (door.sys
// among WWIV's six drop files), the caller's socket as telnet:%H, and the
// verdict program tools/hosts/wwiv-verdict.sh, run against a stand-in
// wwivutil that records where it ran and with what. The sysop's profile
// for the verdict goes to the user number of door.sys line 26; the login
// never reaches wwivutil; a line 26 that is no user number runs nothing.
// A rejected caller's socket is cut as before.
TEST(Hosts, WwivVerdictProgramAppliesTheSysopsProfile) {
  struct Case {
    const char* name;
    bool rejected;
    const char* login;
    const char* line26;  // nullptr: as WWIV writes it ("2")
    const char* asv;     // the --asv wwivutil is given; nullptr: not run
  };
  const Case cases[] = {
      {"rejected", true, "carl", nullptr, "4"},
      {"accepted", false, "carl", nullptr, "3"},
      {"rejected -h", true, "-h", nullptr, "4"},
      {"rejected --config=/tmp/x/", true, "--config=/tmp/x/", nullptr, "4"},
      {"no number", true, "carl", "abc", nullptr},
      {"an option", true, "carl", "--user=1", nullptr},
      {"a command", true, "carl", "2;touch x", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DropRun run;
    run.host_holds_socket = true;
    const int socket = run.SocketNumber();
    const std::string wwiv = run.dir.File("wwiv");
    ASSERT_EQ(mkdir(wwiv.c_str(), 0755), 0);
    const std::string util = wwiv + "/wwivutil";
    ASSERT_TRUE(rig::WriteFile(util, "#!/bin/sh\n{ pwd; printf '[%s]' \"$@\"; echo; } >> \"$0.calls\"\necho Done!\n"));
    ASSERT_EQ(chmod(util.c_str(), 0755), 0);
    bbsfixture::HostCaller c;
    c.UserName = k.login;
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteWwivTempDir(run.node, c, socket, &err)) << err;
    std::string door_sys = bbsfixture::WwivDoorSys(c);
    if (k.line26) {
      size_t at = 0;
      for (int line = 1; line < 26; ++line) at = door_sys.find('\n', at) + 1;
      door_sys.replace(at, door_sys.find('\n', at) - at, k.line26);
      ASSERT_TRUE(rig::WriteFile(run.node + "door.sys", door_sys));
    }
    if (k.rejected) {
      FailAndDisconnect(run);
    } else {
      run.modem.On("ATD", "BUSY", Duration(300));
    }
    run.wrapper = std::string(CALPRV_SOURCE_DIR) + "/tools/hosts/door.sh";
    run.wrapper_args = {run.node + "door.sys"};
    run.env = {{"FOSSIL_COM1", "telnet:" + std::to_string(socket)},
               {"CALPRV_ON_VERDICT", std::string(CALPRV_SOURCE_DIR) + "/tools/hosts/wwiv-verdict.sh"},
               {"WWIV_DIR", wwiv},
               {"WWIV_ASV_REJECTED", "4"},
               {"WWIV_ASV_ACCEPTED", "3"}};
    run.Start();
    run.ToDialling();
    if (k.rejected) {
      EXPECT_TRUE(run.socket->WaitForEof()) << "the caller was not cut off";
    }
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(rig::ReadFile(util + ".calls"),
              k.asv ? wwiv + "\n[--bbsdir=" + wwiv + "][users][asv][--user=2][--asv=" + k.asv + "]\n" : "");
    const Lines log = run.LogLines();
    if (k.asv) {
      EXPECT_NE(std::find(log.begin(), log.end(), "Verdict program: Done!"), log.end());
    } else {
      const std::string why = std::string("Verdict program: no user number in ") + run.node + "door.sys line 26: '" +
                              k.line26 + "'";
      EXPECT_NE(std::find(log.begin(), log.end(), why), log.end());
    }
  }
}

// WWIV's exec mode STDIO: the caller on the door's standard input and
// output, his socket (held by the host too) left to the door and named by
// CALPRV_STDIO_SOCKET. Rejected and cut off: the socket is shut down, which
// its other end sees, after the failure screen reached the caller.
TEST(Hosts, WwivStdioCutsTheSocketBehindIt) {
  DropRun run;
  run.caller_kind = CallerKind::kStdio;
  run.stdio_socket = true;
  const int socket = run.SocketNumber();
  bbsfixture::HostCaller c;
  std::string err;
  ASSERT_TRUE(bbsfixture::WriteWwivTempDir(run.node, c, socket, &err)) << err;
  FailAndDisconnect(run);
  run.env = {{"CALPRV_DROPFILE", run.node + "door.sys"},
             {"CALPRV_STDIO_SOCKET", std::to_string(socket)},
             {"CALPRV_VERDICT_EXIT", "1"}};
  run.Start();
  run.ToDialling();
  ASSERT_TRUE(run.Caller().WaitForText("Disconnecting....")) << run.Caller().Screen().Dump();
  EXPECT_TRUE(run.socket->WaitForEof()) << "the socket was not shut down";
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(run.LogLines(), (Startup("Carl Caller") + kDialNoCarrier + kRejectedAndCut +
                                Lines{"Callprover exiting..."}));
}

// A named drop file that is not there ends start-up; the others in the
// directory are not taken instead.
TEST(Hosts, ANamedDropFileThatIsMissingEndsStartUp) {
  DropRun run;
  run.caller_kind = CallerKind::kLocal;
  run.host.door32_sys = bbsfixture::Door32Sys{};
  const std::string missing = run.node + "DOOR.SYS";
  run.env = {{"CALPRV_DROPFILE", missing}, {"CALPRV_SYSOP", "Sam Sysop"}, {"CALPRV_VERDICT_EXIT", "1"}};
  run.Start();
  EXPECT_EQ(run.ExitCode(), 2);
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Could not read drop file " + missing,
                                   "CALPRV_DROPFILE=" + missing + ": No such file or directory",
                                   "Callprover exiting to BBS..."}));
}

// Cutting off a caller on fd:N (a socket without the telnet protocol) while
// a stand-in host holds the socket too: the caller declines and sees the
// connection end.
TEST(Hosts, DisconnectOnFdShutsTheHostsSocketToo) {
  DropRun run;
  run.host_holds_socket = true;
  bbsfixture::Door32Sys d;
  d.Handle = run.SocketNumber();
  run.host.door32_sys = d;
  run.env = {{"CALPRV_SYSOP", "Sam Sysop"}, {"FOSSIL_COM1", "fd:" + std::to_string(d.Handle)}};
  run.Start();
  ASSERT_TRUE(run.socket->WaitForText("Do you wish to continue?")) << run.socket->Screen().Dump();
  ASSERT_TRUE(run.socket->Send("n"));
  EXPECT_TRUE(run.socket->WaitForEof()) << "the caller was not cut off";
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.host_copy->Running());
  const Lines log = run.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Disconnecting Carl Caller...");
}

}  // namespace
