// The caller's line and the check modem end to end: the driver door
// (serial_driver) runs on its own pseudo-terminal (the local screen), the
// caller on a pseudo-terminal line or a socket pair, the check modem on a
// scripted Hayes modem or the built-in simulation.
#include <signal.h>

#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace {

using rig::Block;
using rig::Duration;

// The log's lines without their 23-character stamps.
std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> out;
  std::string all = rig::ReadFile(path);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find("\r\n", pos);
    // A last line without CR LF is taken up to the end of the file; pos then lies beyond
    // all.size() and the loop ends.
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    // The length test keeps substr(23) from throwing on a line shorter than a stamp; such a line
    // is returned as it is.
    out.push_back(line.size() >= 23 ? line.substr(23) : line);
    pos = end + 2;
  }
  return out;
}

// Compares whole lines, so "Callprover exiting..." is not found in a log that holds just
// "Callprover exiting to BBS...".
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l == text) return true;
  return false;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// This is the UTF-8 form, for the local screen. The log keeps the single byte, so checks on log
// lines write "\xFE" instead.
const std::string kBullet = "\xE2\x96\xA0";  // ■, code page 437 byte 0xFE

// Holds what one run of serial_driver needs. The options are handed over when a test constructs
// its rig::PtyProcess, so every environment entry and passed descriptor has to be added before
// that.
struct Door {
  rig::TempDir dir{"serial"};
  rig::ProcessOptions options;
  std::string log;

  explicit Door(std::vector<std::string> args) {
    options.program = rig::ProgramPath("serial_driver");
    options.args = std::move(args);
    options.workDir = dir.path();
    log = dir.File("CALPRV.LOG");
    options.env = {{"DRV_LOG", log}, {"CALPRV_TEST_TICK_MS", "5"}};
  }
  void Env(const std::string& k, const std::string& v) { options.env.push_back({k, v}); }
  std::vector<std::string> Log() const { return LogTexts(log); }
};

// The boxes of the two limit screens, from their top left corner (column
// 1, row 6). Attributes: '.' grey on black, W white on grey, K black on
// grey, B blue on grey, R red on grey, F blinking white on grey.
const std::map<char, int> kLegend = {{'.', 0x07}, {'W', 0x7F}, {'K', 0x70},
                                     {'B', 0x71}, {'R', 0x74}, {'F', 0xFF}};

// Repeats a string and not a character, because a box-drawing sign such as "─" takes three bytes
// in UTF-8.
std::string Rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n must not be negative: the cast would turn it into a huge length and the string constructor
// would throw.
std::string Sp(int n) { return std::string(size_t(n), ' '); }
// `inside` has to fill 37 columns, so that the row spans columns 21 to 59 like the borders. For
// example, 15 blanks, the 6 letters of "Sorry!" and 16 blanks make 37.
std::string Row(const std::string& inside) { return Sp(20) + "│" + inside + "│"; }
// The attribute counterpart of Row, with one legend letter per cell: 20 + 1 + 37 + 1 = 59. The
// left border is white and the right one black.
std::string Attr(const std::string& inside) { return std::string(20, '.') + "W" + inside + "K"; }

Block TimeLimitBox() {
  Block b;
  b.legend = kLegend;
  b.text = {Sp(20) + "┌" + Rep("─", 37) + "┐",
            Row(Sp(37)),
            Row(Sp(15) + "Sorry!" + Sp(16)),
            Row(Sp(37)),
            Row(Sp(6) + "Your time limit for this" + Sp(7)),
            Row(Sp(6) + "session has been used up." + Sp(6)),
            Row(Sp(37)),
            Row(Sp(11) + "Disconnecting..." + Sp(10)),
            Row(Sp(37)),
            Sp(20) + "└" + Rep("─", 37) + "┘"};
  std::string blank = Attr(std::string(37, 'W'));
  // Entry by entry these belong to the rows of b.text, so both lists must keep the same ten rows.
  // A text's colour runs on to the right border: in the "Sorry!" row, 22 blue cells are 6 letters
  // and 16 blanks.
  b.attrs = {Attr(std::string(37, 'W')),
             blank,
             Attr(std::string(15, 'W') + std::string(22, 'B')),
             blank,
             Attr(std::string(6, 'W') + std::string(31, 'R')),
             Attr(std::string(6, 'W') + std::string(31, 'R')),
             blank,
             Attr(std::string(11, 'W') + std::string(26, 'F')),
             blank,
             std::string(20, '.') + "W" + std::string(38, 'K')};
  return b;
}

Block InactivityBox() {
  Block b;
  b.legend = kLegend;
  b.text = {Sp(20) + "┌" + Rep("─", 37) + "┐",
            Row(Sp(37)),
            Row(Sp(8) + "Inactivity time-out" + Sp(10)),
            Row(Sp(37)),
            Row(Sp(10) + "Disconnecting..." + Sp(11)),
            Row(Sp(37)),
            Sp(20) + "└" + Rep("─", 37) + "┘"};
  std::string blank = Attr(std::string(37, 'W'));
  // Here the blinking white starts before its text: "Disconnecting..." follows 10 blanks, but only
  // 6 cells are plain white, so 4 blank cells, the 16 characters and 11 more blanks make up the 31
  // cells of F.
  b.attrs = {blank,
             blank,
             Attr(std::string(8, 'W') + std::string(29, 'B')),
             blank,
             Attr(std::string(6, 'W') + std::string(31, 'F')),
             blank,
             std::string(20, '.') + "W" + std::string(38, 'K')};
  return b;
}

// Row 6 follows from the clear and the five line ends sent ahead of the box. Polling works on the
// caller's screen because the box stays there; the local screen is cleared soon after and needs
// LocalShowedBlock.
bool ShowsBlock(rig::Peer& peer, const Block& block, std::string* why) {
  return peer.WaitFor([&](const rig::ScreenShot& s) { return s.Matches(1, 6, block, why); });
}

// The box as the local screen showed it, however briefly: the screen as it
// stood when the box's last corner had been drawn, before the exit
// routine cleared it.
bool LocalShowedBlock(rig::PtyProcess& door, const Block& block, std::string* why) {
  // The exit routine's text comes after the box, so once it has arrived the raw output holds the
  // whole box, even if the screen no longer shows it.
  if (!door.WaitForRaw("Returning to the BBS")) {
    *why = "the door never reached its exit routine";
    return false;
  }
  std::string raw = door.Raw();
  size_t end = raw.find("Returning to the BBS");
  // Searches backwards from the exit text for the last "┘", which is the bottom right corner of
  // the box.
  size_t corner = raw.rfind("\u2518", end);
  if (corner == std::string::npos) {
    *why = "no box corner drawn";
    return false;
  }
  // The corner takes three bytes in UTF-8; adding them replays the output up to and including the
  // corner, and nothing of the later clear.
  return door.ScreenUpTo(corner + 3).Matches(1, 6, block, why);
}

// Call this before examining door.Raw() or a replayed screen, as the wait for the end of the
// terminal is what makes the output complete. A failed ASSERT leaves this helper but not the test.
void ExpectOrderlyExit(rig::PtyProcess& door) {
  auto st = door.WaitExit();
  ASSERT_TRUE(st) << door.Screen().Dump();
  EXPECT_EQ(st->Str(), "exit 0");
  // The program may have ended before the rig read all it wrote: all of it
  // is there once its terminal reads as closed.
  EXPECT_TRUE(door.WaitForEof());
}

// Until the door has logged `text` (the log is written line by line).
bool WaitForLog(const Door& d, const std::string& text) {
  // The file is read afresh every 20 ms until the line turns up or the time is over. The steady
  // clock keeps a change of the system time from moving the limit.
  auto end = std::chrono::steady_clock::now() + rig::DefaultTimeout();
  while (std::chrono::steady_clock::now() < end) {
    if (Contains(d.Log(), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The local screen's rows (trailing blanks cut, up to the last non-blank
// row) as they stood once `text` had been drawn; empty when it never was.
std::vector<std::string> RowsWhen(const rig::PtyProcess& door, const std::string& text) {
  std::string raw = door.Raw();
  size_t at = raw.find(text);
  if (at == std::string::npos) return {};
  // Replays the output through the last byte of the first occurrence of `text`, so a later clear
  // has no effect. The text must stand in the raw output in one piece; an escape sequence within
  // it would hide it.
  rig::ScreenShot shot = door.ScreenUpTo(at + text.size());
  std::vector<std::string> rows;
  for (int r = 1; r <= shot.rows(); ++r) {
    std::string row = shot.RowText(r);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Blank rows between others stay in the list as empty strings, so each index still matches its
    // screen row; the loop below drops just the ones at the end.
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> StatusRows(std::initializer_list<std::string> texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(kBullet + " " + t);
  return out;
}

// --- The limit screens ----------------------------------------------------

TEST(SerialLimits, TimeLimitBoxOnBothScreensThenDisconnect) {
  Door d({"getkey"});
  rig::SocketCaller caller;
  d.Env("DRV_ANSI", "1");
  // With no minutes left, the first key wait that finds no key ends the session, so the test needs
  // to send nothing.
  d.Env("DRV_MINUTES", "0");
  d.options.passFds = {caller.ChildFd()};
  d.Env("FOSSIL_COM1", caller.FossilValue());
  rig::PtyProcess door(d.options);
  // Has to follow the door's start, which inherits the descriptor. A copy kept here could hold the
  // connection open and spoil the check for its end.
  caller.CloseChildEnd();

  std::string why;
  EXPECT_TRUE(ShowsBlock(caller, TimeLimitBox(), &why)) << why;
  EXPECT_TRUE(caller.WaitForEof()) << "the door shuts the connection down";
  ExpectOrderlyExit(door);
  // The local screen ends with ExitRoutine's text; the box was drawn first.
  EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
  // The exit routine has cleared the box from the screen by now, but the raw output still has it.
  EXPECT_NE(door.Raw().find("Sorry!"), std::string::npos);
  auto log = d.Log();
  ASSERT_GE(log.size(), 3u) << Join(log);
  EXPECT_EQ(log[log.size() - 3], "User ran out of session time");
  EXPECT_EQ(log[log.size() - 2], "Disconnecting Test Caller...");
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

// Without AnsiMode the caller gets the box's bytes alone: a form feed for
// the clear, no escape sequence, no colour code shown; both screens grey.
TEST(SerialLimits, PlainTerminalGetsTheBoxWithoutColours) {
  Door d({"getkey"});
  rig::SocketCaller caller;
  d.Env("DRV_MINUTES", "0");
  d.options.passFds = {caller.ChildFd()};
  d.Env("FOSSIL_COM1", caller.FossilValue());
  rig::PtyProcess door(d.options);
  caller.CloseChildEnd();
  Block box = TimeLimitBox();
  // Without the per-cell rows, the single attribute 0x07 is what the block is compared with, so a
  // cell in any other colour fails.
  box.attrs.clear();
  box.attr = 0x07;
  std::string why;
  EXPECT_TRUE(LocalShowedBlock(door, box, &why)) << why;
  EXPECT_TRUE(caller.WaitForEof());
  ExpectOrderlyExit(door);
  // The caller's bytes exactly (libvterm would take the form feed for a
  // line feed, so they are compared as sent).
  auto line = [](const std::string& inside) {
    return Sp(20) + "\xB3" + inside + "\xB3\r\n";
  };
  // The same box as TimeLimitBox, in code page 437 bytes. It comes to 625 bytes: the form feed and
  // five line ends make 11, the top border and eight rows 61 each, the bottom border 59, and the
  // last three line ends 6.
  std::string want = "\x0c" + Rep("\r\n", 5) + Sp(20) + "\xDA" + Rep("\xC4", 37) + "\xBF\r\n" +
                     line(Sp(37)) + line(Sp(15) + "Sorry!" + Sp(16)) + line(Sp(37)) +
                     line(Sp(6) + "Your time limit for this" + Sp(7)) +
                     line(Sp(6) + "session has been used up." + Sp(6)) + line(Sp(37)) +
                     line(Sp(11) + "Disconnecting..." + Sp(10)) + line(Sp(37)) + Sp(20) + "\xC0" +
                     Rep("\xC4", 37) + "\xD9" + Rep("\r\n", 3);
  // An exact match also proves that no colour reset follows the box when AnsiMode is off.
  EXPECT_EQ(caller.Raw(), want);
}

TEST(SerialLimits, LocalScreenMirrorsTheBoxInItsColours) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.Env("DRV_ANSI", "1");
  d.Env("DRV_MINUTES", "0");
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  std::string why;
  // Both screens are compared with the same block, colours included. LocalShowedBlock waits for
  // the exit text first, so the caller's box has been sent by the time it is looked for.
  EXPECT_TRUE(LocalShowedBlock(door, TimeLimitBox(), &why)) << why;
  std::string caller_why;
  EXPECT_TRUE(ShowsBlock(caller, TimeLimitBox(), &caller_why)) << caller_why;
  ExpectOrderlyExit(door);
}

TEST(SerialLimits, InactivityBoxAndItsLogLines) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.Env("DRV_ANSI", "1");
  // No key is ever sent, so this limit runs out while the driver's default of 60 minutes is far
  // from used up.
  d.Env("DRV_IDLE", "2");
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  std::string why;
  EXPECT_TRUE(ShowsBlock(caller, InactivityBox(), &why)) << why;
  EXPECT_TRUE(LocalShowedBlock(door, InactivityBox(), &why)) << why;
  ExpectOrderlyExit(door);
  auto log = d.Log();
  ASSERT_GE(log.size(), 3u) << Join(log);
  EXPECT_EQ(log[log.size() - 3], "User inactivity time-out");
  EXPECT_EQ(log[log.size() - 2], "Disconnecting Test Caller...");
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

// Both limits have run out at the first key wait, so the result depends on their order: time is
// tested before inactivity, and one box and one reason are given.
TEST(SerialLimits, BothLimitsAtOnceGiveTheTimeLimitBox) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.Env("DRV_ANSI", "1");
  d.Env("DRV_MINUTES", "0");
  d.Env("DRV_IDLE", "0");
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  std::string why;
  EXPECT_TRUE(ShowsBlock(caller, TimeLimitBox(), &why)) << why;
  ExpectOrderlyExit(door);
  auto log = d.Log();
  EXPECT_TRUE(Contains(log, "User ran out of session time")) << Join(log);
  EXPECT_FALSE(Contains(log, "User inactivity time-out")) << Join(log);
}

TEST(SerialLimits, AKeyAlreadyWaitingIsReturnedBeforeAnyCheck) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.Env("DRV_ANSI", "1");
  d.Env("DRV_MINUTES", "0");
  d.options.env.push_back(caller.FossilEnv(0));
  ASSERT_TRUE(caller.Send("x"));  // waiting in the line before the door starts
  rig::PtyProcess door(d.options);
  // The code of 'x' is 120. The first GetKey returns it although no time is left; the next finds
  // no key waiting, looks at the limits and draws the box. The raw bytes are searched because the
  // box clears the screen.
  EXPECT_TRUE(caller.WaitForRaw("<120>")) << caller.Raw();
  std::string why;
  EXPECT_TRUE(ShowsBlock(caller, TimeLimitBox(), &why)) << why;
  ExpectOrderlyExit(door);
}

TEST(SerialLimits, LocalModeNeverChecks) {
  Door d({"getkey"});
  d.Env("DRV_LOCAL", "1");
  d.Env("DRV_MINUTES", "0");
  d.Env("DRV_IDLE", "0");
  // Opening this path would fail and end the run at once, so a door that is still running shows
  // that the port was left alone.
  d.Env("FOSSIL_COM1", "/nonexistent");  // never opened in local mode
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(door.Settle(Duration(500)));
  // With both limits at zero, a key wait that checked them would have ended the door by now.
  EXPECT_TRUE(door.Running());
  ASSERT_TRUE(door.Send("a"));
  EXPECT_TRUE(door.WaitForText("<97>")) << door.Screen().Dump();
  // The driver ends on 'q' through ReturnToBbs; without it this run would go on waiting for keys.
  ASSERT_TRUE(door.Send("q"));
  ExpectOrderlyExit(door);
  auto log = d.Log();
  EXPECT_FALSE(Contains(log, "User ran out of session time")) << Join(log);
  EXPECT_FALSE(Contains(log, "User inactivity time-out")) << Join(log);
  EXPECT_FALSE(Contains(log, "Lost carrier!")) << Join(log);
}

// --- Lost carrier ------------------------------------------------------------

void ExpectLostCarrierEnd(rig::PtyProcess& door, const Door& d) {
  // Waits for the complete output first, since the checks below replay it up to a given byte.
  ExpectOrderlyExit(door);
  EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
  // The screen as it stood when "Lost carrier!" had been drawn: cleared
  // first, so the status line in light grey is all there is.
  std::string raw = door.Raw();
  size_t at = raw.find("Lost carrier!");
  ASSERT_NE(at, std::string::npos) << door.Screen().Dump();
  // "Lost carrier!" is 13 characters long, so the replay stops right behind the exclamation mark.
  rig::ScreenShot shot = door.ScreenUpTo(at + 13);
  std::string text = shot.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text, kBullet + " Lost carrier!") << shot.Dump();
  // All 80 cells are checked, the blank ones too, so a clear done while another colour was set
  // would show up here.
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(shot.Cell(c, 1).attr(), 0x07) << "column " << c;
  auto log = d.Log();
  ASSERT_GE(log.size(), 2u) << Join(log);
  EXPECT_EQ(log[log.size() - 2], "Lost carrier!");
  EXPECT_EQ(log.back(), "Callprover exiting...");
  // That line belongs to the limit screens, where the door ends the call itself; here the caller
  // has already gone.
  EXPECT_FALSE(Contains(log, "Disconnecting Test Caller...")) << Join(log);
}

TEST(SerialLostCarrier, InTheKeyWaitOnAPseudoTerminal) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(caller.Send("k"));
  // The answer to the key proves that start-up is over and the exit routine registered. Hanging up
  // sooner could end the run as in CallerGoneBeforeTheFirstByte, with a different log.
  ASSERT_TRUE(caller.WaitForRaw("<107>"));
  caller.HangUp();
  ExpectLostCarrierEnd(door, d);
}

TEST(SerialLostCarrier, InTheKeyWaitOnASocket) {
  Door d({"getkey"});
  rig::SocketCaller caller;
  d.options.passFds = {caller.ChildFd()};
  d.Env("FOSSIL_COM1", caller.FossilValue());
  rig::PtyProcess door(d.options);
  caller.CloseChildEnd();
  ASSERT_TRUE(caller.Send("k"));
  ASSERT_TRUE(caller.WaitForRaw("<107>"));
  // Closing a socket is seen by the door in another way than a pseudo-terminal hanging up, but the
  // same screen and log must come of it.
  caller.HangUp();
  ExpectLostCarrierEnd(door, d);
}

TEST(SerialLostCarrier, DuringALongShowTheRestIsNotSent) {
  Door d({"show-long"});
  rig::SocketCaller caller;
  d.options.passFds = {caller.ChildFd()};
  d.Env("FOSSIL_COM1", caller.FossilValue());
  d.Env("DRV_ANSI", "1");
  rig::PtyProcess door(d.options);
  caller.CloseChildEnd();
  // Makes sure the long output has begun, so that the hang-up falls into the middle of it.
  ASSERT_TRUE(caller.WaitForRaw("####"));
  caller.HangUp();
  ExpectLostCarrierEnd(door, d);
  // The full text has 15000 lines of 70 '#', or 1,050,000 bytes before colour codes and line ends.
  // Receiving less shows that the output was cut short.
  EXPECT_LT(caller.RawSize(), 15000u * 70u);
}

TEST(SerialLostCarrier, WhileReadingAModemReply) {
  Door d({"modem-wait"});
  rig::ScriptedCaller caller;
  rig::ScriptedModem modem;
  modem.On("ATZ", "OK");
  // The reply is now "OK\r" with nothing before it, which the first attempt accepts. After one
  // command the door is therefore reading modem lines, not sending.
  modem.SetFraming("", "\r");
  d.options.env.push_back(caller.FossilEnv(0));
  d.options.env.push_back(modem.FossilEnv(1));
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(modem.WaitForCommands(1));
  caller.HangUp();
  ExpectLostCarrierEnd(door, d);
}

TEST(SerialLostCarrier, CallerOnStdioHangsUp) {
  Door d({"getkey"});
  d.Env("FOSSIL_COM1", "stdio");
  // Needed for the wait below: without AnsiMode the door sends no attribute reset when it opens
  // the line.
  d.Env("DRV_ANSI", "1");
  d.options.encoding = rig::Encoding::Cp437;
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(door.WaitForRaw("\x1b[0m"));
  ASSERT_TRUE(door.Send("a"));
  EXPECT_TRUE(door.WaitForRaw("<97>")) << door.Raw();
  EXPECT_EQ(door.Raw().find("Returning"), std::string::npos) << "the local screen is headless";
  door.HangUp();
  // ExpectLostCarrierEnd cannot be used here, as it looks for the exit routine's text and the rows
  // of a local screen, and this run draws none.
  auto st = door.WaitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Str(), "exit 0");
  auto log = d.Log();
  ASSERT_GE(log.size(), 2u) << Join(log);
  EXPECT_EQ(log[log.size() - 2], "Lost carrier!");
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

// The door's own terminal hanging up (SIGHUP) ends it as a lost carrier.
TEST(SerialLostCarrier, HangupSignalEndsAsALostCarrier) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.Env("DRV_ANSI", "1");
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(caller.Send("k"));
  ASSERT_TRUE(caller.WaitForRaw("<107>"));
  // "<107>" is the last output before the next key wait, so whatever arrives beyond this size was
  // sent after the signal. AnsiMode is on so that a colour reset would be noticed.
  size_t before = caller.RawSize();
  door.Kill(SIGHUP);
  ExpectLostCarrierEnd(door, d);
  EXPECT_EQ(caller.RawFrom(before), "") << "nothing is sent to the caller";
}

TEST(SerialLostCarrier, SigtermEndsInOrder) {
  Door d({"getkey"});
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(caller.Send("k"));
  ASSERT_TRUE(caller.WaitForRaw("<107>"));
  door.Kill(SIGTERM);
  ExpectOrderlyExit(door);
  EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
  auto log = d.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Callprover exiting...");
  // SIGTERM runs the same exit routine as SIGHUP, but must not be reported as a lost caller.
  EXPECT_FALSE(Contains(log, "Lost carrier!")) << Join(log);
}

TEST(SerialLine, CallerOnStdioIsServed) {
  Door d({"readline", "25"});
  d.Env("FOSSIL_COM1", "stdio");
  d.Env("DRV_ANSI", "1");
  d.options.encoding = rig::Encoding::Cp437;
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(door.WaitForRaw("\x1b[0m"));  // the line is set up: keys are not echoed by the terminal
  // '{' is no character of a line; DEL and Ctrl-H each take one back.
  ASSERT_TRUE(door.Send("Helx{\x7f" "p\x08" "p!\r"));
  EXPECT_TRUE(door.WaitForText("[Help!]")) << door.Screen().Dump();
  // The keys leave "Helx", then "Hel", "Help", "Hel", "Help" and "Help!". The blank in column 6
  // shows that nothing was echoed beyond the final text.
  EXPECT_EQ(door.Screen().TextAt(1, 1, 6), "Help! ");
  ExpectOrderlyExit(door);
}

TEST(SerialLine, ReadLineEchoOnTheCallerScreen) {
  Door d({"readline", "5"});
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  rig::PtyProcess door(d.options);
  // With a limit of 5, 'f' and 'g' are dropped; the backspace then removes 'e', and 'x' takes its
  // place.
  ASSERT_TRUE(caller.Send("abcdefg\x08x\r"));
  EXPECT_TRUE(caller.WaitForText("[abcdx]")) << caller.Screen().Dump();
  EXPECT_TRUE(door.WaitForRaw("[abcdx]")) << door.Raw();  // mirrored locally
  // Five letters, three bytes to rub one out, 'x', a line end and "[ab" make 14. The dropped keys
  // leave no trace, and without AnsiMode no reset comes before the echo.
  EXPECT_EQ(caller.Raw().substr(0, 14), "abcde\b \bx\r\n[ab");
  ExpectOrderlyExit(door);
}

// ReturnToBbs: everything queued reaches the caller, then (in AnsiMode
// only) the light grey on black of SetColour 7/0; the caller's whole line
// from the attribute reset of OpenCallerPort on.
TEST(SerialLine, ReturnToBbsSendsTheQueueThenTheColourReset) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi);
    Door d({"readline", "5"});
    rig::SocketCaller caller;
    if (ansi) d.Env("DRV_ANSI", "1");
    d.options.passFds = {caller.ChildFd()};
    d.Env("FOSSIL_COM1", caller.FossilValue());
    rig::PtyProcess door(d.options);
    caller.CloseChildEnd();
    ASSERT_TRUE(caller.Send("ab\r"));
    ExpectOrderlyExit(door);
    // All the door sent is in once its end of the socket reads as closed.
    EXPECT_TRUE(caller.WaitForEof());
    // Enter itself echoes nothing: the line end after "ab" is the leading "\r" of the driver's own
    // text, sent as CR LF.
    std::string echo = "ab\r\n[ab]\r\n";
    EXPECT_EQ(caller.Raw(), ansi ? "\x1b[0m" + echo + "\x1b[37;40m" : echo);
  }
}

// --- The check modem ---------------------------------------------------------

struct ModemDoor : Door {
  // Caller and modem belong to the fixture, so they outlive the door process, which each test
  // declares after it. Ports 0 and 1 match the driver's defaults, DRV_CALLER_PORT 0 and
  // DRV_COMPORT "2".
  rig::ScriptedCaller caller;
  rig::ScriptedModem modem;
  explicit ModemDoor(std::vector<std::string> args) : Door(std::move(args)) {
    options.env.push_back(caller.FossilEnv(0));
    options.env.push_back(modem.FossilEnv(1));
  }
};

// Keeps the log's order. The prefix is 17 characters long, and what follows it is the reply.
std::vector<std::string> ModemResponses(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& l : log)
    if (l.rfind("Modem response = ", 0) == 0) out.push_back(l.substr(17));
  return out;
}

TEST(SerialModem, CrLfFramedOkNeedsThreeAttempts) {
  ModemDoor d({"dial", "5551234"});
  // The rule for "ATD" also answers "ATDT5551234". The driver purges its input before dialling and
  // skips empty lines, so the first text it shows is this reply.
  d.modem.On("ATD", "BUSY", Duration(200));
  rig::PtyProcess door(d.options);
  EXPECT_TRUE(d.caller.WaitForText("Reply: BUSY")) << d.caller.Screen().Dump();
  ExpectOrderlyExit(door);
  auto cmds = d.modem.Commands();
  // Three initialisations and one dial command. The two attempts that read no OK leave no entry in
  // the log, as the list of responses below shows.
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[0], "ATZ");
  EXPECT_EQ(cmds[2], "ATZ");
  EXPECT_EQ(cmds[3], "ATDT5551234");
  auto log = d.Log();
  EXPECT_EQ(ModemResponses(log), (std::vector<std::string>{"OK", "BUSY"})) << Join(log);
  EXPECT_FALSE(Contains(log, "Initialising modem on port 2...")) << "LogModemResponses 0";
  EXPECT_TRUE(door.WaitForRaw("Initialising the Callprover modem on port 2")) << door.Raw();
}

TEST(SerialModem, LogModemResponsesOneAddsTheInitialisingLine) {
  ModemDoor d({"modem-wait"});
  d.Env("DRV_LOG_RESPONSES", "1");
  d.modem.SetFraming("", "\r");
  rig::PtyProcess door(d.options);
  // The hang-up must wait for this line, or the run could end before the initialisation is logged.
  ASSERT_TRUE(WaitForLog(d, "Modem response = OK")) << Join(d.Log());
  d.caller.HangUp();
  ExpectOrderlyExit(door);
  auto log = d.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Initialising modem on port 2...");
  EXPECT_EQ(log[1], "Modem response = OK");
}

TEST(SerialModem, EchoedCommandIsLoggedAsAReply) {
  ModemDoor d({"dial", "1"});
  d.modem.SetEcho(true);
  rig::PtyProcess door(d.options);
  EXPECT_TRUE(d.caller.WaitForText("Reply: ")) << d.caller.Screen().Dump();
  ExpectOrderlyExit(door);
  // The echo comes back ahead of the reply and is read as a line of its own, so "ATZ" is logged
  // first and "OK" by a later read.
  auto responses = ModemResponses(d.Log());
  ASSERT_GE(responses.size(), 2u) << Join(d.Log());
  EXPECT_EQ(responses[0], "ATZ");
  EXPECT_EQ(responses[1], "OK");
}

TEST(SerialModem, LowerCaseOkResponseFailsAfterTenAttempts) {
  ModemDoor d({"dial", "1"});
  // The modem answers "OK" in capitals; the comparison respects case, so no attempt succeeds and
  // the door gives up after the tenth.
  d.Env("DRV_OK", "ok");
  d.modem.SetFraming("", "\r");
  rig::PtyProcess door(d.options);
  ExpectOrderlyExit(door);
  EXPECT_EQ(d.modem.Commands().size(), 10u);
  auto log = d.Log();
  ASSERT_GE(log.size(), 3u) << Join(log);
  // The first two lines carry the bullet byte into the log, and the first is worded differently
  // from the screen, which says "Callprover modem". The last one comes from the exit routine.
  EXPECT_EQ(log[log.size() - 3], "\xFE Could not initialise modem on port 2");
  EXPECT_EQ(log[log.size() - 2], "\xFE Callprover exiting to BBS...");
  EXPECT_EQ(log.back(), "Callprover exiting...");
  EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
  EXPECT_EQ(RowsWhen(door, "Callprover exiting to BBS..."),
            StatusRows({"Initialising the Callprover modem on port 2",
                        "Could not initialise Callprover modem on port 2", "Callprover exiting to BBS..."}))
      << door.Screen().Dump();
}

TEST(SerialModem, EmptyModemInitSendsALoneCarriageReturn) {
  ModemDoor d({"dial", "1"});
  d.Env("DRV_INIT", "");
  // An exact rule is used because the empty text, given to On, could match every command.
  d.modem.OnExact("", "OK");
  d.modem.SetFraming("", "\r");
  rig::PtyProcess door(d.options);
  EXPECT_TRUE(d.caller.WaitForText("Reply: OK")) << d.caller.Screen().Dump();
  ExpectOrderlyExit(door);
  // The lone carriage return is followed directly by the 'A' of the dial command, so one attempt
  // was enough.
  EXPECT_EQ(d.modem.Received().substr(0, 2), "\rA");
}

TEST(SerialModem, SilentModemEndsStartUpWithinTheBound) {
  ModemDoor d({"dial", "1"});
  d.modem.SetSilent(true);
  // Ten attempts, each a pause and the silence bound (3 s, shortened here;
  // the bound itself is shown on the fake clock).
  d.Env("CALPRV_TEST_MODEM_SILENCE_MS", "300");
  auto start = std::chrono::steady_clock::now();
  rig::PtyProcess door(d.options);
  // A longer limit than the one checked below, so a slow run is reported as too slow and not as
  // one that never ended.
  auto st = door.WaitExit(rig::Scaled(Duration(60000)));
  ASSERT_TRUE(st) << door.Screen().Dump();
  EXPECT_EQ(st->Str(), "exit 0");
  // Ten waits of 300 ms take 3 s plus the pauses. With the full 3 s each they would take 30 s and
  // overrun this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, rig::Scaled(Duration(20000)));
  EXPECT_EQ(d.modem.Commands().size(), 10u);
  EXPECT_EQ(d.Log(), (std::vector<std::string>{"\xFE Could not initialise modem on port 2",
                                               "\xFE Callprover exiting to BBS...", "Callprover exiting..."}));
}

TEST(SerialModem, RefusedPortGivesTheActivateTexts) {
  // For "0" the driver computes '0' - '0' - 1, which as a byte is 255. The binding looked up is
  // then COM256, while the message still says port 0.
  struct Case {
    std::string comport, env, text;
  } cases[] = {
      {"2", "FOSSIL_COM2", "Could not activate Callprover FOSSIL on port 2"},
      {"0", "FOSSIL_COM256", "Could not activate Callprover FOSSIL on port 0"},
  };
  for (const Case& c : cases) {
    Door d({"dial", "1"});
    rig::ScriptedCaller caller;
    d.options.env.push_back(caller.FossilEnv(0));
    d.Env("DRV_COMPORT", c.comport);
    d.Env(c.env, "/nonexistent/modem");
    rig::PtyProcess door(d.options);
    ExpectOrderlyExit(door);
    auto log = d.Log();
    // After the text, the binding and the system's reason.
    const std::string cause = c.env + "=/nonexistent/modem: No such file or directory";
    ASSERT_GE(log.size(), 4u) << Join(log);
    // Unlike the lines of a failed initialisation, these are logged without the bullet byte; on
    // the screen each of them has it.
    EXPECT_EQ(log[log.size() - 4], c.text);
    EXPECT_EQ(log[log.size() - 3], cause);
    EXPECT_EQ(log[log.size() - 2], "Callprover exiting to BBS...");
    EXPECT_EQ(log.back(), "Callprover exiting...");
    EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
    EXPECT_EQ(RowsWhen(door, "Callprover exiting to BBS..."),
              StatusRows({c.text, cause, "Callprover exiting to BBS..."}))
        << door.Screen().Dump();
  }
}

// A check modem whose line is gone fails the next command with a
// transmit time-out: the time-out texts, then an orderly end that keeps
// the caller (ReturnToBbs) and runs the exit routine.
TEST(SerialModem, ModemLineGoneGivesTheTimeOutTexts) {
  ModemDoor d({"dial", "1"});
  // The first attempt is left waiting for a reply, so the line goes away during start-up and a
  // later command has to fail.
  d.modem.SetSilent(true);
  rig::PtyProcess door(d.options);
  ASSERT_TRUE(d.modem.WaitForCommands(1));
  d.modem.HangUp();
  ExpectOrderlyExit(door);
  EXPECT_EQ(d.Log(), (std::vector<std::string>{"Time-out on Callprover modem!", "Callprover exiting..."}));
  std::string raw = door.Raw();
  size_t at = raw.find("Time-out on Callprover modem!");
  ASSERT_NE(at, std::string::npos) << door.Screen().Dump();
  // The message is 29 characters long. That it then stands alone proves the "Initialising" line
  // was cleared away first.
  rig::ScreenShot shot = door.ScreenUpTo(at + 29);
  std::string text = shot.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text, kBullet + " Time-out on Callprover modem!") << shot.Dump();
  EXPECT_TRUE(door.WaitForText("Returning to the BBS....")) << door.Screen().Dump();
}

TEST(SerialModem, ComPortZeroAsksForPort255) {
  Door d({"dial", "1"});
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  d.Env("DRV_COMPORT", "0");
  // 0 - 1 as a byte is 255, the port called COM256. Unlike in RefusedPortGivesTheActivateTexts it
  // is bound to a modem here, so start-up and dialling succeed.
  d.Env("FOSSIL_COM256", "sim:BUSY");
  rig::PtyProcess door(d.options);
  EXPECT_TRUE(caller.WaitForText("Reply: BUSY")) << caller.Screen().Dump();
  ExpectOrderlyExit(door);
}

class SimulatedModem : public ::testing::TestWithParam<std::string> {};

TEST_P(SimulatedModem, SimulatedModemGivesBothOutcomes) {
  const std::string reply = GetParam();
  Door d({"dial", "5551234"});
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  d.Env("FOSSIL_COM2", "sim:" + reply);
  rig::PtyProcess door(d.options);
  EXPECT_TRUE(caller.WaitForText("Reply: " + reply)) << caller.Screen().Dump();
  ExpectOrderlyExit(door);
  auto responses = ModemResponses(d.Log());
  // The simulation answers the initialisation with OK and gives the chosen reply to the dial
  // command alone.
  EXPECT_EQ(responses, (std::vector<std::string>{"OK", reply})) << Join(d.Log());
}

INSTANTIATE_TEST_SUITE_P(Replies, SimulatedModem, ::testing::Values("BUSY", "NO CARRIER"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // the space in "NO CARRIER" has to go. A third value would also be
                           // named "no_carrier" and clash; add a case for it.
                           return i.param == "BUSY" ? std::string("busy") : std::string("no_carrier");
                         });

TEST(SerialStartUp, CallerPortRefused) {
  Door d({"getkey"});
  d.Env("FOSSIL_COM1", "/nonexistent/caller");
  rig::PtyProcess door(d.options);
  ExpectOrderlyExit(door);
  auto log = d.Log();
  // The driver registers the exit routine after opening the caller's port, so a refusal there
  // leaves no "Callprover exiting..." line.
  EXPECT_EQ(log, (std::vector<std::string>{"Could not activate FOSSIL driver",
                                           "FOSSIL_COM1=/nonexistent/caller: No such file or directory",
                                           "Callprover exiting to BBS..."}));
}

}  // namespace

namespace {

// The caller is gone before the door's first byte (the attribute reset of
// OpenCallerPort): the end comes before the exit routine is registered,
// with the port and the tick running, and must still be an orderly exit.
TEST(SerialStartUp, CallerGoneBeforeTheFirstByte) {
  Door d({"getkey"});
  rig::SocketCaller caller;
  // Without AnsiMode the door sends nothing on opening the line, and there would be no first byte
  // to fail.
  d.Env("DRV_ANSI", "1");
  d.options.passFds = {caller.ChildFd()};
  d.Env("FOSSIL_COM1", caller.FossilValue());
  // Hanging up before the door starts makes the order certain.
  caller.HangUp();
  rig::PtyProcess door(d.options);
  caller.CloseChildEnd();
  ExpectOrderlyExit(door);
  // This one line is the whole log, since the exit routine that writes the closing line was not
  // yet registered.
  EXPECT_EQ(d.Log(), (std::vector<std::string>{"Lost carrier!"}));
}

}  // namespace
