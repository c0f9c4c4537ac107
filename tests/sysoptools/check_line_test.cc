// The Check line dialog writes CALPRV.LINE and the door then runs with that
// line: sim:BUSY, and a sip: account at kamailio dialling a busy baresip
// line; the environment wins over the file and the log says which was used;
// a value the door refuses is refused in the dialog with the door's reason,
// and a file the door refuses ends its start-up with a message.
#include <sys/stat.h>

#include "tests/calpcfg/calpcfg_fixture.h"
#include "tests/sip/dial_limits_off.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"
#include "tools/sippeers/sip_peers.h"

namespace calpcfg_test {
namespace {

using Lines = std::vector<std::string>;
using rig::Key;
using verify_test::DoorRun;

constexpr Bounds kCheckLine{3, 0, 77, 22};
const std::string kNumber = "01632960731";

class CheckLine : public CalpcfgTest {
 protected:
  std::string LinePath() const { return run.home() + "/CALPRV.LINE"; }
  // calpcfg in the door's own directory, as the package installs them.
  void OpenDialog() {
    Start(run.home());
    if (!rig::FileExists(run.home() + "/CALPRV.CFG")) {
      ASSERT_TRUE(Shows("CALPRV.CFG"));
      app().Key(Key::Enter);  // the new file's notice
    }
    ASSERT_TRUE(Says("Tools"));
    Settle();
    app().Alt('t');
    ASSERT_TRUE(Says("Check line..."));
    app().Send("c");
    ASSERT_TRUE(Frame(kCheckLine, "Check Line (FOSSIL_COM3)"));
  }
  void Quit() {
    app().Alt('x');
    ASSERT_TRUE(Ends());
  }
  // Types into the field whose label has hot letter `hot`: the field's text
  // is selected on entering it, so typing replaces it.
  void Type(char hot, const std::string& text) {
    app().Alt('l');  // away first: entering a field selects its text
    app().Alt(hot);
    Settle();
    app().Send(text);
  }
  void ToDialling() { sip_test::DialDramaNumber(run); }
  DoorRun run;
};

TEST_F(CheckLine, TheDialogWritesTheLineAndTheDoorAcceptsABusySimulatedModem) {
  OpenDialog();
  EXPECT_TRUE(Hint("The check line is a modem on a device path"));
  app().Key(Key::Down, 2);
  EXPECT_TRUE(Hint("The check line is the simulated modem, one fixed reply"));
  Type('d', "BUSY");
  EXPECT_TRUE(TextAt(kCheckLine, 21, 4, "BUSY", 0x1F));
  app().Key(Key::Enter);
  ASSERT_TRUE(rig::WaitUntil([&] { return rig::FileExists(LinePath()); }));
  EXPECT_EQ(rig::ReadFile(LinePath()),
            "# The check line of the door, written by calpcfg (Tools, Check line).\nFOSSIL_COM3=sim:BUSY\n");
  struct stat st {};
  ASSERT_EQ(stat(LinePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  Quit();

  run.setup.modem_env = false;
  ToDialling();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "FOSSIL_COM3 from CALPRV.LINE", "Modem response = OK",
                                   "Callprovering John Caller", "Dialling " + kNumber, "Modem response = BUSY",
                                   "User John Caller has been accepted", "Callprover exiting..."}));
}

TEST_F(CheckLine, AValueTheDoorRefusesIsRefusedWithTheDoorsReason) {
  env_.push_back({"CALPRV_VOICE", "de"});
  OpenDialog();
  EXPECT_TRUE(Says("Set in this environment, winning over the file: CALPRV_VOICE"));
  app().Key(Key::Down);  // sip: line
  Type('u', "check");
  Type('h', "127.0.0.1");
  Type('t', "sctp");
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("FOSSIL_COM3: SIP device binding refused: transport must be udp, tcp or tls"));
  EXPECT_TRUE(app().Screen().Contains("Check Line (FOSSIL_COM3)")) << "the dialog stays behind the box";
  app().Key(Key::Enter);
  // Back in the dialog with what was typed; a right transport and a voice code
  // on a line that is not sip: next.
  ASSERT_TRUE(Frame(kCheckLine, "Check Line (FOSSIL_COM3)"));
  Type('t', "tcp");
  Type('n', "0");
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("noanswer must be 1 to 255 seconds"));
  app().Key(Key::Enter);
  app().Alt('l');
  app().Key(Key::Down);  // sim:
  Type('d', "BUSY");
  app().Alt('v');
  app().Key(Key::Right, 3);  // 6 digits
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("CALPRV_VOICE_CODE needs a sip: check line (FOSSIL_COM3 is not one)"));
  app().Key(Key::Enter);
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Check Line (FOSSIL_COM3)"));
  EXPECT_FALSE(rig::FileExists(LinePath()));
  Quit();
}

TEST_F(CheckLine, TheEnvironmentWinsOverTheFileAndTheLogSaysSo) {
  run.setup.line_file = "FOSSIL_COM3=sim:NO CARRIER\n";
  run.modem.On("ATD", "BUSY", rig::Duration(300));  // the scripted modem, bound in the environment
  ToDialling();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(),
            (Lines{"Callprover activated", "FOSSIL_COM3 from the environment; CALPRV.LINE's value not used",
                   "Modem response = OK", "Callprovering John Caller", "Dialling " + kNumber,
                   "Modem response = BUSY", "User John Caller has been accepted", "Callprover exiting..."}));
}

TEST_F(CheckLine, AFileTheDoorRefusesEndsItsStartAndTheDialogNamesItToo) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"FOSSIL_COM3=sim:BUSY\nFOO=1\n", "CALPRV.LINE line 2: unknown name FOO (known: FOSSIL_COM<n>, CALPRV_VOICE_CODE"},
      {"FOSSIL_COM3=sim:BUSY\nCALPRV_VOICE_CODE=12\n",
       "CALPRV.LINE line 2: CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"12\""},
      {"FOSSIL_COM3=modem\n", "CALPRV.LINE line 1: FOSSIL_COM3 names no device (accepted: a device, fd:N"},
      {"FOSSIL_COM2=sim:BUSY\n", "CALPRV.LINE binds FOSSIL_COM2, but the check port of CALPRV.CFG is COM3"},
  };
  for (const Case& c : cases) {
    DoorRun door;
    door.setup.line_file = c.text;
    door.setup.modem_env = false;
    door.Start();
    EXPECT_TRUE(door.WaitExit()) << door.door().Screen().Dump();
    const Lines log = door.LogLines();
    ASSERT_EQ(log.size(), 3u) << c.text << door.LogText();
    EXPECT_EQ(log[0], "Callprover activated");
    EXPECT_NE(log[1].find(c.why), std::string::npos) << log[1];
    EXPECT_EQ(log[2], "Callprover exiting to BBS...");
  }
  run.setup.line_file = "FOSSIL_COM3=sim:BUSY\nFOO=1\n";
  rig::WriteFile(LinePath(), run.setup.line_file);
  Start(run.home());
  ASSERT_TRUE(Says("CALPRV.CFG"));
  app().Key(Key::Enter);
  ASSERT_TRUE(Shows("Tools"));
  app().Alt('t');
  ASSERT_TRUE(Shows("Check line..."));
  app().Send("c");
  // The box first names what is wrong; the dialog then opens without it,
  // and the file stays as it is unless the dialog is closed with OK.
  ASSERT_TRUE(Says("CALPRV.LINE line 2: unknown name FOO"));
  app().Key(Key::Enter);
  ASSERT_TRUE(Frame(kCheckLine, "Check Line (FOSSIL_COM3)"));
  app().Key(Key::Esc);
  Quit();
  EXPECT_EQ(rig::ReadFile(LinePath()), run.setup.line_file);
}

TEST_F(CheckLine, ASipLineWrittenByTheDialogDialsABusyLineThroughKamailio) {
  rig::TempDir peers("sip-peers");
  const std::string password = "door-Pa55word";
  sippeers::Provider provider(peers.path(), password);
  sippeers::Line busy(peers.path(), kNumber, sippeers::Line::Mode::kBusyWhenInCall, provider.port());
  sippeers::Line holder(peers.path(), "209", sippeers::Line::Mode::kRing, 0, busy.DirectUri());
  ASSERT_TRUE(busy.process().WaitFor("Call established", sippeers::Duration(10000)));
  const std::string secret = peers.File("secret");
  rig::WriteFile(secret, password + "\n");
  chmod(secret.c_str(), 0600);

  OpenDialog();
  app().Key(Key::Down);  // sip: line
  Type('u', "door");
  Type('h', "127.0.0.1");
  Type('p', std::to_string(provider.port()));
  Type('s', secret);
  Type('n', "2");
  app().Key(Key::Enter);
  ASSERT_TRUE(rig::WaitUntil([&] { return rig::FileExists(LinePath()); })) << app().Screen().TextDump();
  EXPECT_NE(rig::ReadFile(LinePath()).find("FOSSIL_COM3=sip:door@127.0.0.1:" + std::to_string(provider.port()) +
                                           ";secret=" + secret + ";noanswer=2\n"),
            std::string::npos)
      << rig::ReadFile(LinePath());
  Quit();

  run.setup.modem_env = false;
  // The drama range, dialled by test after test.
  for (const auto& v : sip_test::DialLimitsOff()) run.setup.env.push_back(v);
  ToDialling();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "FOSSIL_COM3 from CALPRV.LINE", "Modem response = OK",
                                   "Callprovering John Caller", "Dialling " + kNumber, "Modem response = BUSY",
                                   "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
}

// The Limits window: its budget written to CALPRV.LINE reaches the door,
// and the window then shows the day's use the door counted.
TEST_F(CheckLine, TheLimitsWindowsBudgetReachesTheDoorAndItShowsTodaysUse) {
  constexpr Bounds kLimits{6, 2, 74, 21};
  rig::WriteFile(LinePath(), "FOSSIL_COM3=sim:BUSY\n");
  env_ = {{"CALPRV_TEST_CLOCK", "2026-03-01 09:05:03"}};  // the door's day in DoorRun
  OpenDialog();
  app().Alt('i');
  ASSERT_TRUE(Frame(kLimits, "Check Line Limits"));
  EXPECT_TRUE(Says("No budget is set: the door keeps no count."));
  app().Alt('a');
  Settle();
  EXPECT_TRUE(Hint("Check calls in a day, all nodes together (0: no limit)"));
  app().Send("1");
  app().Key(Key::Enter);  // the window's OK
  ASSERT_TRUE(Frame(kCheckLine, "Check Line (FOSSIL_COM3)"));
  app().Key(Key::Enter);  // the dialog's OK
  ASSERT_TRUE(rig::WaitUntil([&] { return rig::ReadFile(LinePath()).find("CALPRV_DAY_CALLS=1\n") != std::string::npos; }))
      << rig::ReadFile(LinePath());
  Quit();

  run.setup.modem_env = false;
  ToDialling();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "FOSSIL_COM3 from CALPRV.LINE",
                                   "CALPRV_DAY_CALLS from CALPRV.LINE", "Modem response = OK",
                                   "Callprovering John Caller", "Dialling " + kNumber, "Modem response = BUSY",
                                   "User John Caller has been accepted", "Callprover exiting..."}));

  OpenDialog();
  app().Alt('i');
  ASSERT_TRUE(Frame(kLimits, "Check Line Limits"));
  EXPECT_TRUE(Says("Today, 2026-03-01: 1 check call of 1,"));
  app().Key(Key::Esc);
  ASSERT_TRUE(Frame(kCheckLine, "Check Line (FOSSIL_COM3)"));
  app().Key(Key::Esc);
  Quit();
}

}  // namespace
}  // namespace calpcfg_test
