// The verification on today's callers' terminals and lines: the screens
// cell by cell on an xterm (where ESC[2J leaves the cursor where it was) in
// code page 437 and in UTF-8 (CALPRV_CHARSET=utf-8), next to the ANSI-BBS
// terminal; the caller on a telnet line (telnet:N) whose client sends
// option replies and subnegotiations while he types; and Debian's telnet
// client on a pseudo-terminal going through the whole verification against
// telnet:N,negotiate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/jam_base.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"

namespace verify_test {
namespace {

using rig::Duration;
using rig::Encoding;

const std::string kNumber = "01632960731";
const std::string I(1, '\xff');  // IAC
const std::string kNaws = I + "\xfa\x1f" + std::string("\0\x84\0\x2a", 4) + I + "\xf0";  // 132 x 42
const std::string kTtype = I + "\xfa\x18" + std::string("\0XTERM-256COLOR", 15) + I + "\xf0";

// Waits until the caller's terminal (as the run renders it) shows `want`.
::testing::AssertionResult ShowsCaller(const DoorRun& run, const ExpectedScreen& want, int first = 1,
                                       int last = 25) {
  std::string why;
  if (run.WaitCaller([&](const rig::ScreenShot& s) {
        why = want.Compare(s, first, last);
        return why.empty();
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// The same screen on the ANSI-BBS terminal, from the same stream.
::testing::AssertionResult ShowsOnBbsTerminal(const DoorRun& run, const ExpectedScreen& want, int first = 1,
                                              int last = 25) {
  std::string why = want.Compare(run.CallerScreenOn(Encoding::BbsCp437), first, last);
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// ---------------------------------------------------------------------------
// Screens on an xterm, in code page 437 and in UTF-8

struct Terminal {
  const char* name;
  Encoding encoding;
  const char* charset;  // CALPRV_CHARSET, "" for none
};

void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

class OnXterm : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    run.setup.caller_terminal = GetParam().encoding;
    if (*GetParam().charset) run.setup.env.push_back({"CALPRV_CHARSET", GetParam().charset});
  }
  void Start(const std::string& dial_reply = "BUSY") {
    run.modem.On("ATD", dial_reply, Duration(1200));
    run.Start();
  }
  void Answer(const std::string& waiting_for, const std::string& keys) {
    ASSERT_TRUE(run.WaitCallerText(waiting_for)) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send(keys));
  }
  void Number(const std::string& typed) {
    ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
    ASSERT_TRUE(TypeKeys(run.caller(), typed));
    Answer("Your telephone number :", "\r");
    Answer("Did you enter your number correctly?", "y");
  }
  // In code page 437 the ANSI-BBS terminal shows the same from the same
  // bytes (in UTF-8 it would show the bytes of each glyph).
  void AlsoOnBbsTerminal(const ExpectedScreen& want, int first = 1, int last = 25) {
    if (GetParam().encoding == Encoding::Cp437) {
      EXPECT_TRUE(ShowsOnBbsTerminal(run, want, first, last));
    }
  }

  DoorRun run;
};

TEST_P(OnXterm, IntroductionCountryKeypadAndThankYou) {
  run.setup.baud = 2400;  // the keypad drawn once, not animated
  Start();
  EXPECT_TRUE(ShowsCaller(run, IntroScreen("")));
  AlsoOnBbsTerminal(IntroScreen(""));
  // The sysop's screen is the same whatever the caller's character set.
  std::string why;
  EXPECT_TRUE(run.door().WaitFor([&](const rig::ScreenShot& shot) {
    why = IntroScreen("").Compare(shot);
    return why.empty();
  })) << why;
  Answer("Do you wish to continue?", "y");
  EXPECT_TRUE(ShowsCaller(run, CountryScreen("the United Kingdom", "")));
  AlsoOnBbsTerminal(CountryScreen("the United Kingdom", ""));
  Answer("Are you calling from within", "y");
  Number("01632 960731");
  EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber)));
  AlsoOnBbsTerminal(KeypadScreen(kNumber));
  EXPECT_TRUE(ShowsCaller(run, ThankYouScreen()));
  AlsoOnBbsTerminal(ThankYouScreen());
  EXPECT_TRUE(run.WaitExit());
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
}

TEST_P(OnXterm, WarningBox) {
  run.setup.config.FailureAction = 1;
  Start("NO CARRIER");
  Answer("Do you wish to continue?", "y");
  Answer("Are you calling from within", "y");
  Number("01632 960731");
  EXPECT_TRUE(ShowsCaller(run, WarningScreen()));
  AlsoOnBbsTerminal(WarningScreen());
  EXPECT_TRUE(run.WaitExit());
}

TEST_P(OnXterm, FailureBoxesWithTheMessageQuestion) {
  run.setup.config.FailureAction = 2;
  run.setup.config.LeaveMessage = 1;
  Start("NO CARRIER");
  Answer("Do you wish to continue?", "y");
  Answer("Are you calling from within", "y");
  Number("01632 960731");
  Answer("Do you want to leave a message for the sysop?", "n");
  EXPECT_TRUE(ShowsCaller(run, FailureScreen(true)));
  AlsoOnBbsTerminal(FailureScreen(true));
  EXPECT_TRUE(run.WaitExit());
}

TEST_P(OnXterm, NotCarriedOutBox) {
  Start();
  Answer("Do you wish to continue?", "y");
  Answer("Are you calling from within", "y");
  Number("abc");
  EXPECT_TRUE(ShowsCaller(run, NotCarriedOutScreen()));
  AlsoOnBbsTerminal(NotCarriedOutScreen());
  EXPECT_TRUE(run.WaitExit());
}

TEST_P(OnXterm, NotCheckedBox) {
  run.setup.config.VerifyInternational = 1;
  run.setup.config.InternationalPrefix.assign_clean("010-");
  Start();
  Answer("Do you wish to continue?", "y");
  Answer("Are you calling from within", "n");
  Number("44 1632 960731");
  EXPECT_TRUE(ShowsCaller(run, NotCheckedScreen()));
  AlsoOnBbsTerminal(NotCheckedScreen());
  EXPECT_TRUE(run.WaitExit());
}

// The two limit boxes: raised, white on grey, from column 21 of row 6, on
// a grey on black screen; each line of text on the box's grey.
struct BoxText {
  int col, row;
  const char* text;
  int fg;
};

ExpectedScreen LimitScreen(int height, const std::vector<BoxText>& texts) {
  ExpectedScreen s(7, 0);
  s.RaisedBox(21, 6, 39, height, 7, 15, 0);
  for (const BoxText& t : texts) s.Text(t.col, t.row, t.text, t.fg, 7);
  return s;
}

TEST_P(OnXterm, InactivityBox) {
  run.setup.inactivity = 2;
  Start();
  const ExpectedScreen want = LimitScreen(7, {{30, 8, "Inactivity time-out", 1}, {32, 10, "Disconnecting...", 143}});
  EXPECT_TRUE(ShowsCaller(run, want));
  AlsoOnBbsTerminal(want);
  EXPECT_TRUE(run.WaitExit());
}

TEST_P(OnXterm, TimeLimitBox) {
  run.setup.minutes = 0;
  Start();
  const ExpectedScreen want = LimitScreen(10, {{37, 8, "Sorry!", 1},
                                               {28, 10, "Your time limit for this", 4},
                                               {28, 11, "session has been used up.", 4},
                                               {33, 13, "Disconnecting...", 143}});
  EXPECT_TRUE(ShowsCaller(run, want));
  AlsoOnBbsTerminal(want);
  EXPECT_TRUE(run.WaitExit());
}

INSTANTIATE_TEST_SUITE_P(Terminals, OnXterm,
                         ::testing::Values(Terminal{"Cp437", Encoding::Cp437, ""},
                                           Terminal{"Utf8", Encoding::Utf8, "utf-8"}),
                         [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

// A UTF-8 caller's keys: characters that are no digits are dropped whole
// (no piece of them reaches the entry), a character split across writes is
// still one, and the entry holds exactly what he typed.
TEST(Utf8Caller, KeysThatAreNoDigitsLeaveNothingInTheEntry) {
  DoorRun run;
  run.setup.caller_terminal = Encoding::Utf8;
  run.setup.env.push_back({"CALPRV_CHARSET", "utf-8"});
  run.setup.socket_caller = true;
  run.modem.On("ATD", "BUSY", Duration(300));
  run.Start();
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
  ASSERT_TRUE(run.caller().Send("\xc3"));  // the first half of "é"...
  ASSERT_TRUE(run.caller().Send("\xa9" "y"));  // ...then the rest: no answer, then "y"
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(TypeKeys(run.caller(), "01632"));
  ASSERT_TRUE(run.caller().Send("é€\x80\xc3 ≡"));  // the space after the broken-off lead byte counts
  ASSERT_TRUE(TypeKeys(run.caller(), "960731"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  EXPECT_EQ(run.CallerScreen().TextAt(40, 17, 13), "01632 960731 ");
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Thank you."));
  EXPECT_TRUE(run.WaitExit());
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
}

// ---------------------------------------------------------------------------
// A telnet line, the client scripted

class TelnetLine : public ::testing::Test {
 protected:
  void SetUp() override {
    run.setup.socket_caller = true;
    run.setup.socket_device = "telnet";
    run.modem.On("ATD", "BUSY", Duration(300));
    run.Start();
  }
  DoorRun run;
};

TEST_F(TelnetLine, NegotiationWhileTheNumberIsTypedLeavesExactlyTheNumber) {
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
  // Option replies before his first key, a window size between two keys.
  ASSERT_TRUE(run.caller().Send(I + "\xfd\x01" + I + "\xfd\x03" + I + "\xfb\x1f" + "y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
  ASSERT_TRUE(run.caller().Send(kNaws + "y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(TypeKeys(run.caller(), "016"));
  // A window size split across two writes, each half with a key beside it;
  // the terminal type; option requests; a doubled 255 (a key the entry
  // drops); a NOP.
  const size_t before = run.caller().RawSize();
  ASSERT_TRUE(run.caller().Send(kNaws.substr(0, 4)));
  ASSERT_TRUE(run.caller().Send(kNaws.substr(4) + "3"));
  ASSERT_TRUE(run.caller().WaitForRaw("3", before));  // the echo
  ASSERT_TRUE(run.caller().Send("2" + kTtype + I + "\xfb\x18" + I + "\xfc\x05" + " " + I + I + I + "\xf1"));
  ASSERT_TRUE(TypeKeys(run.caller(), "960"));
  ASSERT_TRUE(run.caller().Send(kNaws + "731" + kTtype));
  ASSERT_TRUE(run.caller().Send("\r" + std::string(1, '\0')));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  EXPECT_EQ(run.CallerScreen().TextAt(40, 17, 13), "01632 960731 ");
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Thank you."));
  EXPECT_TRUE(run.WaitExit());
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
  // The BBS negotiated: the door sent no telnet command of its own.
  EXPECT_EQ(run.caller().Raw().find('\xff'), std::string::npos);
}

// An empty entry asks again: CR NUL and CR LF, in one write, ask twice,
// and the entry that follows ends once with CR LF.
TEST_F(TelnetLine, CrNulAndCrLfEachEndALineOnce) {
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  const std::string prompt = "\x1b[17;40H";  // the cursor into the field, once per asking
  const size_t before = run.caller().RawSize();
  ASSERT_TRUE(run.caller().Send(std::string("\r\0\r\n", 4)));
  ASSERT_TRUE(TypeKeys(run.caller(), "01632960731"));
  ASSERT_TRUE(run.caller().Send("\r\n"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  ASSERT_TRUE(run.caller().Settle());
  const std::string after = run.caller().RawFrom(before);
  size_t asked = 0;
  for (size_t at = after.find(prompt); at != std::string::npos; at = after.find(prompt, at + 1)) ++asked;
  EXPECT_EQ(asked, 2u) << "the field was entered again " << asked << " times";
  EXPECT_EQ(run.CallerScreen().TextAt(40, 17, 12), "01632960731 ");
  // The question is still waiting: no Enter was left over to answer it.
  EXPECT_FALSE(run.CallerScreen().Contains("Dialling"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Thank you."));
  EXPECT_TRUE(run.WaitExit());
}

// ---------------------------------------------------------------------------
// Debian's telnet client, on a pseudo-terminal of its own, connected to a
// socket the test listens on and hands to the door as telnet:N,negotiate.

class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;  // the kernel picks a free port
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // The connection, or -1 when none came in time.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(rig::DefaultTimeout().count())) <= 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

constexpr const char* kTelnet = "/usr/bin/telnet";

class TelnetClient : public ::testing::TestWithParam<Terminal> {};

TEST_P(TelnetClient, GoesThroughTheWholeVerification) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (tools/install_deps.sh installs it)";
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  rig::ProcessOptions o;
  o.program = kTelnet;
  o.args = {"127.0.0.1", std::to_string(listener.port())};
  o.encoding = GetParam().encoding;
  rig::PtyProcess client(o);
  const int conn = listener.Accept();
  ASSERT_GE(conn, 0) << client.Screen().Dump();

  DoorRun run;
  run.setup.baud = 2400;  // the keypad drawn once
  run.setup.caller_fd = conn;
  run.setup.caller_peer = &client;
  run.setup.socket_device = "telnet,negotiate";
  run.setup.caller_terminal = GetParam().encoding;
  if (*GetParam().charset) run.setup.env.push_back({"CALPRV_CHARSET", GetParam().charset});
  run.modem.On("ATD", "BUSY", Duration(1200));
  run.Start();
  close(conn);  // the door's copy is the connection now

  // The client in character mode: single keys reach the door unechoed by
  // the client, Enter as CR NUL.
  EXPECT_TRUE(ShowsCaller(run, IntroScreen("")));
  ASSERT_TRUE(client.Send("y"));
  EXPECT_TRUE(ShowsCaller(run, CountryScreen("the United Kingdom", "")));
  ASSERT_TRUE(client.Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
  ASSERT_TRUE(TypeKeys(client, "01632 960731"));
  ASSERT_TRUE(client.Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?")) << run.CallerScreen().Dump();
  EXPECT_EQ(run.CallerScreen().TextAt(40, 17, 13), "01632 960731 ");
  ASSERT_TRUE(client.Send("y"));
  EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber)));
  EXPECT_TRUE(ShowsCaller(run, ThankYouScreen()));
  EXPECT_TRUE(run.WaitExit());
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
  EXPECT_EQ(run.LogLines(), (std::vector<std::string>{"Callprover activated", "Modem response = OK",
                                                      "Callprovering John Caller", "Dialling " + kNumber,
                                                      "Modem response = BUSY", "User John Caller has been accepted",
                                                      "Callprover exiting..."}));
  // The door hung up: the client says so and ends.
  EXPECT_TRUE(client.WaitForText("Connection closed by foreign host.")) << client.Screen().Dump();
  auto st = client.WaitExit();
  EXPECT_TRUE(st.has_value());
}

// Backspace as the client sends it (DEL, 7Fh, from the terminal's
// Backspace key) and as Ctrl-H both take the last character back, at the
// number prompt and in the note to the sysop; the number dialled and the
// note stored are the corrected ones.
TEST(TelnetBackspace, DelAndCtrlHEraseAtTheNumberAndInTheNote) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (tools/install_deps.sh installs it)";
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  rig::ProcessOptions o;
  o.program = kTelnet;
  o.args = {"127.0.0.1", std::to_string(listener.port())};
  o.encoding = Encoding::Cp437;
  rig::PtyProcess client(o);
  const int conn = listener.Accept();
  ASSERT_GE(conn, 0) << client.Screen().Dump();

  DoorRun run;
  run.setup.caller_fd = conn;
  run.setup.caller_peer = &client;
  run.setup.socket_device = "telnet,negotiate";
  run.setup.caller_terminal = Encoding::Cp437;
  run.setup.config.FailureAction = 2;
  run.setup.config.LeaveMessage = 1;
  run.setup.config.MessageBaseKind = 0;
  const std::string base = run.home() + "/NOTES";
  run.setup.config.JamBaseName.assign_clean(base);
  msgbase::JamMessageBase jam;
  jam.SetPath(base);
  ASSERT_EQ(jam.CreateBase(0, 0), 0);
  run.modem.On("ATD", "NO CARRIER", Duration(300));
  run.Start();
  close(conn);

  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?")) << run.CallerScreen().Dump();
  ASSERT_TRUE(client.Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within")) << run.CallerScreen().Dump();
  ASSERT_TRUE(client.Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
  // The client's terminal erases with DEL: the pty's erase character.
  ASSERT_TRUE(TypeKeys(client, "01632 99"));
  ASSERT_TRUE(client.Send("\x7f"));
  ASSERT_TRUE(client.Send("\x08"));
  ASSERT_TRUE(TypeKeys(client, "960731"));
  ASSERT_TRUE(client.Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?")) << run.CallerScreen().Dump();
  EXPECT_EQ(run.CallerScreen().TextAt(40, 17, 13), "01632 960731 ");
  ASSERT_TRUE(client.Send("y"));

  ASSERT_TRUE(run.WaitCallerText("Do you want to leave a message for the sysop?")) << run.CallerScreen().Dump();
  ASSERT_TRUE(client.Send("y"));
  ASSERT_TRUE(run.WaitCallerText("1/4 >")) << run.CallerScreen().Dump();
  ASSERT_TRUE(TypeKeys(client, "Hellp"));
  ASSERT_TRUE(client.Send("\x7f"));
  ASSERT_TRUE(TypeKeys(client, "o\r"));
  ASSERT_TRUE(run.WaitCallerText("2/4 >")) << run.CallerScreen().Dump();
  ASSERT_TRUE(TypeKeys(client, "Bye!?"));
  ASSERT_TRUE(client.Send("\x08"));
  ASSERT_TRUE(client.Send("\r\r\r"));
  ASSERT_TRUE(run.WaitCallerText("Save this message?")) << run.CallerScreen().Dump();
  EXPECT_TRUE(run.WaitCallerText("1/4 > Hello")) << run.CallerScreen().Dump();
  EXPECT_TRUE(run.WaitCallerText("2/4 > Bye!")) << run.CallerScreen().Dump();
  ASSERT_TRUE(client.Send("y"));

  EXPECT_TRUE(client.WaitForText("Connection closed by foreign host.")) << client.Screen().Dump();
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
  const std::vector<std::string> log = run.LogLines();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], "Dialling " + kNumber);
  EXPECT_NE(std::find(log.begin(), log.end(), "User left message to sysop"), log.end());
  EXPECT_EQ(rig::ReadFile(base + ".JDT"), "Hello\rBye!\r\r\r");
}

INSTANTIATE_TEST_SUITE_P(Terminals, TelnetClient,
                         ::testing::Values(Terminal{"Cp437", Encoding::Cp437, ""},
                                           Terminal{"Utf8", Encoding::Utf8, "utf-8"}),
                         [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace verify_test
