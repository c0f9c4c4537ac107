/*
 * Checks how the text of DOOR32.SYS and DOOR.SYS becomes the caller's record, and how a new
 * security level goes back into DOOR.SYS. Two builders give a valid file as a list of lines; a
 * test changes the lines it cares about, glues them with Join and hands the text to a parser. A
 * good parse is judged by its `info`, a bad one by the line number and wording in `line` and
 * `problem`. Other tests cover the choice between the two formats and files as the hosts' fixtures
 * produce them.
 */
#include "door/drop_files.h"

#include "tools/bbsfixture/bbsfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace door {
namespace {

using Lines = std::vector<std::string>;

// The last line gets an end too, so a test that wants an unfinished last line has to cut it off
// afterwards.
std::string Join(const Lines& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

Lines Door32(const std::string& comm = "2", const std::string& handle = "5") {
  return {comm, handle, "38400", "Some BBS 1.0", "12", "Jane Caller", "janec", "30", "45", "1", "3"};
}

// The 52-line form: the lines the door reads, the rest filler.
Lines DoorSys52() {
  Lines l(52, "X");
  l[0] = "COM2:";
  l[1] = "19200";
  l[9] = "Jane Caller";
  l[14] = "30";
  l[18] = "45";
  l[19] = "GR";
  l[34] = "Sam Sysop";
  return l;
}

TEST(DropFiles, Door32SysGivesTheCallersLineAndRecord) {
  DropFileParse p = ParseDoor32Sys(Join(Door32()));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(p.info.line, CallerLine::kTelnet);
  EXPECT_EQ(p.info.socket, 5);
  EXPECT_EQ(p.info.speed, 38400);
  EXPECT_EQ(p.info.user_name, "Jane Caller");
  EXPECT_EQ(p.info.security_level, 30);
  EXPECT_EQ(p.info.minutes_left, 45);
  EXPECT_TRUE(p.info.ansi);
  // An empty name here makes ReadDropFile rely on CONFIG.RA or CALPRV_SYSOP; with neither,
  // start-up fails.
  EXPECT_EQ(p.info.sysop_name, "");

  p = ParseDoor32Sys(Join(Door32("1", "3")));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.info.line, CallerLine::kSerial);
  EXPECT_EQ(p.info.com_port, 3);
  p = ParseDoor32Sys(Join(Door32("0", "0")));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.info.line, CallerLine::kLocal);

  // A telnet line without a descriptor (a host on standard input and output
  // writes -1) is the binding's business, not a fault of the file.
  for (const std::string handle : {"-1", "-7", "2000000"}) {
    p = ParseDoor32Sys(Join(Door32("2", handle)));
    ASSERT_TRUE(p.ok) << handle;
    EXPECT_EQ(p.info.line, CallerLine::kTelnet);
    EXPECT_EQ(p.info.socket, -1);
  }
}

// Line ends of every kind, spaces around values, a missing last line end, a
// Ctrl-Z after the text, the alias in place of an empty name, names cut to
// 35, values outside a word taken at its nearer end, every emulation.
TEST(DropFiles, Door32SysValuesAsHostsWriteThem) {
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    Lines l = Door32();
    l[0] = " 2 ";
    l[5] = "Jane Caller   \t";
    std::string text = Join(l, end);
    text.resize(text.size() - end.size());  // no end after the last line
    DropFileParse p = ParseDoor32Sys(text + "\x1a garbage");
    ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
    EXPECT_EQ(p.info.user_name, "Jane Caller");
    EXPECT_EQ(p.info.line, CallerLine::kTelnet);
  }
  // `line` counts from 1 and names the one line replaced; the remaining fields are the full
  // expected result, so a change that leaks into another field shows up. Numbers are words, hence
  // 70000 becomes 65535 and -3 becomes 0. The twenty-digit minutes exceed even 64 bits and must
  // still end at 65535, not wrap or be refused.
  struct Case {
    size_t line;
    std::string value;
    uint16_t level, minutes, speed;
    bool ansi;
    std::string name;
  } cases[] = {
      {6, "", 30, 45, 38400, true, "janec"},
      {6, std::string(40, 'n'), 30, 45, 38400, true, std::string(35, 'n')},
      {8, "70000", 65535, 45, 38400, true, "Jane Caller"},
      {8, "-3", 0, 45, 38400, true, "Jane Caller"},
      {9, "99999999999999999999", 30, 65535, 38400, true, "Jane Caller"},
      {9, "-20", 30, 0, 38400, true, "Jane Caller"},
      {3, "115200", 30, 45, 65535, true, "Jane Caller"},
      {10, "0", 30, 45, 38400, false, "Jane Caller"},
      {10, "4", 30, 45, 38400, true, "Jane Caller"},
      {10, "-1", 30, 45, 38400, false, "Jane Caller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.value + "\"");
    Lines l = Door32();
    l[c.line - 1] = c.value;
    DropFileParse p = ParseDoor32Sys(Join(l));
    ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
    EXPECT_EQ(p.info.security_level, c.level);
    EXPECT_EQ(p.info.minutes_left, c.minutes);
    EXPECT_EQ(p.info.speed, c.speed);
    EXPECT_EQ(p.info.ansi, c.ansi);
    EXPECT_EQ(p.info.user_name, c.name);
  }
}

TEST(DropFiles, MalformedDoor32SysNamesTheLine) {
  struct Case {
    std::string what;
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {"empty", "", 1, "missing (the file ends before it)"},
      {"ten lines", [] { Lines l = Door32(); l.pop_back(); return Join(l); }(), 11, "missing (the file ends before it)"},
      {"comm type word", Join({"telnet", "5", "1", "", "", "a", "", "1", "1", "1", "1"}), 1, "not a number"},
      {"comm type 3", Join(Door32("3")), 1, "comm type other than 0, 1 or 2"},
      {"handle text", Join(Door32("2", "sock")), 2, "not a number"},
      {"COM port 0", Join(Door32("1", "0")), 2, "no COM port 1 to 255"},
      {"COM port 256", Join(Door32("1", "256")), 2, "no COM port 1 to 255"},
      {"speed empty", [] { Lines l = Door32(); l[2] = ""; return Join(l); }(), 3, "not a number"},
      {"no names", [] { Lines l = Door32(); l[5] = " "; l[6] = ""; return Join(l); }(), 7,
       "no caller's name in lines 6 and 7"},
      {"level 3O", [] { Lines l = Door32(); l[7] = "3O"; return Join(l); }(), 8, "not a number"},
      {"minutes 4.5", [] { Lines l = Door32(); l[8] = "4.5"; return Join(l); }(), 9, "not a number"},
      {"emulation ANSI", [] { Lines l = Door32(); l[9] = "ANSI"; return Join(l); }(), 10, "not a number"},
      {"Ctrl-Z early", Join(Door32()).substr(0, 20) + "\x1a" + Join(Door32()), 5, "missing (the file ends before it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropFileParse p = ParseDoor32Sys(c.text);
    EXPECT_FALSE(p.ok);
    // Line and problem are checked exactly because MalformedDropFile shows both to the sysop and
    // in the log.
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.problem, c.problem);
  }
}

TEST(DropFiles, DoorSysLongAndShortForms) {
  DropFileParse p = ParseDoorSys(Join(DoorSys52()));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(p.info.line, CallerLine::kSerial);
  // Counted from 1 as in the file; ReadDropFile subtracts one for CallerPort, so COM2 becomes port
  // 1.
  EXPECT_EQ(p.info.com_port, 2);
  EXPECT_EQ(p.info.speed, 19200);
  EXPECT_EQ(p.info.user_name, "Jane Caller");
  EXPECT_EQ(p.info.security_level, 30);
  EXPECT_EQ(p.info.minutes_left, 45);
  EXPECT_TRUE(p.info.ansi);
  EXPECT_EQ(p.info.sysop_name, "Sam Sysop");

  Lines short_form = DoorSys52();
  short_form.resize(31);
  short_form[0] = "com0";
  short_form[19] = "ng";
  p = ParseDoorSys(Join(short_form, "\n"));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(p.info.line, CallerLine::kLocal);
  EXPECT_FALSE(p.info.ansi);
  EXPECT_EQ(p.info.sysop_name, "");

  // A sysop not known to the host yet.
  for (const std::string none : {"N/A", "n/a", " N/A ", ""}) {
    Lines l = DoorSys52();
    l[34] = none;
    p = ParseDoorSys(Join(l));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.info.sysop_name, "") << none;
  }

  // Unlike the emulation number of DOOR32.SYS, an unknown graphics word is no error: the caller
  // just gets no ANSI.
  for (const std::string graphics : {"7E", "RIP", ""}) {
    Lines l = DoorSys52();
    l[19] = graphics;
    p = ParseDoorSys(Join(l));
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.info.ansi) << graphics;
  }
}

TEST(DropFiles, ANamedDropFileIsReadByItsNameElseByItsFirstLine) {
  const std::string door32 = Join(Door32()), door_sys = Join(DoorSys52());
  struct Case {
    std::string path;
    std::string text;
    bool door_sys;
  } cases[] = {
      {"/bbs/node1/DOOR.SYS", door32, true},  // the name decides
      {"door.sys", door32, true},
      {"/bbs/node1/door32.sys", door_sys, false},
      {"/tmp/enigma/drop/node3.dat", door_sys, true},
      {"/tmp/enigma/drop/node3.dat", door32, false},
      {"DOOR.SYS.bak", std::string(" com1:\r\n"), true},
      {"/x/DOOR32.SYS/", door_sys, true},  // no name at all: the first line
      {"empty", std::string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamedDropFileIsDoorSys(c.path, c.text), c.door_sys) << c.path;
}

// What ENiGMA½ and WWIV really write, line for line.
TEST(DropFiles, TheHostsFilesGiveTheCallersRecord) {
  bbsfixture::HostCaller c;
  c.SecurityLevel = 30;
  const auto count = [](const std::string& text, char end) { return std::count(text.begin(), text.end(), end); };

  DropFileParse p = ParseDoorSys(bbsfixture::EnigmaDoorSys(c));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(count(bbsfixture::EnigmaDoorSys(c), '\n'), 52);
  EXPECT_EQ(p.info.line, CallerLine::kSerial);
  EXPECT_EQ(p.info.com_port, 1);
  EXPECT_EQ(p.info.user_name, "Carl Caller");
  EXPECT_EQ(p.info.security_level, 30);
  EXPECT_EQ(p.info.minutes_left, 256);
  EXPECT_TRUE(p.info.ansi);
  EXPECT_EQ(p.info.sysop_name, "Sam Sysop");
  c.SysopName = "N/A";
  EXPECT_EQ(ParseDoorSys(bbsfixture::EnigmaDoorSys(c)).info.sysop_name, "");

  p = ParseDoor32Sys(bbsfixture::EnigmaDoor32Sys(c));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(p.info.line, CallerLine::kTelnet);
  EXPECT_EQ(p.info.socket, -1);
  EXPECT_EQ(p.info.user_name, "Carl Caller");

  // The same caller record serves all the hosts, so the name replaced by "N/A" above has to be
  // restored before the next sysop check.
  c.SysopName = "Sam Sysop";
  p = ParseDoorSys(bbsfixture::WwivDoorSys(c));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(count(bbsfixture::WwivDoorSys(c), '\n'), 52);
  // Bare line feeds only, so this also runs the parser on a file without carriage returns.
  EXPECT_EQ(count(bbsfixture::WwivDoorSys(c), '\r'), 0);
  EXPECT_EQ(p.info.line, CallerLine::kSerial);
  EXPECT_EQ(p.info.com_port, 1);
  EXPECT_EQ(p.info.minutes_left, 59);
  EXPECT_EQ(p.info.sysop_name, "Sam Sysop");

  // WWIV's DOOR32.SYS calls every caller local: the door cannot tell.
  p = ParseDoor32Sys(bbsfixture::WwivDoor32Sys(c, 7));
  ASSERT_TRUE(p.ok) << p.line << ": " << p.problem;
  EXPECT_EQ(p.info.line, CallerLine::kLocal);
}

TEST(DropFiles, MalformedDoorSysNamesTheLine) {
  auto with = [](size_t line, const std::string& value) {
    Lines l = DoorSys52();
    l[line - 1] = value;
    return Join(l);
  };
  Lines thirty = DoorSys52();
  thirty.resize(30);
  struct Case {
    std::string what;
    std::string text;
    int line;
    std::string problem;
  } cases[] = {
      {"thirty lines", Join(thirty), 31, "missing (the file ends before it)"},
      {"port name", with(1, "/dev/ttyS0"), 1, "not a COM port COM0: to COM255:"},
      {"port without number", with(1, "COM:"), 1, "not a COM port COM0: to COM255:"},
      {"port 256", with(1, "COM256:"), 1, "not a COM port COM0: to COM255:"},
      {"port signed", with(1, "COM-1:"), 1, "not a COM port COM0: to COM255:"},
      {"speed", with(2, "fast"), 2, "not a number"},
      {"no name", with(10, "  "), 10, "no caller's name"},
      {"level", with(15, ""), 15, "not a number"},
      {"minutes", with(19, "12 min"), 19, "not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropFileParse p = ParseDoorSys(c.text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.problem, c.problem);
  }
}

// Only line 15 changes; every other byte stays, line ends of any kind, the
// spaces of other lines and whatever follows a Ctrl-Z included.
TEST(DropFiles, SecurityLevelWriteBackKeepsEveryOtherByte) {
  Lines l = DoorSys52();
  l[13] = "secret  ";
  l[14] = " 30 ";
  std::string crlf = Join(l);
  std::string want = crlf;
  want.replace(want.find("\r\n 30 \r\n") + 2, 4, "5");
  EXPECT_EQ(DoorSysWithSecurityLevel(crlf, 5), want);

  std::string mixed = "COM1:\n" + Join(Lines(13, "y"), "\r") + "30\r\nrest\n\x1a tail";
  EXPECT_EQ(DoorSysWithSecurityLevel(mixed, 65535),
            "COM1:\n" + Join(Lines(13, "y"), "\r") + "65535\r\nrest\n\x1a tail");
  // With fewer than 15 lines there is no level to replace, and the text comes back unchanged.
  EXPECT_EQ(DoorSysWithSecurityLevel("a\r\nb\r\n", 5), "a\r\nb\r\n");
}

}  // namespace
}  // namespace door
