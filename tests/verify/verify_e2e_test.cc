// The verification end to end: the real door with a scripted caller on COM1
// and a scripted Hayes modem on COM3; the caller's screens rendered by
// libvterm and compared cell by cell, the log line by line, CALPRV.NUM and
// EXITINFO.BBS byte by byte.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <functional>
#include <regex>
#include <thread>

#include "door/host_files.h"
#include "door/modem.h"
#include "os/bytes.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"

namespace verify_test {
namespace {

using Lines = std::vector<std::string>;
using rig::Duration;

const std::string kNumber = "01632960731";

Lines Startup() { return {"Callprover activated", "Modem response = OK", "Callprovering John Caller"}; }

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// EXITINFO.BBS as laid out, with another SecurityLevel.
std::string WithLevel(std::string record, uint16_t level) {
  bytes::PutU16(reinterpret_cast<uint8_t*>(record.data()) + door::ExitInfoRecord::kSecurityLevel, level);
  return record;
}

// Waits until `peer` shows `want` (rows first..last), or fails with the
// differences of the last screen.
::testing::AssertionResult Shows(rig::Peer& peer, const ExpectedScreen& want, int first = 1, int last = 25,
                                 Duration timeout = rig::DefaultTimeout()) {
  std::string why;
  bool ok = peer.WaitFor(
      [&](const rig::ScreenShot& s) {
        why = want.Compare(s, first, last);
        return why.empty();
      },
      timeout);
  if (!ok) why = want.Compare(peer.Screen(), first, last);
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// Polls `cond` (a file being written by the door) until it holds.
bool Eventually(const std::function<bool()>& cond, Duration timeout = rig::DefaultTimeout()) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How long after `first` arrived `second` arrived (both in the raw stream,
// `second` after `first`). Both are seen by waits that wake on arrival, so
// the figure is a fair lower bound of the door's pause between them.
std::chrono::milliseconds Gap(rig::Peer& peer, const std::string& first, const std::string& second) {
  using namespace std::chrono;
  if (!peer.WaitForRaw(first)) return milliseconds(-1);
  const auto t0 = steady_clock::now();
  const size_t at = peer.Raw().find(first);
  if (!peer.WaitForRaw(second, at + first.size())) return milliseconds(-1);
  return duration_cast<milliseconds>(steady_clock::now() - t0);
}

// The same for the caller's terminal.
::testing::AssertionResult ShowsCaller(const DoorRun& run, const ExpectedScreen& want, int first = 1, int last = 25,
                                       Duration timeout = rig::DefaultTimeout()) {
  std::string why;
  bool ok = run.WaitCaller(
      [&](const rig::ScreenShot& s) {
        why = want.Compare(s, first, last);
        return why.empty();
      },
      timeout);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// The local screen at the moment `text` had been written: cleared, light
// grey on black, and only the status line (bullet, space, `text`) on row 1.
::testing::AssertionResult LocalStatusAlone(rig::PtyProcess& local, const std::string& text) {
  if (!local.WaitForRaw(text)) return ::testing::AssertionFailure() << "never shown: " << local.Screen().Dump();
  const rig::ScreenShot shot = local.ScreenUpTo(local.Raw().find(text) + text.size());
  ExpectedScreen want(7, 0);
  want.Text(1, 1, "\xFE " + text, 7, 0);
  std::string why = want.Compare(shot);
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

class Verify : public ::testing::Test {
 protected:
  // The modem's answer to the dial command, registered when the door starts.
  std::string dial_reply = "BUSY";
  Duration dial_delay{300};
  void StartDoor() {
    run.modem.On("ATD", dial_reply, dial_delay);
    run.Start();
  }

  // Consent, country question, number confirmed.
  void Consent(char key = 'y') {
    ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?")) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send(std::string(1, key)));
  }
  void Country(char key = 'y') {
    ASSERT_TRUE(run.WaitCallerText("Are you calling from within")) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send(std::string(1, key)));
  }
  void Number(const std::string& typed) {
    ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
    ASSERT_TRUE(TypeKeys(run.caller(), typed));
    ASSERT_TRUE(run.caller().Send("\r"));
    ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?")) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send("y"));
  }
  void ToDialling(const std::string& typed = "01632 960731") {
    StartDoor();
    Consent();
    Country();
    Number(typed);
  }
  void ExpectExit() { EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump(); }

  DoorRun run;
};

// ---------------------------------------------------------------------------
// Introduction and consent

TEST_F(Verify, BannerIntroductionAndConsent) {
  StartDoor();
  EXPECT_TRUE(ShowsCaller(run, IntroScreen("")));
  // The sysop's screen mirrors the caller's.
  EXPECT_TRUE(Shows(run.door(), IntroScreen("")));
  // Other keys are ignored without echo.
  size_t before = run.caller().RawSize();
  ASSERT_TRUE(run.caller().Send("\r\x1b" "5x"));
  ASSERT_TRUE(run.caller().Settle(Duration(400)));
  EXPECT_EQ(run.caller().RawFrom(before), "");
  ASSERT_TRUE(run.caller().Send("y"));
  EXPECT_TRUE(ShowsCaller(run, IntroScreen("Yes")));
  Country();
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
}

TEST_F(Verify, KeysTypedDuringTheIntroductionAreDropped) {
  StartDoor();
  // 'n' arrives while the screen is being drawn: it must not answer.
  ASSERT_TRUE(run.caller().Send("n"));
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
  ASSERT_TRUE(run.caller().Settle(Duration(300)));
  ASSERT_TRUE(run.caller().Send("Y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
}

TEST_F(Verify, DeclineLogsAndDisconnects) {
  run.setup.socket_caller = true;  // the hang-up is seen on a socket
  run.setup.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});  // the pause is measured
  StartDoor();
  Consent('n');
  EXPECT_TRUE(ShowsCaller(run, IntroScreen("No")));
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.caller().WaitForEof()) << "the caller's line was not dropped";
  EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(350));  // after 500 ms
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"John Caller declined Callprover verification",
                                              "Disconnecting John Caller...", "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
  EXPECT_EQ(run.modem.Commands().size(), 3u);  // the three init attempts; no dial
}

// ---------------------------------------------------------------------------
// Number entry

class CountryQuestion : public Verify, public ::testing::WithParamInterface<const char*> {};

TEST_P(CountryQuestion, CentredIn76Columns) {
  run.setup.config.CountryName.assign_clean(GetParam());
  StartDoor();
  Consent();
  EXPECT_TRUE(ShowsCaller(run, CountryScreen(GetParam(), ""), 1, 25));
  ASSERT_TRUE(run.caller().Send("n"));
  EXPECT_TRUE(ShowsCaller(run, CountryScreen(GetParam(), "No"), 1, 16));
}

INSTANTIATE_TEST_SUITE_P(Names, CountryQuestion,
                         ::testing::Values("UK", "the United Kingdom of Great Britain & NI", "Wales"));

// The entry screen of a caller at home, for the checks of the ANSI loop.
ExpectedScreen EntryScreen(const std::string& entry, const std::string& question_answer, bool question) {
  ExpectedScreen s = CountryScreen("the United Kingdom", "Yes");
  s.Text(14, 17, "Your telephone number :  ", 14, 1);
  s.Spaces(39, 17, 27, 1, 7);
  s.Text(40, 17, entry, 1, 7);
  if (question) {
    s.Text(14, 19, "Did you enter your number correctly?  ", 15, 1);
    s.Text(52, 19, question_answer, 15, 1);
  }
  return s;
}

TEST_F(Verify, EntryLoopAnsi) {
  StartDoor();
  Consent();
  Country();
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  EXPECT_TRUE(ShowsCaller(run, EntryScreen("", "", false), 1, 24));
  // An empty entry asks again at once, without the question.
  size_t before = run.caller().RawSize();
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.caller().WaitForRaw("\x1b[17;40H", before));
  EXPECT_TRUE(ShowsCaller(run, EntryScreen("", "", false), 1, 24));
  // A wrong entry, "No": question blanked, prompt and field drawn again.
  ASSERT_TRUE(TypeKeys(run.caller(), "0161x"));
  ASSERT_TRUE(run.caller().Send("\r"));
  EXPECT_TRUE(ShowsCaller(run, EntryScreen("0161x", "", true), 1, 24));
  ASSERT_TRUE(run.caller().Send("n"));
  EXPECT_TRUE(ShowsCaller(run, EntryScreen("", "", false), 1, 24));
  EXPECT_EQ(run.CallerScreen().CursorCol(), 40);
  EXPECT_EQ(run.CallerScreen().CursorRow(), 17);
  // The retry; a key typed before the question is shown answers it.
  ASSERT_TRUE(TypeKeys(run.caller(), "01632 960731"));
  ASSERT_TRUE(run.caller().Send("\ry"));
  ASSERT_TRUE(run.WaitCallerText("Dialling :"));
  ExpectExit();
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
}

TEST_F(Verify, EntryLoopPlain) {
  run.setup.ansi = false;
  StartDoor();
  Consent();
  Country();
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(run.caller().Send("\r"));  // empty: asked again three lines below
  ASSERT_TRUE(TypeKeys(run.caller(), "0161"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  ASSERT_TRUE(run.caller().Send("n"));
  ASSERT_TRUE(run.WaitCallerText("No"));
  ASSERT_TRUE(TypeKeys(run.caller(), "01632 960731"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("correctly?  No"));
  ASSERT_TRUE(run.caller().WaitForRaw("Did you enter your number correctly?  ", run.caller().RawSize() - 60));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Dialling :"));
  ExpectExit();

  const std::string raw = run.caller().Raw();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << "an ANSI sequence went to a plain terminal";
  // The number-entry screen (from its form feed to the next one), rendered
  // on a screen tall enough that nothing scrolls away.
  const size_t question = raw.find("Are you calling from within");
  ASSERT_NE(question, std::string::npos);
  const size_t from = raw.rfind('\x0c', question), to = raw.find('\x0c', question);
  ASSERT_NE(from, std::string::npos);
  rig::Screen tall(80, 200, rig::Encoding::Cp437);
  tall.Feed(raw.substr(from + 1, to - from - 1));
  rig::ScreenShot s = tall.Shot();
  int col = 0, q = 0;
  ASSERT_TRUE(s.Find("Are you calling from within the United Kingdom?  Yes", &col, &q)) << s.TextDump();
  EXPECT_EQ(col, 1 + (76 - 49) / 2);
  auto row = [&](int r) { return s.RowText(r); };
  auto line = [](std::string t) { return t + std::string(80 - t.size(), ' '); };
  EXPECT_EQ(row(q + 3), line(std::string(13, ' ') + "Enter the telephone number you are calling from."));
  EXPECT_EQ(row(q + 4), line(std::string(13, ' ') + "Remember to include the STD code, e.g. 01632-960731"));
  const std::string prompt = std::string(14, ' ') + "Your telephone number :  ";
  EXPECT_EQ(row(q + 7), line(prompt));                       // the empty entry
  EXPECT_EQ(row(q + 10), line(prompt + "0161"));
  EXPECT_EQ(row(q + 12), line(std::string(13, ' ') + "Did you enter your number correctly?  No"));
  EXPECT_EQ(row(q + 15), line(prompt + "01632 960731"));    // three lines below the question
  EXPECT_EQ(row(q + 17), line(std::string(13, ' ') + "Did you enter your number correctly?  Yes"));
}

// The entry holds 25 characters; keys past them are dropped unshown.
TEST_F(Verify, EntryTakesAtMost25Characters) {
  const std::string typed = "0163 2960 7310 1234 56789";  // 25 characters, 21 digits
  StartDoor();
  Consent();
  Country();
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(TypeKeys(run.caller(), typed));
  const size_t before = run.caller().RawSize();
  ASSERT_TRUE(run.caller().Send("88"));
  ASSERT_TRUE(run.caller().Settle(Duration(300)));
  EXPECT_EQ(run.caller().RawFrom(before), "");
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  EXPECT_TRUE(ShowsCaller(run, EntryScreen(typed, "", true), 1, 24));
  ASSERT_TRUE(run.caller().Send("y"));
  ExpectExit();
  EXPECT_EQ(run.modem.Commands().back(), "ATDT016329607310123456789");
}

struct PrefixCase {
  const char* prefix;
  bool abroad;
  int verify_international;
  const char* typed;
  const char* dialled;
};

std::ostream& operator<<(std::ostream& os, const PrefixCase& c) {
  return os << "prefix \"" << c.prefix << "\" " << (c.abroad ? "abroad" : "at home") << " VerifyInternational "
            << c.verify_international << " typed \"" << c.typed << "\"";
}

class PrefixRules : public Verify, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixRules, DialledNumber) {
  const PrefixCase c = GetParam();
  run.setup.config.InternationalPrefix.assign_clean(c.prefix);
  run.setup.config.VerifyInternational = uint16_t(c.verify_international);
  StartDoor();
  Consent();
  Country(c.abroad ? 'N' : 'Y');
  Number(c.typed);
  ASSERT_TRUE(run.WaitCallerText("Thank you.")) << run.CallerScreen().Dump();
  ExpectExit();
  EXPECT_EQ(run.modem.Commands().back(), std::string("ATDT") + c.dialled);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, PrefixRules,
    ::testing::Values(PrefixCase{"+-", true, 0, "44 1632", "441632"},      // no digit: no prefix abroad
                      PrefixCase{"+-", false, 0, "0044 1632", "00441632"},  // and no test at home
                      PrefixCase{"00", false, 1, "0", "0"},                 // shorter than the prefix
                      PrefixCase{"", true, 0, "(33) 1-4", "3314"},
                      PrefixCase{"+010", true, 0, "33 1", "010331"}));

// ---------------------------------------------------------------------------
// The keypad

// Cursor positions in the stream, as (row, col).
std::vector<std::pair<int, int>> GotoPositions(const std::string& raw, std::vector<size_t>* offsets = nullptr) {
  std::vector<std::pair<int, int>> out;
  static const std::regex re("\x1b\\[([0-9]+);([0-9]+)H");
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), re); it != std::sregex_iterator(); ++it) {
    out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    if (offsets) offsets->push_back(size_t(it->position()));
  }
  return out;
}

TEST_F(Verify, KeypadAnimatedDigitByDigit) {
  dial_reply = "BUSY";
  dial_delay = Duration(4500);  // after the 12 key presses
  const std::string number = "016149960731";
  ToDialling("0161 4996 0731");
  ASSERT_TRUE(run.WaitCallerText("Please wait....."));
  const size_t keypad_end = run.caller().RawSize();
  ASSERT_TRUE(run.WaitCallerText("Thank you.", Duration(20000)));
  ExpectExit();

  const std::string raw = run.caller().Raw();
  const size_t start = raw.find("Please wait.....");
  ASSERT_NE(start, std::string::npos);
  ASSERT_LE(start, keypad_end);
  const size_t end = raw.find("Thank you.", start);
  std::vector<size_t> offsets;
  std::string anim = raw.substr(start, end - start);
  auto got = GotoPositions(anim, &offsets);

  std::vector<std::pair<int, int>> want;
  for (char d : number) {
    int col = d == '0' ? 21 : 13 + ((d - '1') % 3) * 8;
    int row = d == '0' ? 18 : 9 + ((d - '1') / 3) * 3;
    for (int look = 0; look < 2; ++look)
      for (int k = 0; k < 3; ++k) want.emplace_back(row + k, col);
  }
  want.emplace_back(17, 67);
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());  // what follows belongs to the thank-you screen
  EXPECT_EQ(got, want);

  // Each key pressed: replay the stream up to the start of its raised look.
  for (size_t k = 0; k < number.size(); ++k) {
    rig::Screen replay(80, 25, rig::Encoding::BbsCp437);
    replay.Feed(raw.substr(0, start + offsets[k * 6 + 3]));
    EXPECT_EQ(KeypadScreen(number, number[k]).Compare(replay.Shot(), 1, 23), "") << "digit " << k;
  }
  rig::Screen after(80, 25, rig::Encoding::BbsCp437);
  after.Feed(raw.substr(0, start + offsets[number.size() * 6]));
  EXPECT_EQ(KeypadScreen(number).Compare(after.Shot(), 1, 23), "");
}

TEST_F(Verify, KeypadWithoutAnimationAtSlowLines) {
  run.setup.baud = 2400;
  dial_reply = "BUSY";
  dial_delay = Duration(1500);
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber), 1, 25));
  ASSERT_TRUE(run.caller().Settle(Duration(500)));
  EXPECT_EQ(run.CallerScreen().CursorRow(), 23);
  EXPECT_EQ(run.CallerScreen().CursorCol(), 1);
  ASSERT_TRUE(run.WaitCallerText("Thank you."));
  ExpectExit();
  const std::string raw = run.caller().Raw();
  const size_t start = raw.find("Please wait.....");
  EXPECT_TRUE(GotoPositions(raw.substr(start, raw.find("Thank you.") - start)).empty());
}

// ---------------------------------------------------------------------------
// Verdicts

TEST_F(Verify, BusyAcceptsAndWritesPassLevel) {
  run.setup.config.LevelChanges = 2;
  run.setup.config.PassLevel.assign_clean("77");
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, ThankYouScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(run.modem.Commands().back(), "ATDT" + kNumber);
  EXPECT_EQ(run.ExitInfoNow(), WithLevel(run.ExitInfoBefore(), 77));
  EXPECT_FALSE(run.NumFileExists());
}

TEST_F(Verify, MinutesLeftWrittenAsCountedDown) {
  run.setup.config.LevelChanges = 3;
  run.setup.config.PassLevel.assign_clean("77");
  run.setup.env.push_back({"CALPRV_TEST_TICK_MS", "1"});  // a minute in about a second
  run.setup.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});  // the call's pauses outlast that minute
  ToDialling();
  ExpectExit();
  std::string now = run.ExitInfoNow();
  ASSERT_EQ(now.size(), run.ExitInfoBefore().size());
  const size_t minutes = door::ExitInfoRecord::kMinutesLeft;
  uint16_t left = bytes::GetU16(reinterpret_cast<const uint8_t*>(now.data()) + minutes);
  EXPECT_LT(left, 60);
  std::string want = WithLevel(run.ExitInfoBefore(), 77);
  bytes::PutU16(reinterpret_cast<uint8_t*>(want.data()) + minutes, left);
  EXPECT_EQ(now, want);
}

struct Failure {
  const char* reply;
  int action;
  const char* logged;  // the "Modem response = " text
};

std::ostream& operator<<(std::ostream& os, const Failure& f) {
  return os << "reply \"" << f.reply << "\" FailureAction " << f.action;
}

// "NO_CARRIER_action_0" and so on.
std::string FailureName(const ::testing::TestParamInfo<Failure>& info) {
  std::string name;
  for (const char* p = info.param.reply; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name + "_action_" + std::to_string(info.param.action);
}

class Rejection : public Verify, public ::testing::WithParamInterface<Failure> {};

TEST_P(Rejection, FailureActions) {
  const Failure f = GetParam();
  run.setup.config.FailureAction = uint16_t(f.action);
  run.setup.config.LevelChanges = 1;
  run.setup.config.FailLevel.assign_clean("3");
  dial_reply = f.reply;
  dial_delay = Duration(300);
  ToDialling();
  switch (f.action) {
    case 0: EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber), 1, 25)); break;
    case 1: EXPECT_TRUE(ShowsCaller(run, WarningScreen())); break;
    default: EXPECT_TRUE(ShowsCaller(run, FailureScreen(false))); break;
  }
  ExpectExit();
  Lines want = Startup() + Lines{"Dialling " + kNumber, std::string("Modem response = ") + f.logged,
                                 kNumber + " FAILED!"};
  if (f.action == 0) want.push_back("Configuration specifies no action");
  want.push_back("User John Caller has been rejected");
  if (f.action == 2) want.push_back("Disconnecting John Caller...");
  want.push_back("Callprover exiting...");
  EXPECT_EQ(run.LogLines(), want);
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");  // created with the number
  EXPECT_EQ(run.ExitInfoNow(), WithLevel(run.ExitInfoBefore(), 3));
}

INSTANTIATE_TEST_SUITE_P(Replies, Rejection,
                         ::testing::Values(Failure{"NO CARRIER", 0, "NO CARRIER"}, Failure{"NO CARRIER", 1, "NO CARRIER"},
                                           Failure{"NO CARRIER", 2, "NO CARRIER"}, Failure{"NO ANSWER", 0, "NO ANSWER"},
                                           Failure{"NO ANSWER", 1, "NO ANSWER"}, Failure{"NO ANSWER", 2, "NO ANSWER"},
                                           Failure{"CONNECT 33600", 0, "CONNECT 33600"},
                                           Failure{"connect 2400/ARQ", 1, "CONNECT 2400/ARQ"},
                                           Failure{"CONN", 2, "CONN"}),
                         FailureName);

TEST_F(Verify, FailureScreenWithMessageQuestionDeclined) {
  run.setup.config.FailureAction = 2;
  run.setup.config.LeaveMessage = 1;
  dial_reply = "NO CARRIER";
  dial_delay = Duration(300);
  run.setup.socket_caller = true;
  ToDialling();
  ASSERT_TRUE(run.WaitCallerText("Do you want to leave a message for the sysop?"));
  ASSERT_TRUE(run.caller().Send("n"));
  EXPECT_TRUE(ShowsCaller(run, FailureScreen(true)));
  EXPECT_TRUE(run.caller().WaitForEof());
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO CARRIER",
                                              kNumber + " FAILED!", "User declined to leave message",
                                              "User John Caller has been rejected", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());  // LevelChanges 0
}

TEST_F(Verify, NoDialtoneIsALocalFault) {
  run.setup.config.LevelChanges = 3;
  dial_reply = "NO DIALTONE";
  dial_delay = Duration(300);
  ToDialling();
  EXPECT_TRUE(LocalStatusAlone(run.door(), "No dialtone!  The Callprover modem is not plugged in!"));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO DIALTONE",
                                              "Cannot dial out from modem 2", "Callprover exiting..."}));
  EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber), 1, 25));  // nothing more for the caller
  EXPECT_EQ(run.caller().Raw().find("No dialtone"), std::string::npos);
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

TEST_F(Verify, UnknownFailureActionReadsOn) {
  run.setup.config.FailureAction = 5;
  dial_reply = "NO CARRIER";
  dial_delay = Duration(300);
  ToDialling();
  ASSERT_TRUE(run.WaitCallerText("Please wait....."));
  // The failure was logged and the loop waits for more.
  ASSERT_TRUE(Eventually([&] { return run.LogText().find("FAILED!") != std::string::npos; })) << run.LogText();
  run.modem.Send("\r\nBUSY\r\n");
  EXPECT_TRUE(ShowsCaller(run, ThankYouScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO CARRIER",
                                              kNumber + " FAILED!", "Modem response = BUSY",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
}

TEST_F(Verify, EmptyNoAnswerResponseFailsOnTheFirstEmptyLine) {
  run.setup.config.NoAnswerResponse.assign_clean("");
  run.setup.config.FailureAction = 0;
  ToDialling();  // the modem answers BUSY, but the empty line before it comes first
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, kNumber + " FAILED!",
                                              "Configuration specifies no action",
                                              "User John Caller has been rejected", "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
}

TEST_F(Verify, EmptyBusyResponsePassesOnTheFirstEmptyLine) {
  run.setup.config.BusyResponse.assign_clean("");
  dial_reply = "NO CARRIER";
  dial_delay = Duration(300);
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, ThankYouScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "User John Caller has been accepted",
                                              "Callprover exiting..."}));
}

TEST_F(Verify, LowerCaseReplyNeverMatchesAndTheWaitIsBounded) {
  run.setup.config.BusyResponse.assign_clean("busy");
  run.setup.config.LevelChanges = 3;
  // Longer than the animation of the 11 digits (3.3 s), which runs first.
  run.setup.env.push_back({"CALPRV_TEST_DIAL_WAIT_MS", "6000"});
  ToDialling();
  EXPECT_TRUE(LocalStatusAlone(run.door(), "No response from Callprover modem!"));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "No response from Callprover modem", "Callprover exiting..."}));
  EXPECT_TRUE(ShowsCaller(run, KeypadScreen(kNumber), 1, 25));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

TEST_F(Verify, SilentModemEndsWithoutVerdict) {
  dial_reply = "";  // never answers the dial
  run.setup.env.push_back({"CALPRV_TEST_DIAL_WAIT_MS", "2000"});
  ToDialling();
  ExpectExit();
  // Back to the BBS with the caller on line: no "Disconnecting" line.
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "No response from Callprover modem",
                                              "Callprover exiting..."}));
}

// Waits until the modem has the dial command (the door purged its input
// before it sent that).
bool Dialled(const rig::ScriptedModem& modem) {
  return Eventually([&] {
    const Lines c = modem.Commands();
    return !c.empty() && c.back().rfind("ATD", 0) == 0;
  });
}

// A modem that sends RING after RING at full speed: the log takes the first
// lines of the dial, one line with the count of the rest, and the decisive
// reply whenever it comes.
TEST_F(Verify, BabblingModemIsLoggedWithinBounds) {
  constexpr int kRings = 5000;
  dial_reply = "";
  run.setup.baud = 2400;  // no animation: the door reads the flood at once
  ToDialling();
  ASSERT_TRUE(Dialled(run.modem));
  std::string flood;
  for (int i = 0; i < kRings; ++i) flood += "RING\r\n";
  run.modem.Send(flood);
  run.modem.Send("BUSY\r\n");
  ExpectExit();
  Lines log = run.LogLines();
  Lines want = Startup() + Lines{"Dialling " + kNumber};
  for (int i = 0; i < door::kLoggedModemReplies; ++i) want.push_back("Modem response = RING");
  const size_t count_at = want.size();
  want.push_back("");
  want = want + Lines{"Modem response = BUSY", "User John Caller has been accepted", "Callprover exiting..."};
  ASSERT_EQ(log.size(), want.size()) << ::testing::PrintToString(log);
  std::smatch m;
  const std::regex count_line("([0-9]+) more modem responses not logged");
  ASSERT_TRUE(std::regex_match(log[count_at], m, count_line)) << log[count_at];
  // Every RING the modem got across is counted (a line the modem could not
  // write is lost on the way, as on a real line).
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_LE(std::stoi(m[1]), kRings - door::kLoggedModemReplies);
  log[count_at] = "";
  EXPECT_EQ(log, want);
}

TEST_F(Verify, BabblingModemUntilTheBoundedWait) {
  dial_reply = "";
  run.setup.baud = 2400;
  run.setup.env.push_back({"CALPRV_TEST_DIAL_WAIT_MS", "1500"});
  ToDialling();
  ASSERT_TRUE(Dialled(run.modem));
  std::string flood;
  for (int i = 0; i < 200000; ++i) flood += "RING\r\n";
  run.modem.Send(flood);  // more than the door takes in the bound
  ExpectExit();
  Lines log = run.LogLines();
  ASSERT_EQ(log.size(), Startup().size() + 1 + door::kLoggedModemReplies + 3) << ::testing::PrintToString(log);
  EXPECT_EQ(log[log.size() - 4], "Modem response = RING");
  EXPECT_TRUE(std::regex_match(log[log.size() - 3], std::regex("[1-9][0-9]* more modem responses not logged")))
      << log[log.size() - 3];
  EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"No response from Callprover modem", "Callprover exiting..."}));
}

// A caller's name and a modem's reply with control bytes in them: each log
// line stays one line, the bytes shown in caret notation.
TEST_F(Verify, ControlBytesFromOutsideAreShownInTheLog) {
  run.setup.user = "Eve\r\n> 01-Mar\x1b[2J\x1a!";
  dial_reply = "\x1b[31mring\x7f\r\nBUSY";
  ToDialling();
  ExpectExit();
  const std::string name = "Eve^M^J> 01-Mar^[[2J^Z!";
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering " + name,
                                   "Dialling " + kNumber, "Modem response = ^[[31MRING^?", "Modem response = BUSY",
                                   "User " + name + " has been accepted", "Callprover exiting..."}));
}

// ---------------------------------------------------------------------------
// The bad-number list

// A FIFO or a device in place of CALPRV.NUM is no list: the screening finds
// nothing in it and the number cannot be added (logged), without the door
// waiting on the FIFO or reading /dev/zero for ever.
class VerifyListInPlace : public Verify, public ::testing::WithParamInterface<bool> {};

TEST_P(VerifyListInPlace, FifoOrDeviceInPlaceOfTheListIsNoList) {
  const bool fifo = GetParam();
  DoorRun r;
  const std::string list = r.home() + "/CALPRV.NUM";
  if (fifo) {
    ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
  } else {
    ASSERT_EQ(symlink("/dev/zero", list.c_str()), 0);
  }
  r.setup.config.FailureAction = 0;
  r.modem.On("ATD", "NO CARRIER", Duration(300));
  r.Start();
  ASSERT_TRUE(r.WaitCallerText("Do you wish to continue?")) << r.CallerScreen().Dump();
  ASSERT_TRUE(r.caller().Send("y"));
  ASSERT_TRUE(r.WaitCallerText("Are you calling from within")) << r.CallerScreen().Dump();
  ASSERT_TRUE(r.caller().Send("y"));
  ASSERT_TRUE(r.WaitCallerText("Your telephone number :")) << r.CallerScreen().Dump();
  ASSERT_TRUE(TypeKeys(r.caller(), "01632 960731"));
  ASSERT_TRUE(r.caller().Send("\r"));
  ASSERT_TRUE(r.WaitCallerText("Did you enter your number correctly?")) << r.CallerScreen().Dump();
  ASSERT_TRUE(r.caller().Send("y"));
  EXPECT_TRUE(r.WaitExit()) << r.door().Screen().Dump();
  EXPECT_EQ(r.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO CARRIER",
                                            kNumber + " FAILED!", "Configuration specifies no action",
                                            "Could not add " + kNumber + " to CALPRV.NUM",
                                            list + ": not a regular file",
                                            "User John Caller has been rejected", "Callprover exiting..."}));
  struct stat st;
  ASSERT_EQ(lstat(list.c_str(), &st), 0);
  EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Lists, VerifyListInPlace, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "fifo" : "dev_zero");
                         });

TEST_F(Verify, NumberBarredByAPatternIsAddedAsItsOwnLine) {
  run.setup.num_file = true;
  run.setup.num_text = "0181\n0163?\r\n";  // edited on Linux: LF-only lines
  run.setup.config.FailureAction = 1;
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, WarningScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Duplicate bad number " + kNumber, "User John Caller has been rejected",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), "0181\n0163?\r\n" + kNumber + "\r\n");
  EXPECT_EQ(run.modem.Commands().size(), 3u);  // never dialled
}

TEST_F(Verify, RejectedNumberAlreadyListedIsNotAddedTwice) {
  run.setup.num_file = true;
  run.setup.num_text = "0181\r\n" + kNumber + "\r\n";
  run.setup.config.FailureAction = 0;
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Duplicate bad number " + kNumber, "Configuration specifies no action",
                                              "User John Caller has been rejected", "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), run.setup.num_text);
}

// ---------------------------------------------------------------------------
// Security levels

TEST_F(Verify, IllegalLevelTextLeavesExitInfoAlone) {
  run.setup.config.LevelChanges = 3;
  run.setup.config.PassLevel.assign_clean("70000");
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "User John Caller has been accepted", "Illegal security level value!",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

TEST_F(Verify, LevelWrittenOnlyWithItsBit) {
  run.setup.config.LevelChanges = 1;  // after a failure only
  run.setup.config.PassLevel.assign_clean("77");
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

// ---------------------------------------------------------------------------
// The early ends of number entry

TEST_F(Verify, NoDigitsIsNotCarriedOut) {
  run.setup.config.LevelChanges = 3;
  run.setup.socket_caller = true;
  ToDialling("abc-()");
  EXPECT_TRUE(ShowsCaller(run, NotCarriedOutScreen()));
  EXPECT_TRUE(run.caller().WaitForEof());
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"John Caller did not enter a number", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

TEST_F(Verify, HomeCallerWithTheInternationalPrefixIsNotCarriedOut) {
  run.setup.config.InternationalPrefix.assign_clean("+00-");
  run.setup.config.LevelChanges = 3;
  ToDialling("0044 1632 960731");
  EXPECT_TRUE(ShowsCaller(run, NotCarriedOutScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"International number - 00441632960731", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

TEST_F(Verify, CallerAbroadNotCheckedIsAcceptedUnscreened) {
  run.setup.config.VerifyInternational = 1;
  run.setup.config.InternationalPrefix.assign_clean("010-");
  run.setup.config.LevelChanges = 2;
  run.setup.config.PassLevel.assign_clean("90");
  run.setup.num_file = true;
  run.setup.num_text = "*\r\n";  // would bar every number
  run.setup.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});  // the pause is measured
  StartDoor();
  Consent();
  Country('n');
  Number("+44 (0)1632 960731");
  EXPECT_TRUE(ShowsCaller(run, NotCheckedScreen()));
  const auto shown = std::chrono::steady_clock::now();
  ExpectExit();
  EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(1600));  // shown for 2 s
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"International number 0104401632960731 not checked",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), "*\r\n");
  EXPECT_EQ(run.ExitInfoNow(), WithLevel(run.ExitInfoBefore(), 90));
  EXPECT_EQ(run.modem.Commands().size(), 3u);  // never dialled
}

TEST_F(Verify, CallerAbroadCheckedDialsWithThePrefix) {
  run.setup.config.InternationalPrefix.assign_clean("010-");
  StartDoor();
  Consent();
  Country('n');
  Number("44 1632 960731");
  ASSERT_TRUE(run.WaitCallerText("Thank you."));
  ExpectExit();
  EXPECT_EQ(run.modem.Commands().back(), "ATDT010441632960731");
}


TEST_F(Verify, CallerHangingUpWhileTheModemDialsEndsAtOnce) {
  dial_reply = "";  // the modem says nothing: only the caller's line can end the wait
  ToDialling();
  ASSERT_TRUE(run.WaitCallerText("Please wait....."));
  ASSERT_TRUE(Eventually([&] { return run.LogText().find("Dialling") != std::string::npos; }));
  run.HangUpCaller();
  ExpectExit();  // long before the two-minute bound
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Lost carrier!", "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}


// -L: the sysop is the caller, at the local keyboard; the screens are on
// the door's own terminal alone.
TEST_F(Verify, LocalModeOnTheSysopsScreen) {
  run.setup.local_option = true;
  run.setup.config.LevelChanges = 3;
  StartDoor();
  rig::PtyProcess& local = run.door();
  ASSERT_TRUE(local.WaitForText("Do you wish to continue?")) << local.Screen().Dump();
  EXPECT_TRUE(Shows(local, IntroScreen("")));
  ASSERT_TRUE(local.Send("y"));
  ASSERT_TRUE(local.WaitForText("Are you calling from within")) << local.Screen().Dump();
  ASSERT_TRUE(local.Send("y"));
  ASSERT_TRUE(local.WaitForText("Your telephone number :"));
  ASSERT_TRUE(local.Send("01632 960731"));
  ASSERT_TRUE(local.WaitForText("01632 960731")) << local.Screen().Dump();
  ASSERT_TRUE(local.Send("\r"));
  ASSERT_TRUE(local.WaitForText("Did you enter your number correctly?"));
  ASSERT_TRUE(local.Send("y"));
  EXPECT_TRUE(Shows(local, ThankYouScreen(), 1, 25, rig::Scaled(Duration(15000))));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Sam Sysop",
                                   "Dialling " + kNumber, "Modem response = BUSY", "User Sam Sysop has been accepted",
                                   "Callprover exiting..."}));
  EXPECT_EQ(run.caller().RawSize(), 0u);  // nothing on the caller's line
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());  // not read, so never replaced
}


TEST_F(Verify, IllegalFailLevelIsLoggedBeforeTheDisconnect) {
  run.setup.config.FailureAction = 2;
  run.setup.config.LevelChanges = 1;
  run.setup.config.FailLevel.assign_clean("-5");
  dial_reply = "NO ANSWER";
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO ANSWER",
                                              kNumber + " FAILED!", "User John Caller has been rejected",
                                              "Illegal security level value!", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
}

TEST_F(Verify, RejectionWithOnlyThePassBitLeavesExitInfoAlone) {
  run.setup.config.FailureAction = 1;
  run.setup.config.LevelChanges = 2;
  run.setup.config.FailLevel.assign_clean("3");
  dial_reply = "NO CARRIER";
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}


// ---------------------------------------------------------------------------
// The pauses: 500 ms after "Yes", 100 + 200 ms a key press, the thank-you
// box for 2 s (lower bounds only: a loaded machine only makes them longer),
// at their full length.

TEST_F(Verify, PausesOfAnAcceptedCall) {
  using std::chrono::milliseconds;
  dial_delay = Duration(100);  // the reply waits while the keys are pressed
  run.setup.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});
  StartDoor();
  Consent();
  EXPECT_GE(Gap(run.caller(), "Yes", "\x1b[2J"), milliseconds(350));
  Country();
  Number("01632 960731");
  // 11 digits at 300 ms each between the keypad and the cursor's last place.
  EXPECT_GE(Gap(run.caller(), "Please wait.....", "\x1b[17;67H"), milliseconds(11 * 300 - 300));
  ASSERT_TRUE(run.caller().WaitForRaw("Returning to the BBS..."));
  const auto shown = std::chrono::steady_clock::now();
  ExpectExit();
  EXPECT_GE(std::chrono::steady_clock::now() - shown, milliseconds(1600));
}

TEST_F(Verify, WarningStaysTwoSeconds) {
  run.setup.config.FailureAction = 1;
  dial_reply = "NO CARRIER";
  run.setup.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});
  ToDialling();
  ASSERT_TRUE(run.caller().WaitForRaw("Notifying the sysop...."));
  const auto shown = std::chrono::steady_clock::now();
  ExpectExit();
  EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(1600));
  EXPECT_TRUE(ShowsCaller(run, WarningScreen()));
}

// ---------------------------------------------------------------------------
// The order of the writes of a rejection, seen through inotify: a log line
// closes CALPRV.LOG after writing (L), the list's append closes CALPRV.NUM
// (N), the level's write-back replaces EXITINFO.BBS (X).

class FileEvents {
 public:
  FileEvents(const std::string& home, const std::string& bbs) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
      inotify_add_watch(fd_, home.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
      inotify_add_watch(fd_, bbs.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
  }
  ~FileEvents() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The tags in the order the events came, a run of one tag as one (the
  // kernel merges like events that wait unread, and a write-back opens the
  // file before it replaces it).
  std::string Tags() {
    alignas(inotify_event) char buf[1 << 16];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        const std::string name = ev->len ? ev->name : "";
        char tag = name == "CALPRV.LOG" ? 'L' : name == "CALPRV.NUM" ? 'N' : name == "EXITINFO.BBS" ? 'X' : 0;
        if (tag && (tags_.empty() || tags_.back() != tag)) tags_ += tag;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return tags_;
  }

 private:
  int fd_;
  std::string tags_;
};

TEST_F(Verify, RejectionWritesTheListBeforeItsLineAndTheLevelAfter) {
  run.setup.config.FailureAction = 1;
  run.setup.config.LevelChanges = 1;
  run.setup.config.FailLevel.assign_clean("3");
  dial_reply = "NO ANSWER";
  StartDoor();
  FileEvents events(run.home(), run.bbs());
  ASSERT_TRUE(events.ok());
  Consent();
  Country();
  Number("01632 960731");
  ExpectExit();
  ASSERT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO ANSWER",
                                              kNumber + " FAILED!", "User John Caller has been rejected",
                                              "Callprover exiting..."}));
  // ... FAILED!; the list; rejected; the level; exiting.
  EXPECT_EQ(events.Tags(), "LNLXL");
  EXPECT_EQ(run.ExitInfoNow(), WithLevel(run.ExitInfoBefore(), 3));
}

// ---------------------------------------------------------------------------
// Type-ahead, the order of the early ends and of the reply tests

// Keys typed ahead are dropped before the country question and before the
// message question, while the confirmation takes them (EntryLoopAnsi).
TEST_F(Verify, TypeAheadDroppedBeforeTheCountryAndMessageQuestions) {
  run.setup.config.FailureAction = 2;
  run.setup.config.LeaveMessage = 1;
  dial_reply = "NO CARRIER";
  StartDoor();
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?"));
  ASSERT_TRUE(run.caller().Send("yn"));  // the 'n' waits through the pause after "Yes"
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
  ASSERT_TRUE(run.caller().Settle(Duration(400)));
  EXPECT_TRUE(ShowsCaller(run, CountryScreen("the United Kingdom", "")));
  ASSERT_TRUE(run.caller().Send("y"));
  EXPECT_TRUE(ShowsCaller(run, CountryScreen("the United Kingdom", "Yes"), 1, 14));

  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(TypeKeys(run.caller(), "01632 960731"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  ASSERT_TRUE(run.caller().Send("yn"));  // the 'n' waits through the dialling
  ASSERT_TRUE(run.WaitCallerText("Do you want to leave a message for the sysop?"));
  ASSERT_TRUE(run.caller().Settle(Duration(400)));
  EXPECT_EQ(run.LogText().find("User declined to leave message"), std::string::npos) << run.LogText();
  EXPECT_FALSE(run.CallerScreen().Contains("sysop?  No")) << run.CallerScreen().Dump();
  ASSERT_TRUE(run.caller().Send("n"));
  EXPECT_TRUE(ShowsCaller(run, FailureScreen(true)));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO CARRIER",
                                              kNumber + " FAILED!", "User declined to leave message",
                                              "User John Caller has been rejected", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
}

// Digits are tested before the caller-abroad rule: with the prefix in front,
// an entry without digits would otherwise pass as "00" unchecked.
TEST_F(Verify, NoDigitsComesBeforeTheRuleForCallersAbroad) {
  run.setup.config.VerifyInternational = 1;
  run.setup.config.LevelChanges = 3;
  StartDoor();
  Consent();
  Country('n');
  Number("(++)");
  EXPECT_TRUE(ShowsCaller(run, NotCarriedOutScreen()));
  ExpectExit();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"John Caller did not enter a number", "Disconnecting John Caller...",
                                              "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  EXPECT_EQ(run.ExitInfoNow(), run.ExitInfoBefore());
}

struct ReplyOrderCase {
  const char* name;
  const char* no_carrier;
  const char* no_dialtone;
  const char* busy;
  int action;
  std::vector<std::string> lines;  // after "Dialling ..."
};

std::ostream& operator<<(std::ostream& os, const ReplyOrderCase& c) { return os << c.name; }

class ReplyOrder : public Verify, public ::testing::WithParamInterface<ReplyOrderCase> {};

// One reply that equals several configured replies: the tests run no
// carrier / no answer first, then no dial tone, then busy, on the same
// reply (a FailureAction outside 0..2 lets the later tests see it too).
TEST_P(ReplyOrder, TestsRunInTheirOrderOnTheSameReply) {
  const ReplyOrderCase& c = GetParam();
  run.setup.config.NoCarrierResponse.assign_clean(c.no_carrier);
  run.setup.config.NoDialtoneResponse.assign_clean(c.no_dialtone);
  run.setup.config.BusyResponse.assign_clean(c.busy);
  run.setup.config.FailureAction = uint16_t(c.action);
  dial_reply = "BUSY";
  ToDialling();
  ExpectExit();
  EXPECT_EQ(run.LogLines(), Startup() + Lines{"Dialling " + kNumber} + c.lines + Lines{"Callprover exiting..."});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyOrder,
    ::testing::Values(
        ReplyOrderCase{"failed_then_busy", "BUSY", "NO DIALTONE", "BUSY", 5,
                       {"Modem response = BUSY", kNumber + " FAILED!", "User John Caller has been accepted"}},
        ReplyOrderCase{"failed_then_no_dialtone", "BUSY", "BUSY", "NO CARRIER", 5,
                       {"Modem response = BUSY", kNumber + " FAILED!", "Cannot dial out from modem 2"}},
        ReplyOrderCase{"failed_before_no_dialtone", "BUSY", "BUSY", "NO CARRIER", 0,
                       {"Modem response = BUSY", kNumber + " FAILED!", "Configuration specifies no action",
                        "User John Caller has been rejected"}},
        ReplyOrderCase{"no_dialtone_before_busy", "NO CARRIER", "BUSY", "BUSY", 0,
                       {"Modem response = BUSY", "Cannot dial out from modem 2"}}),
    [](const ::testing::TestParamInfo<ReplyOrderCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The check modem's DTR, seen on a socket: lowering it shuts the line down.

struct DtrCase {
  const char* reply;
  bool hung_up;
};

std::ostream& operator<<(std::ostream& os, const DtrCase& c) { return os << "reply \"" << c.reply << "\""; }

class CheckModemDtr : public Verify, public ::testing::WithParamInterface<DtrCase> {};

// A connection is hung up at once (DTR lowered) and counts as no carrier; a
// plain no-carrier reply leaves the line alone. FailureAction 5 keeps the
// door reading, so a hang-up seen now is the door's own, not its end.
TEST_P(CheckModemDtr, DroppedOnlyForAConnection) {
  const DtrCase c = GetParam();
  run.setup.socket_modem = true;
  run.setup.config.FailureAction = 5;
  const auto bound = rig::Scaled(Duration(8000));
  run.setup.env.push_back({"CALPRV_TEST_DIAL_WAIT_MS", std::to_string(bound.count())});
  run.Start();
  rig::SocketCaller& modem = run.socketModem();
  ASSERT_TRUE(modem.WaitForRaw("\r")) << "no init command";
  ASSERT_TRUE(modem.Send("OK\r\n"));
  Consent();
  Country();
  Number("01632 960731");
  const size_t before = modem.RawSize();
  ASSERT_TRUE(modem.WaitForRaw("ATDT" + kNumber + "\r", before)) << modem.Raw();
  ASSERT_TRUE(modem.Send(std::string("\r\n") + c.reply + "\r\n"));
  ASSERT_TRUE(Eventually([&] { return run.LogText().find("FAILED!") != std::string::npos; })) << run.LogText();
  if (c.hung_up) {
    EXPECT_TRUE(modem.WaitForEof(bound)) << "DTR was not lowered";
    // Hung up while the door still waits, long before the bound runs out.
    EXPECT_EQ(run.LogText().find("No response"), std::string::npos) << run.LogText();
    ExpectExit();  // the bound on the wait ends it
    EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, std::string("Modem response = ") + c.reply,
                                                kNumber + " FAILED!", "No response from Callprover modem",
                                                "Callprover exiting..."}));
  } else {
    ASSERT_TRUE(modem.Settle(Duration(500)));
    EXPECT_FALSE(modem.Eof());
    ASSERT_TRUE(modem.Send("\r\nBUSY\r\n"));
    ExpectExit();
    EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, std::string("Modem response = ") + c.reply,
                                                kNumber + " FAILED!", "Modem response = BUSY",
                                                "User John Caller has been accepted", "Callprover exiting..."}));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, CheckModemDtr,
                         ::testing::Values(DtrCase{"CONNECT 9600", true}, DtrCase{"NO CARRIER", false}));

// ---------------------------------------------------------------------------
// The check line's limits on a modem line: off unless the sysop sets them.
// Each run is one more door of the same board: its home gets CALPRV.USE as
// the run before left it.

TEST(ModemLimits, AModemLineDialsAnyNumberAndKeepsNoCountUnlessTheVariablesAreSet) {
  std::string use;
  auto dial = [&](const std::vector<std::pair<std::string, std::string>>& env, const std::string& line_file = "") {
    auto run = std::make_unique<DoorRun>();
    if (!use.empty()) rig::WriteFile(run->home() + "/CALPRV.USE", use);
    if (!line_file.empty()) rig::WriteFile(run->home() + "/CALPRV.LINE", line_file);
    run->setup.env = env;
    run->modem.On("ATD", "BUSY", Duration(300));
    run->Start();
    EXPECT_TRUE(run->WaitCallerText("Do you wish to continue?")) << run->CallerScreen().Dump();
    EXPECT_TRUE(run->caller().Send("y"));
    EXPECT_TRUE(run->WaitCallerText("Are you calling from within")) << run->CallerScreen().Dump();
    EXPECT_TRUE(run->caller().Send("y"));
    EXPECT_TRUE(run->WaitCallerText("Your telephone number :")) << run->CallerScreen().Dump();
    EXPECT_TRUE(TypeKeys(run->caller(), "0909 879 0000"));  // premium rate
    EXPECT_TRUE(run->caller().Send("\r"));
    EXPECT_TRUE(run->WaitCallerText("Did you enter your number correctly?")) << run->CallerScreen().Dump();
    EXPECT_TRUE(run->caller().Send("y"));
    EXPECT_TRUE(run->WaitExit()) << run->door().Screen().Dump();
    use = rig::ReadFile(run->home() + "/CALPRV.USE");
    return run;
  };
  const Lines accepted{"Dialling 09098790000", "Modem response = BUSY", "User John Caller has been accepted",
                       "Callprover exiting..."};

  auto plain = dial({});  // dialled as ever, and nothing counted
  EXPECT_EQ(plain->LogLines(), Startup() + accepted);
  EXPECT_FALSE(rig::FileExists(plain->home() + "/CALPRV.USE"));

  auto kinds = dial({{"CALPRV_DIAL_KINDS", "fixed,mobile"}});
  EXPECT_EQ(kinds->LogLines(), (Startup() + Lines{"Number 09098790000 not dialled: premium rate",
                                                 "User John Caller has been rejected", "Disconnecting John Caller...",
                                                 "Callprover exiting..."}));
  for (const std::string& command : kinds->modem.Commands()) EXPECT_NE(command.rfind("ATD", 0), 0u) << command;

  // The same kept in CALPRV.LINE, as calpcfg's Check line dialog writes it.
  auto kept = dial({}, "CALPRV_DIAL_KINDS=fixed,mobile\n");
  EXPECT_EQ(kept->LogLines(), (Lines{"Callprover activated", "CALPRV_DIAL_KINDS from CALPRV.LINE",
                                     "Modem response = OK", "Callprovering John Caller",
                                     "Number 09098790000 not dialled: premium rate",
                                     "User John Caller has been rejected", "Disconnecting John Caller...",
                                     "Callprover exiting..."}));

  auto first = dial({{"CALPRV_DAY_CALLS", "1"}});
  EXPECT_EQ(first->LogLines(), Startup() + accepted);
  auto second = dial({{"CALPRV_DAY_CALLS", "1"}});
  EXPECT_EQ(second->LogLines(),
            (Startup() + Lines{"Check call not made: the day's budget of 1 check calls is spent (CALPRV_DAY_CALLS)",
                               "Telling the sysop that the day's budget is spent",
                               "Could not open Hudson message base",  // the fixture lays out none
                               "Callprover exiting..."}));
}

}  // namespace
}  // namespace verify_test
