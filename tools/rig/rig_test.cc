// The rig checked against small shell programs whose output is known.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tools/rig/caller.h"
#include "tools/rig/cp437.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace rig {
namespace {

// The script goes to sh as the one argument of -c, so the shell does the redirections, traps and
// octal escapes that the tests below rely on.
ProcessOptions Shell(const std::string& script, Encoding enc = Encoding::Utf8) {
  ProcessOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.encoding = enc;
  return o;
}

// The loop starts at 1, so nothing here settles what byte 0 maps to.
TEST(Cp437, EveryByteRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    const auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xFE"), "╔═■");
  // 0xFF cannot occur in valid UTF-8, so the decoder has to put U+FFFD in its place instead of
  // dropping the byte.
  EXPECT_EQ(Utf8ToUnicode("a╔\xFF"), (std::u32string{U'a', 0x2554, 0xFFFD}));
}

// Colours as the door and ncurses send them, read back as PC numbers.
TEST(Screen, ColoursComeBackAsPcNumbers) {
  struct Case {
    const char* sgr;
    int fg, bg;
    bool blink;
  } cases[] = {
      {"", 7, 0, false},
      {"\x1b[31m", 4, 0, false},             // ANSI red is PC 4
      {"\x1b[34;43m", 1, 6, false},          // blue on brown
      {"\x1b[1;37m", 15, 0, false},          // bold white is bright white
      {"\x1b[1;30m", 8, 0, false},           // bold black is dark grey
      {"\x1b[93m", 14, 0, false},            // bright yellow
      {"\x1b[0;5;36;41m", 3, 4, true},       // blinking cyan on red
      {"\x1b[38;5;12m", 9, 0, false},        // 256-colour index 12
      {"\x1b[38;2;170;85;0m", 6, 0, false},  // RGB brown
      {"\x1b[7m", 0, 7, false},              // reverse of the default
  };
  for (const Case& c : cases) {
    // A new Screen for each case keeps the colours of one from carrying over into the next.
    Screen s(80, 25, Encoding::Cp437);
    s.Feed(std::string(c.sgr) + "X");
    const Cell cell = s.Shot().Cell(1, 1);
    EXPECT_EQ(cell.ch, U'X');
    // A raw ESC in a failure message would recolour the terminal showing the log. The empty
    // sequence is tested first because sgr + 1 would step past its terminator.
    const std::string shown = *c.sgr ? c.sgr + 1 : "(none)";  // without the ESC
    EXPECT_EQ(cell.fg, c.fg) << "SGR " << shown;
    EXPECT_EQ(cell.bg, c.bg) << "SGR " << shown;
    EXPECT_EQ(cell.blink, c.blink) << "SGR " << shown;
  }
}

TEST(Screen, Cp437BytesAndUtf8GlyphsGiveTheSameCells) {
  Screen caller(80, 25, Encoding::Cp437);
  caller.Feed("\x1b[2;3H\xC9\xCD\xBB\xB0\xFE\x07");  // the bell rings, prints nothing
  Screen local(80, 25, Encoding::Utf8);
  local.Feed("\x1b[2;3H╔═╗░■");
  for (Screen* s : {&caller, &local}) {
    const ScreenShot shot = s->Shot();
    // The string counts from 0 and the screen from 1, so offset 2 is column 3, where ESC[2;3H (row
    // first) put the cursor.
    EXPECT_EQ(shot.RowBytes(2).substr(2, 5), "\xC9\xCD\xBB\xB0\xFE");
    EXPECT_EQ(shot.TextAt(3, 2, 5), "╔═╗░■");
    EXPECT_EQ(shot.Cell(3, 2).cp437, 0xC9);
    // Five glyphs from column 3 leave the cursor at 8; had the bell taken a cell, the first screen
    // would stand at 9.
    EXPECT_EQ(shot.CursorCol(), 8);
    EXPECT_EQ(shot.CursorRow(), 2);
  }
  // A glyph split between two reads still arrives whole.
  Screen split;
  // Every byte is a Feed of its own, so each of the two three-byte glyphs arrives in three parts.
  for (char c : std::string("a░╔b")) split.Feed(std::string(1, c));
  EXPECT_EQ(split.Shot().TextAt(1, 1, 4), "a░╔b");
  // DEC line drawing, as curses may draw single lines.
  Screen dec;
  // ESC(0 selects the DEC graphics set, in which l, q and k draw a corner, a line and a corner;
  // ESC(B goes back to ASCII.
  dec.Feed("\x1b(0lqk\x1b(B");
  EXPECT_EQ(dec.Shot().RowBytes(1).substr(0, 3), "\xDA\xC4\xBF");
}

// A BBS caller's terminal clears and homes on form feed and on ESC[2J, also
// when the sequence is split between reads; other sequences pass.
TEST(Screen, CallerScreenClearsAndHomesLikeABbsTerminal) {
  for (const char* clear : {"\x0c", "\x1b[2J"}) {
    const std::string all = std::string("\x1b[5;5Hold\x1b[1;31m\xC4\x1b[0m") + clear + "new\xCD";
    // Both ends are included, so the sequences are also tried whole, with an empty chunk before or
    // after them.
    for (size_t cut = 0; cut <= all.size(); ++cut) {
      Screen s(80, 25, Encoding::BbsCp437);
      s.Feed(all.substr(0, cut));
      s.Feed(all.substr(cut));
      const ScreenShot shot = s.Shot();
      ASSERT_EQ(shot.TextAt(1, 1, 5), "new═ ") << "cut at " << cut << "\n" << shot.TextDump();
      ASSERT_FALSE(shot.Contains("old")) << "cut at " << cut;
    }
  }
  Screen s(80, 25, Encoding::BbsCp437);
  // ESC[2;3H and ESC[2K share their first three bytes with the clear and must still pass. The x at
  // column 3 is erased with its row, but the cursor stays at 4, where y lands. The last ESC[ is
  // held until the next Feed completes it as ESC[1;2H.
  s.Feed("\x1b[2;3Hx\x1b[2Ky\x1b[");
  s.Feed("1;2Hz");
  EXPECT_EQ(s.Shot().TextAt(1, 1, 3), " z ");
  EXPECT_EQ(s.Shot().TextAt(1, 2, 5), "   y ");
}

TEST(Screen, PlainCp437KeepsTheTextAcrossAFormFeed) {
  Screen s(80, 25, Encoding::Cp437);
  s.Feed("one\x0ctwo\x1b[2J");
  // The form feed only moves down, so "two" continues at column 4 and ends with the cursor at 7,
  // and ESC[2J leaves it there. A BbsCp437 screen would be back at column 1.
  EXPECT_EQ(s.Shot().CursorCol(), 7);
}

TEST(Screen, AlternateScreenStaysOff) {
  Screen s;
  // With an alternate screen, "inside" would go to a second grid and vanish on ESC[?1049l.
  s.Feed("before\x1b[?1049hinside\x1b[?1049l");
  EXPECT_TRUE(s.Shot().Contains("beforeinside"));
}

TEST(Screen, BlockMatchesTextAndAttributesAndExplainsMismatches) {
  Screen s;
  s.Feed("\x1b[5;10H\x1b[0;37;44m[\x1b[1;32m\xE2\x96\xA0\x1b[0;37;44m]\x1b[0m ok");
  const ScreenShot shot = s.Shot();
  Block b;
  b.text = {"[■] ok"};
  // The three spaces leave the attributes of columns 13 to 15 unchecked. In the legend 0x17 is
  // light grey (7) on blue (1), and 0x1A is green 2 made 10 by bold on the same blue.
  b.attrs = {"aba   "};
  b.legend = {{'a', 0x17}, {'b', 0x1A}};
  std::string why;
  EXPECT_TRUE(shot.Matches(10, 5, b, &why)) << why;

  // The text still matches, so the failure has to come from the middle cell's attribute. Cells
  // beyond the end of a short attrs row are not checked.
  b.attrs = {"aaa"};
  EXPECT_FALSE(shot.Matches(10, 5, b, &why));
  EXPECT_NE(why.find("cell (11,5): attribute 0x1A, expected 0x17"), std::string::npos) << why;

  Block t;
  t.text = {"[#] ok"};
  EXPECT_FALSE(shot.Matches(10, 5, t, &why));
  EXPECT_NE(why.find("cell (11,5)"), std::string::npos) << why;
  t.wildcard = U'#';
  EXPECT_TRUE(shot.Matches(10, 5, t, &why)) << why;

  Block whole;
  whole.text = {"ok"};
  // With attrs left empty, this one attribute is required of every compared cell.
  whole.attr = 0x07;
  EXPECT_TRUE(shot.Matches(14, 5, whole, &why)) << why;
  EXPECT_NE(shot.Dump().find(" 5 |         [■] ok"), std::string::npos) << shot.Dump();
}

TEST(PtyProcess, RendersColoursAndReportsTheExitCode) {
  // The doubled backslashes leave the octal escapes for the shell's printf; 342 225 224 are the
  // three UTF-8 bytes of ╔. Bold yellow on red comes back as 6 + 8 = 14 on 4, hence 0x4E below.
  PtyProcess p(Shell("printf '\\033[2J\\033[3;5H\\033[1;33;41mHi\\033[0m \\342\\225\\224'; exit 3"));
  ASSERT_TRUE(p.WaitForText("Hi ╔")) << p.Screen().Dump();
  const auto st = p.WaitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Str(), "exit 3");
  const ScreenShot s = p.Screen();
  EXPECT_EQ(s.Cell(5, 3).attr(), 0x4E);
  EXPECT_EQ(s.Cell(8, 3).cp437, 0xC9);
  EXPECT_EQ(s.Cell(8, 3).attr(), 0x07);
}

TEST(PtyProcess, RunsInItsOwnSessionWithTheWindowSizeAndEnvironment) {
  ProcessOptions o = Shell("echo \"$TERM $LC_ALL $EXTRA $(stty size) $(pwd)\"");
  // Declared before p and so destroyed after it: the shell's working directory is not removed
  // while p exists.
  TempDir dir("rig");
  o.env = {{"EXTRA", "x1"}};
  o.workDir = dir.path();
  PtyProcess p(o);
  ASSERT_TRUE(p.WaitForText("xterm-256color C.UTF-8 x1 25 80 " + dir.path())) << p.Screen().TextDump();
}

TEST(PtyProcess, ResizeReachesTheProgram) {
  // READY is printed only after the trap is set, so the resize cannot come too early. The shell
  // runs a trap once its foreground command ends, so the short sleep keeps that delay small.
  PtyProcess p(Shell("trap 'echo \"now $(stty size)\"' WINCH; echo READY; while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.WaitForText("READY")) << p.Screen().TextDump();
  p.Resize(100, 30);
  // stty prints rows before columns, the reverse of Resize's arguments.
  ASSERT_TRUE(p.WaitForText("now 30 100")) << p.Screen().TextDump();
  EXPECT_EQ(p.Screen().cols(), 100);
  EXPECT_EQ(p.Screen().rows(), 30);
}

TEST(PtyProcess, ThrowsWhenTheProgramCannotRun) {
  ProcessOptions o;
  o.program = "/nonexistent/program";
  // The failed start has to come out of the constructor, not as an exit status later.
  EXPECT_THROW(PtyProcess p(o), std::runtime_error);
}

// Each od takes the exact length of one input with -N: 3 bytes for an arrow, 2 for Alt, 20 for a
// click's press and release. For the click, -w20 keeps the dump on one row, where a text search
// can find it.
TEST(PtyProcess, KeysFollowTheCursorKeyMode) {
  // The child reads raw bytes and prints them in hex.
  PtyProcess p(Shell(
      "stty -icanon -echo min 1; echo READY; od -An -tx1 -N3; printf '\\033[?1h\\033[?1000;1006h'; echo SET;"
      " od -An -tx1 -N3; od -An -tx1 -N2; od -An -tx1 -w20 -N20"));
  // READY shows that stty has run; a key sent earlier could be echoed or held back for a whole
  // line.
  ASSERT_TRUE(p.WaitForText("READY")) << p.Screen().TextDump();
  p.Key(Key::Up);
  ASSERT_TRUE(p.WaitForText("1b 5b 41")) << p.Screen().TextDump();
  // SET follows the mode sequences in the output, so once it is on the screen they have been taken
  // in, and the next Up goes out as ESC O A.
  ASSERT_TRUE(p.WaitForText("SET")) << p.Screen().TextDump();
  EXPECT_TRUE(p.AppCursorKeys());
  EXPECT_TRUE(p.SgrMouse());
  p.Key(Key::Up);
  ASSERT_TRUE(p.WaitForText("1b 4f 41")) << p.Screen().TextDump();
  p.Alt('x');
  ASSERT_TRUE(p.WaitForText("1b 78")) << p.Screen().TextDump();
  p.Click(10, 5);  // ESC [ < 0 ; 1 0 ; 5 M  ESC [ < 0 ; 1 0 ; 5 m
  ASSERT_TRUE(p.WaitForText("1b 5b 3c 30 3b 31 30 3b 35 4d 1b 5b 3c 30 3b 31 30 3b 35 6d"))
      << p.Screen().TextDump();
  EXPECT_TRUE(p.WaitExit());
}

TEST(PtyProcess, HangUpSendsSighupToTheSession) {
  PtyProcess p(Shell("echo UP; sleep 60"));
  ASSERT_TRUE(p.WaitForText("UP"));
  p.HangUp();
  const auto st = p.WaitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Str(), "signal " + std::to_string(SIGHUP));
}

TEST(PtyProcess, ProcFiguresWhileRunning) {
  PtyProcess p(Shell("echo UP; sleep 60"));
  ASSERT_TRUE(p.WaitForText("UP"));
  EXPECT_GE(p.CpuSeconds(), 0.0);
  // The echo that put UP on the screen accounts for at least one write.
  EXPECT_GE(p.WriteCalls(), 1);
  p.Kill(SIGTERM);
  ASSERT_TRUE(p.WaitExit());
  // Once the program has ended the figure is -1, which cannot be mistaken for a real time.
  EXPECT_EQ(p.CpuSeconds(), -1);
}

TEST(ScriptedCaller, RendersCp437AndTypesKeys) {
  ScriptedCaller caller;
  const std::string pts = caller.SlavePath();
  // The shell opens the caller's line by its path while its own pty stays separate, so p's screen
  // shows only the hex dump. head takes 4 of the 5 bytes sent, which is why the D of ESC [ D is
  // missing below.
  PtyProcess p(Shell("printf '\\033[1;36m\\304\\315 ok' > " + pts + "; head -c 4 < " + pts +
                     " | od -An -tx1"));
  ASSERT_TRUE(caller.WaitForText("─═ ok")) << caller.Screen().Dump();
  EXPECT_EQ(caller.Screen().Cell(1, 1).fg, 11);
  // Raw gives the bytes as they arrived, before CP437 is turned into glyphs.
  EXPECT_EQ(caller.Raw(), "\x1b[1;36m\xC4\xCD ok");
  caller.Send("ab");
  caller.Key(Key::Left);  // ESC [ D, never the application form on a caller's line
  ASSERT_TRUE(p.WaitForText("61 62 1b 5b")) << p.Screen().TextDump();
}

TEST(Peer, ScreenUpToShowsAnEarlierState) {
  ScriptedCaller caller(80, 25, Encoding::BbsCp437);
  PtyProcess p(Shell("printf 'first' > " + caller.SlavePath() + "; printf '\\014second' > " + caller.SlavePath()));
  ASSERT_TRUE(caller.WaitForText("second")) << caller.Screen().TextDump();
  EXPECT_FALSE(caller.Screen().Contains("first"));
  // The first five bytes are exactly "first"; the form feed that clears it is the sixth.
  EXPECT_TRUE(caller.ScreenUpTo(5).Contains("first"));
  int n = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++n == 3; }));
  EXPECT_FALSE(WaitUntil([] { return false; }, Duration(30)));
}

TEST(SocketCaller, SeesTheProgramsEndAsEndOfFile) {
  SocketCaller caller;
  ProcessOptions o = Shell("printf 'hi\\304' >&" + std::to_string(caller.ChildFd()) + "; read x <&" +
                           std::to_string(caller.ChildFd()) + "; echo \"got $x\"");
  // The script names the descriptor by number, so it has to be open in the shell under that same
  // number.
  o.passFds = {caller.ChildFd()};
  PtyProcess p(o);
  // A socket reports end of file only when every copy of the other end is closed. If the test kept
  // its copy, WaitForEof below would not see the shell's exit.
  caller.CloseChildEnd();
  ASSERT_TRUE(caller.WaitForText("hi─")) << caller.Screen().TextDump();
  // The shell is still waiting in read, so its end is open.
  EXPECT_FALSE(caller.Eof());
  caller.Send("abc\n");
  ASSERT_TRUE(p.WaitForText("got abc")) << p.Screen().TextDump();
  EXPECT_TRUE(caller.WaitForEof());
  EXPECT_EQ(caller.FossilValue().rfind("fd:", 0), 0u);
}

// Plays the program's side of the modem line from the test itself.
class ModemLine {
 public:
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  explicit ModemLine(const ScriptedModem& m) : fd_(open(m.SlavePath().c_str(), O_RDWR | O_NOCTTY)) {}
  ~ModemLine() { close(fd_); }
  void Write(const std::string& s) { EXPECT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Reads until `want` has arrived (or gives what came in 10 s).
  std::string readUntil(const std::string& want) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + DefaultTimeout();
    // Polling in slices of 100 ms brings the deadline check round even when nothing arrives. Bytes
    // that came in behind `want` are returned too, so comparing the whole result also catches
    // surplus output.
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    }
    return got;
  }

 private:
  int fd_;
};

TEST(ScriptedModem, AnswersFromItsTableWithCrLfFraming) {
  ScriptedModem modem;
  // "ATD" matches by prefix and so answers ATDT5551234, while the OnExact entry below is for an
  // empty command line.
  modem.On("ATD", "BUSY", Duration(300));
  // A list is used up one answer per command: the first ATI gets ERROR, the second OK.
  modem.On("ATI", std::vector<std::string>{"ERROR", "OK"});
  modem.OnExact("", "LONE");
  ModemLine line(modem);
  line.Write("atz\r");
  EXPECT_EQ(line.readUntil("OK\r\n"), "\r\nOK\r\n");
  line.Write("ATDT5551234\r");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(line.readUntil("BUSY\r\n"), "\r\nBUSY\r\n");
  // The clock starts after the write, when part of the delay of 300 may already be over, hence the
  // lower bound of 250.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  line.Write("ATI\r");
  EXPECT_EQ(line.readUntil("ERROR\r\n"), "\r\nERROR\r\n");
  // The LF after the CR must not count as a command; it shows up in Received() but not in
  // Commands().
  line.Write("ATI\r\n");
  EXPECT_EQ(line.readUntil("OK\r\n"), "\r\nOK\r\n");
  line.Write("\r");
  EXPECT_EQ(line.readUntil("LONE\r\n"), "\r\nLONE\r\n");
  ASSERT_TRUE(modem.WaitForCommands(5));
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"atz", "ATDT5551234", "ATI", "ATI", ""}));
  EXPECT_EQ(modem.Received(), "atz\rATDT5551234\rATI\rATI\r\n\r");
}

TEST(ScriptedModem, EchoesAndFallsSilent) {
  ScriptedModem modem;
  modem.SetEcho(true);
  ModemLine line(modem);
  line.Write("AT\r");
  EXPECT_EQ(line.readUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  modem.SetSilent(true);
  line.Write("AT\r");
  // Waiting until the second command is recorded matters: checked sooner, Sent() would be
  // unchanged merely because the modem had not read it yet.
  ASSERT_TRUE(modem.WaitForCommands(2));
  EXPECT_EQ(modem.Sent(), "AT\r\r\nOK\r\n");
}

TEST(TempDir, IsFreshAndRemovedAfterwards) {
  std::string path;
  {
    TempDir a("rig"), b("rig");
    EXPECT_NE(a.path(), b.path());
    // The length is given because the data starts with a NUL, at which a plain C string would end.
    ASSERT_TRUE(WriteFile(a.File("X.CFG"), std::string("\0\1\2", 3)));
    EXPECT_EQ(ReadFile(a.File("X.CFG")), std::string("\0\1\2", 3));
    path = a.path();
  }
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
}  // namespace rig
