// Test calls from calpcfg: the command against sim:BUSY and sim:NO CARRIER,
// a sip: line whose password the provider refuses (the cause shown), bad
// arguments of every command; the Test call window against a silent modem
// (the countdown runs out) and hung up with Esc. Every test call is one log
// line, and CALPRV.NUM is never touched.
#include <sys/stat.h>

#include "tests/calpcfg/calpcfg_fixture.h"
#include "tools/rig/modem.h"
#include "tools/sippeers/sip_peers.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// code stays -1 when the program is ended by a signal or outlasts the wait, so such a run matches
// none of the exit codes 0, 1 and 2 that the tests expect.
struct CommandRun {
  int code = -1;
  std::string output;  // standard output and error, as the terminal shows them
};

// Shared by the command tests and the window tests below: each starts from a home with a default
// CALPRV.CFG and reads what was logged through LogLines.
class TestCalls : public CalpcfgTest {
 protected:
  void SetUp() override { writeCfg(Record::Defaults(home()).bytes()); }
  // Runs one calpcfg command to its end on a terminal of its own. The program is copied only when
  // the home has none yet, so a test can give several commands in a row, each seeing the files
  // that the earlier ones left.
  CommandRun Command(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    rig::ProcessOptions o;
    o.program = rig::FileExists(home() + "calpcfg") ? home() + "calpcfg" : rig::CopyProgram("calpcfg", dir_.path());
    o.args = args;
    o.env = env;
    o.workDir = dir_.path();
    rig::PtyProcess p(o);
    CommandRun r;
    auto st = p.WaitExit(rig::Scaled(rig::Duration(30000)));
    // The exit may be noticed before the last output has been read, so the terminal is drained to
    // its end before Raw() is taken.
    p.WaitForEof();
    if (st && st->exited) r.code = st->code;
    r.output = p.Raw();
    return r;
  }
  // The log's lines without their stamp: "> 03-Jan 10:00:01      Dialling 5551234" becomes
  // "Dialling 5551234". A last line without its CR LF is left out.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = rig::ReadFile(home() + "CALPRV.LOG");
    for (size_t start = 0; start < log.size();) {
      const size_t end = log.find("\r\n", start);
      if (end == std::string::npos) break;
      // The stamp is 23 characters: "> ", the day (6), a space, the time (8) and six spaces. Every
      // line must be at least that long, because the length is unsigned and would wrap.
      lines.push_back(log.substr(start + 23, end - start - 23));
      start = end + 2;
    }
    return lines;
  }
  // CALPRV.LINE with a registering sip: line to the provider at `port`,
  // whose secret file (in `peers`) holds a password the provider refuses.
  void WriteSipLineWithWrongPassword(const rig::TempDir& peers, int port) {
    // The secret lies in the peers' directory and CALPRV.LINE holds only its path, so `peers` has
    // to outlive the program that reads it.
    const std::string secret = peers.File("secret");
    rig::WriteFile(secret, "door-Pa55word\n");
    chmod(secret.c_str(), 0600);
    rig::WriteFile(home() + "CALPRV.LINE", "FOSSIL_COM3=sip:door@127.0.0.1:" + std::to_string(port) +
                                               ";secret=" + secret + ";register;noanswer=2\n");
  }
};

TEST_F(TestCalls, TheCommandGivesTheDoorsVerdictAndExitsZeroOnlyWhenBusy) {
  struct Case {
    const char* binding;
    int code;
    const char* verdict;
    const char* logged;
  } cases[] = {
      {"sim:BUSY", 0, "BUSY: a caller on this number would be accepted", "Test call to 5551234: BUSY"},
      {"sim:NO CARRIER", 1, "NO CARRIER: a caller on this number would be rejected", "Test call to 5551234: NO CARRIER"},
  };
  for (const Case& c : cases) {
    // The binding names COM3, the check line's port in the default settings that SetUp wrote.
    const CommandRun r = Command({"test-call", "5551234"}, {{"FOSSIL_COM3", c.binding}});
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find("> ATDT5551234"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.verdict), std::string::npos) << r.output;
    // Both cases run in one home and the log grows, so only the last line belongs to this case.
    EXPECT_EQ(LogLines().back(), c.logged);
  }
  // Even the NO CARRIER case, which for a real caller would add the number to the list, must not
  // create the file.
  EXPECT_FALSE(rig::FileExists(home() + "CALPRV.NUM"));
}

TEST_F(TestCalls, ASipLineWithAWrongPasswordShowsTheCause) {
  rig::TempDir peers("sip-peers");
  // The provider has to exist before CALPRV.LINE is written, since the line needs its port. It is
  // given another password than the one in the secret file, hence the 401.
  sippeers::Provider provider(peers.path(), "not-the-door's-password");
  WriteSipLineWithWrongPassword(peers, provider.port());
  // No binding is passed in the environment here, so the line can only come from CALPRV.LINE, as
  // the first expected text says.
  const CommandRun r = Command({"test-call", "01632960731"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("FOSSIL_COM3 from CALPRV.LINE"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("SIP line not registered: 401 Unauthorized after our credentials"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(": check the secret file"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NO DIALTONE: the check modem cannot dial out"), std::string::npos) << r.output;
  // Registration first, then the line's reply.
  EXPECT_LT(r.output.find("SIP line not registered"), r.output.find("< NO DIALTONE"));
  // The output may point to the secret file but must not show the password that is in it.
  EXPECT_EQ(r.output.find("door-Pa55word"), std::string::npos);
  EXPECT_EQ(LogLines().back(), "Test call to 01632960731: NO DIALTONE");
  EXPECT_FALSE(rig::FileExists(home() + "CALPRV.NUM"));
}

TEST_F(TestCalls, BadArgumentsAreRefusedWithWhatIsAccepted) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"test-call"}, "calpcfg test-call: one NUMBER is needed"},
      {{"test-call", "555-1234"}, "a number is 1 to 255 digits (0-9), nothing else"},
      {{"history", "--days", "0"}, "--days takes a number of days from 1 to 366"},
      {{"history", "--days", "14x"}, "--days takes a number of days from 1 to 366"},
      {{"history", "--weeks"}, "calpcfg history: unknown argument --weeks"},
      {{"bar", "01;rm"}, "a pattern is 1 to 255 of the digits 0-9, '*' (any digits) and '?' (any one digit)"},
      {{"bar"}, "calpcfg bar: one PATTERN is needed"},
      {{"unbar", "1", "2"}, "calpcfg unbar: one NUMBER (a line of CALPRV.NUM) is needed"},
      {{"dial", "1"}, "calpcfg: unknown command dial (commands: history, unbar, bar, test-call;"},
  };
  for (const Case& c : cases) {
    const CommandRun r = Command(c.args);
    // Exit code 2 is kept for arguments that are refused, apart from the 1 of a command that ran
    // without success, such as a NO CARRIER verdict or a number that is not in the list.
    EXPECT_EQ(r.code, 2) << c.args[0] << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  for (const char* command : {"history", "unbar", "bar", "test-call"}) {
    const CommandRun r = Command({command, "--help"});
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // usage text.
    EXPECT_EQ(r.output.rfind(std::string("Usage: calpcfg ") + command, 0), 0u) << r.output;
  }
}

TEST_F(TestCalls, BarUnbarAndHistoryFromAShell) {
  rig::WriteFile(home() + "CALPRV.NUM", "0800111\r\n\x1a" "hidden");
  CommandRun r = Command({"bar", "0161*"});
  EXPECT_EQ(r.code, 0) << r.output;
  r = Command({"unbar", "0800111"});
  EXPECT_EQ(r.code, 0) << r.output;
  r = Command({"unbar", "0800111"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("0800111 is not a line of"), std::string::npos);
  // The bar put 0161* after 0800111 but before the Ctrl-Z, and the first unbar took 0800111 out.
  // The refused second unbar changed nothing, and the bytes from the Ctrl-Z on are as they were.
  EXPECT_EQ(rig::ReadFile(home() + "CALPRV.NUM"), "0161*\r\n\x1a" "hidden");
  rig::WriteFile(home() + "CALPRV.LOG",
                 "> 03-Jan 10:00:00      Callprover activated\r\n"
                 "> 03-Jan 10:00:00      Callprovering Ann Able\r\n"
                 "> 03-Jan 10:00:01      Dialling 5551234\r\n"
                 "> 03-Jan 10:00:02      Modem response = BUSY\r\n"
                 "> 03-Jan 10:00:02      User Ann Able has been accepted\r\n");
  // The log's lines carry no year; the 2027 expected below is that of the clock given here. The
  // one run in the log was accepted, which makes the pass rate 100%.
  r = Command({"history", "--days", "2"}, {{"CALPRV_TEST_CLOCK", "2027-01-03 12:00:00"}});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("03-Jan-2027 10:00:00  Ann Able"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Sun 03-Jan         1         0         0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Pass rate: 100%"), std::string::npos) << r.output;
  // A list that is a directory: named, nothing written.
  std::remove((home() + "CALPRV.NUM").c_str());
  // The file had to be removed first, because mkdir fails on a name that is in use.
  mkdir((home() + "CALPRV.NUM").c_str(), 0700);
  r = Command({"bar", "0161"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << r.output;
}

constexpr Bounds kTestCall{2, 1, 78, 21};

class TestCallWindow : public TestCalls {
 protected:
  // Goes from the start of the program to a running test call: the Enter after the number dials at
  // once. The modem's replies and any further environment must therefore be set before this is
  // called. A failed ASSERT in here leaves only this function, not the test that called it.
  void Open(const std::string& number) {
    // FossilEnv counts ports from 0, so 2 is COM3. It must be added before Start, as a running
    // process does not see later changes.
    env_.push_back(modem.FossilEnv(2));
    Start();
    ASSERT_TRUE(Says("Tools"));
    Settle();
    app().Alt('t');
    ASSERT_TRUE(Says("Test call..."));
    app().Send("t");
    ASSERT_TRUE(Says("Number to dial"));
    EXPECT_TRUE(Hint("The number to dial, digits only"));
    app().Send(number);
    app().Key(Key::Enter);
    ASSERT_TRUE(Frame(kTestCall, "Test Call to " + number));
  }
  rig::ScriptedModem modem;
};

TEST_F(TestCallWindow, ASilentModemRunsTheCountdownOut) {
  modem.On("ATD", "");  // nothing ever comes
  // Shortens the wait for a reply to 4000 ms, which the window shows as its bound of 4 s.
  env_.push_back({"CALPRV_TEST_DIAL_WAIT_MS", "4000"});
  Open("5551234");
  ASSERT_TRUE(Says("s to the bound of 4 s"));
  // The door's commands and the modem's replies, each with its second after
  // the dial (none before it).
  EXPECT_TRUE(TextAt(kTestCall, 3, 4, "       > ATM0V1X4E0&D2&C1S0=0", 0x1F));
  EXPECT_TRUE(Says("       < OK"));
  // The seconds take seven columns, "  0 s  " here, and are seven blanks on the lines before the
  // dial, so that the commands and replies line up.
  EXPECT_TRUE(Says("  0 s  > ATDT5551234"));
  EXPECT_TRUE(Hint("Hang up the test call (Esc)"));
  ASSERT_TRUE(Says("No response from Callprover modem: no verdict"));
  EXPECT_TRUE(TextAt(kTestCall, 2, 2, "Done. Esc or Enter closes this window."));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Test Call to"));
  EXPECT_EQ(LogLines().back(), "Test call to 5551234: no response");
  // No further command reached the modem after the dial, not even when the countdown ran out.
  EXPECT_EQ(modem.Commands().back(), "ATDT5551234");
  app().Alt('x');
  EXPECT_TRUE(Ends());
  EXPECT_FALSE(rig::FileExists(home() + "CALPRV.NUM"));
}

TEST_F(TestCallWindow, EscHangsUpAndABadNumberIsNotDialled) {
  // The BUSY is a minute away, so that Esc comes while the call is still waiting for its reply.
  modem.On("ATD", "BUSY", rig::Duration(60000));
  Open("5551234");
  ASSERT_TRUE(Says("s since the dial"));
  app().Key(Key::Esc);
  // During a call Esc only hangs up and the window stays open with the outcome; it takes another
  // key to close it.
  ASSERT_TRUE(Says("Hung up by the sysop: no verdict"));
  ASSERT_TRUE(Says("Done. Esc or Enter closes this window."));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Test Call to"));
  EXPECT_EQ(LogLines().back(), "Test call to 5551234: hung up");
  app().Alt('t');
  ASSERT_TRUE(Says("Test call..."));
  app().Send("t");
  ASSERT_TRUE(Says("Number to dial"));
  app().Send("55x");
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("Not dialled: a number is 1 to 255 digits (0-9), nothing else"));
  app().Key(Key::Enter);
  app().Alt('x');
  EXPECT_TRUE(Ends());
  // Only the call that was hung up is logged; the refused 55x left no line.
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(TestCallWindow, ASipLinesRegistrationAndItsCauseAreShownFirst) {
  rig::TempDir peers("sip-peers");
  sippeers::Provider provider(peers.path(), "not-the-door's-password");
  WriteSipLineWithWrongPassword(peers, provider.port());
  Start();  // without the scripted modem: the line is CALPRV.LINE's
  ASSERT_TRUE(Shows("Tools"));
  Settle();
  app().Alt('t');
  ASSERT_TRUE(Shows("Test call..."));
  app().Send("t");
  ASSERT_TRUE(Shows("Number to dial"));
  app().Send("01632960731");
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("FOSSIL_COM3 from CALPRV.LINE"));
  ASSERT_TRUE(Says("SIP line not registered: 401"));
  EXPECT_TRUE(Says("check the secret file"));
  EXPECT_TRUE(Says("NO DIALTONE: the check modem cannot dial out"));
  app().Key(Key::Esc);
  app().Alt('x');
  EXPECT_TRUE(Ends());
  EXPECT_EQ(LogLines().back(), "Test call to 01632960731: NO DIALTONE");
}

}  // namespace
}  // namespace calpcfg_test
