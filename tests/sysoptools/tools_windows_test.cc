// calpcfg's Tools menu on a pseudo-terminal, driven by keys and read cell by
// cell: the menu, the Verifications window over a log of known counts (its
// bars, its list scrolling, a rejected run unbarred) and the Bad numbers
// window editing CALPRV.NUM; bad files on the way.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// The windows' places on the desktop. Frame and TextAt take them as the origin, so the columns and
// rows in the tests count from the window's own corner.
constexpr Bounds kVerifications{0, 0, 78, 22};
constexpr Bounds kBadNumbers{8, 1, 72, 21};
// With this as the present, the last 14 days run from 21-Dec-2026 (day index 0) to 03-Jan-2027
// (day index 13).
const char* const kToday = "2027-01-03 15:00:00";

// One run of the door as it logs it.
std::string DoorLogRun(const std::string& day, const std::string& time, const std::string& user,
                const std::string& number, const std::string& verdict) {
  // The same stamp goes on every line of the run, in the door's layout of 23 characters before the
  // text.
  const std::string s = "> " + day + " " + time + "      ";
  std::string out = s + "Callprover activated\r\n" + s + "Modem response = OK\r\n" + s + "Callprovering " + user + "\r\n";
  // A declined run ends before any dial, so `number` is not used for it.
  if (verdict == "declined") return out + s + user + " declined Callprover verification\r\n" + s + "Disconnecting " + user + "...\r\n";
  out += s + "Dialling " + number + "\r\n";
  // `verdict` has to be accepted, rejected or declined: the word is copied into the log as it is,
  // and the reply is chosen from it, BUSY for accepted and NO CARRIER otherwise.
  out += s + "Modem response = " + (verdict == "accepted" ? "BUSY" : "NO CARRIER") + "\r\n";
  if (verdict == "rejected") out += s + number + " FAILED!\r\n";
  return out + s + "User " + user + " has been " + verdict + "\r\n" + s + "Callprover exiting...\r\n";
}

class ToolsWindows : public CalpcfgTest {
 protected:
  void SetUp() override {
    writeCfg(Record::Defaults(home()).bytes());
    // Set here, before a test can start the program, because the environment is fixed at the
    // start.
    env_.push_back({"CALPRV_TEST_CLOCK", kToday});
  }
  void StartApp() {
    Start();
    ASSERT_TRUE(Says("Tools"));
    Settle();
  }
  // Opens the menu and picks an item by its hot letter, 'v' for Verifications or 'b' for Bad
  // numbers. The letter is sent only once the menu is on the screen, so that it reaches the menu.
  void OpenTools(char hot) {
    app().Alt('t');
    ASSERT_TRUE(Says("Verifications..."));
    app().Send(std::string(1, hot));
  }
  // The log, its time the fixed day's (the year of its lines comes from it).
  void WriteLog(const std::string& text) {
    ASSERT_TRUE(rig::WriteFile(home() + "CALPRV.LOG", text));
    // This must follow the write, which would set the file's time back to the real present.
    SetLogTime();
  }
  // Gives the log the time of kToday. Its lines have only day and month, so this is what makes
  // 31-Dec a day of 2026 and 03-Jan one of 2027.
  void SetLogTime() {
    struct tm tm {};
    tm.tm_year = 2027 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 3;
    tm.tm_hour = 15;
    // -1 lets mktime find out whether summer time applies, so the hour is right in the local zone.
    tm.tm_isdst = -1;
    const time_t at = mktime(&tm);
    utimbuf t{at, at};
    utime((home() + "CALPRV.LOG").c_str(), &t);
  }
  std::string Num() const { return rig::ReadFile(home() + "CALPRV.NUM"); }
};

TEST_F(ToolsWindows, TheMenuFollowsSettingsWithItsItemsAndHints) {
  StartApp();
  // These bounds are no window: they move TextAt's origin up from the desktop to the menu bar.
  EXPECT_TRUE(TextAt({-1, -2, 0, 0}, 16, 1, "T", 0x74));  // row 1, after "Settings"
  EXPECT_TRUE(TextAt({-1, -2, 0, 0}, 17, 1, "ools", 0x70));
  app().Alt('t');
  ASSERT_TRUE(Says("Check line..."));
  for (const char* item : {"Check line...", "Test call...", "Verifications...", "Bad numbers..."})
    EXPECT_TRUE(Shows(item));
  // The first item is already selected when the menu opens, so its hint shows before any key is
  // pressed.
  EXPECT_TRUE(Hint("Set up the line the door dials its check calls on"));
  app().Key(Key::Down);
  EXPECT_TRUE(Hint("Dial a number on the check line as the door would"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Test call..."));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(ToolsWindows, VerificationsChartListAndUnbar) {
  std::string log = DoorLogRun("20-Dec", "09:00:00", "Too Old", "0111", "accepted");  // before the 14 days
  log += DoorLogRun("21-Dec", "09:00:00", "Dee Clined", "", "declined");
  log += "a line of another program\r\n";
  for (int i = 0; i < 3; ++i) log += DoorLogRun("31-Dec", "1" + std::to_string(i) + ":00:00", "Rex " + std::to_string(i), "0222" + std::to_string(i), "rejected");
  for (int i = 0; i < 6; ++i) log += DoorLogRun("01-Jan", "1" + std::to_string(i) + ":00:00", "Ann " + std::to_string(i), "0333", "accepted");
  log += DoorLogRun("02-Jan", "10:00:00", "Bea", "0444", "accepted");
  log += DoorLogRun("03-Jan", "10:00:00", "Cy", "0555", "accepted");
  log += DoorLogRun("03-Jan", "10:10:00", "Eve Bad", "01632960731", "rejected");
  log += DoorLogRun("03-Jan", "10:20:00", "Shy", "", "declined");
  log += DoorLogRun("03-Jan", "10:30:00", "Dan", "0666", "accepted");
  // This has no line end and no whole stamp. With the other program's line above it makes the 2
  // skipped lines expected below.
  log += "> 03-Jan 10:4";  // cut by a crash
  WriteLog(log);
  rig::WriteFile(home() + "CALPRV.NUM", "0800111\r\n01632960731\r\n0700*\r\n\x1a" "hidden notes");
  StartApp();
  OpenTools('v');
  ASSERT_TRUE(Frame(kVerifications, "Verifications of the Last 14 Days"));
  const Bounds& b = kVerifications;
  // Each day's bar: accepted (green) at the bottom, rejected (red), declined
  // (brown) above, one cell a caller; 21-Dec is the first of the 14 days.
  struct Bar {
    int day_index, accepted, rejected, declined;
  } bars[] = {{0, 0, 0, 1}, {10, 0, 3, 0}, {11, 6, 0, 0}, {12, 1, 0, 0}, {13, 2, 1, 1}, {5, 0, 0, 0}};
  for (const Bar& bar : bars) {
    // Each day has four columns, three for the bar and one as a gap, so day 13 begins at column 2
    // + 13 * 4 = 54.
    const int x = 2 + bar.day_index * 4;
    for (int h = 0; h < 6; ++h) {
      // Height 0 is row 6 and bars grow upwards. Day 13 with 2 accepted, 1 rejected and 1 declined
      // is green on rows 6 and 5, red on 4, brown on 3 and blank on 2 and 1.
      const int y = 6 - h;
      std::string glyph = "███";
      int attr = 0x70;
      if (h < bar.accepted) attr = 0x72;
      else if (h < bar.accepted + bar.rejected) attr = 0x74;
      else if (h < bar.accepted + bar.rejected + bar.declined) attr = 0x76;
      else glyph = "   ";
      EXPECT_TRUE(TextAt(b, x, y, glyph, attr)) << "day " << bar.day_index << " height " << h;
    }
  }
  EXPECT_TRUE(TextAt(b, 2, 7, "21  22"));
  EXPECT_TRUE(TextAt(b, 2 + 13 * 4, 7, "03"));
  EXPECT_TRUE(TextAt(b, 59, 1, "█", 0x72));
  // 6 on 01-Jan, 1 on 02-Jan and 2 on 03-Jan; the run of 20-Dec lies before the 14 days and is not
  // counted.
  EXPECT_TRUE(TextAt(b, 61, 1, "accepted 9"));
  EXPECT_TRUE(TextAt(b, 59, 2, "█", 0x74));
  EXPECT_TRUE(TextAt(b, 61, 2, "rejected 4"));
  EXPECT_TRUE(TextAt(b, 59, 3, "█", 0x76));
  EXPECT_TRUE(TextAt(b, 61, 3, "declined 2"));
  // Declined runs are left out of the rate: 9 of 9 + 4 is 69%, whereas 9 of all 15 would be 60%.
  EXPECT_TRUE(TextAt(b, 59, 5, "Pass rate 69%"));
  EXPECT_TRUE(TextAt(b, 2, 18, "2 lines not the door's skipped."));
  // The list, newest first, the bar on the first row.
  const auto row = [](const char* when, std::string user, std::string number, std::string reply, const char* verdict) {
    user.resize(14, ' ');
    number.resize(13, ' ');
    reply.resize(12, ' ');
    return std::string(when) + " " + user + " " + number + " " + reply + " " + verdict;
  };
  // The selection also colours the blank before the text, so this check starts one column further
  // left than those of the other rows.
  EXPECT_TRUE(TextAt(b, 2, 9, " " + row("03-Jan-2027 10:30:00", "Dan", "0666", "BUSY", "accepted"), 0x2F));
  EXPECT_TRUE(TextAt(b, 3, 10, row("03-Jan-2027 10:20:00", "Shy", "", "", "declined"), 0x30));
  EXPECT_TRUE(TextAt(b, 3, 11, row("03-Jan-2027 10:10:00", "Eve Bad", "01632960731", "NO CARRIER", "rejected"), 0x34));
  EXPECT_TRUE(Hint("Enter on a rejected run offers to unbar its number"));
  // End scrolls to the oldest run; Home back.
  app().Key(Key::End);
  EXPECT_TRUE(TextAt(b, 3, 17, "21-Dec-2026 09:00:00 Dee Clined", 0x2F));
  // The list has 15 runs and nine rows, 9 to 17. With the oldest at the bottom the top row holds
  // the seventh newest: Dan, Shy, Eve, Cy, Bea and Ann 5 come before Ann 4.
  EXPECT_TRUE(TextAt(b, 3, 9, "01-Jan-2027 14:00:00 Ann 4"));
  app().Key(Key::Home);
  EXPECT_TRUE(TextAt(b, 3, 9, "03-Jan-2027 10:30:00 Dan", 0x2F));
  // Enter on an accepted run offers nothing; on the rejected one, to unbar.
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("Only a rejected run's number can be unbarred."));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Only a rejected"));
  // Home left the selection on the newest run, so two steps down reach Eve Bad, the rejected one.
  app().Key(Key::Down, 2);
  EXPECT_TRUE(TextAt(b, 3, 11, "03-Jan-2027 10:10:00 Eve Bad", 0x2F));
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("Unbar 01632960731? Its line is removed from CALPRV.NUM."));
  app().Send("y");
  ASSERT_TRUE(Says("01632960731 is unbarred."));
  // Only the rejected number's line is gone; the other entries and the text behind the Ctrl-Z keep
  // their bytes and order.
  EXPECT_EQ(Num(), "0800111\r\n0700*\r\n\x1a" "hidden notes");
  app().Key(Key::Enter);
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("Verifications of the Last"));
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(ToolsWindows, BadNumbersInsertAndDeleteKeepWhatACtrlZHides) {
  rig::WriteFile(home() + "CALPRV.NUM", "0800111\r\n0700*\r\n\x1a" "hidden notes");
  StartApp();
  OpenTools('b');
  ASSERT_TRUE(Frame(kBadNumbers, "Bad Numbers (CALPRV.NUM)"));
  const Bounds& b = kBadNumbers;
  EXPECT_TRUE(TextAt(b, 2, 2, " 0800111", 0x2F));
  EXPECT_TRUE(TextAt(b, 2, 3, " 0700*  ", 0x30));
  EXPECT_TRUE(Hint("Ins adds a number or pattern, Del removes one"));
  app().Key(Key::Insert);
  ASSERT_TRUE(Says("Bar a Number"));
  app().Send("01x");
  app().Key(Key::Enter);
  ASSERT_TRUE(Shows("Not barred: a pattern is 1 to 255 of the digits 0-9"));
  app().Key(Key::Enter);
  app().Key(Key::Insert);
  ASSERT_TRUE(Says("Bar a Number"));
  app().Send("0161*");
  app().Key(Key::Enter);
  // The new pattern goes to the end of the visible list and is selected, while in the file it
  // stands before the Ctrl-Z.
  EXPECT_TRUE(TextAt(b, 2, 4, " 0161*", 0x2F));
  EXPECT_EQ(Num(), "0800111\r\n0700*\r\n0161*\r\n\x1a" "hidden notes");
  app().Key(Key::Home);
  app().Key(Key::Delete);
  ASSERT_TRUE(Says("Remove 0800111 from CALPRV.NUM?"));
  app().Send("n");
  ASSERT_TRUE(app().WaitForNoText("Remove 0800111"));
  // Answering no must leave the file byte for byte as it was.
  EXPECT_EQ(Num(), "0800111\r\n0700*\r\n0161*\r\n\x1a" "hidden notes");
  app().Key(Key::Delete);
  ASSERT_TRUE(Says("Remove 0800111 from CALPRV.NUM?"));
  app().Send("y");
  // After the removal the next entry moves up into the first row and takes the selection.
  EXPECT_TRUE(TextAt(b, 2, 2, " 0700*", 0x2F));
  EXPECT_EQ(Num(), "0700*\r\n0161*\r\n\x1a" "hidden notes");
  app().Key(Key::Esc);
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(ToolsWindows, AListThatIsAFifoOrADirectoryIsNamedAndNothingHangs) {
  for (const char* kind : {"fifo", "directory"}) {
    const std::string num = home() + "CALPRV.NUM";
    // Clears what the previous round left, whichever kind it was. On the first round there is
    // nothing to remove, so the results are not checked.
    std::remove(num.c_str());
    rmdir(num.c_str());
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here; a
    // program that simply opened the list would hang.
    if (std::string(kind) == "fifo")
      ASSERT_EQ(mkfifo(num.c_str(), 0600), 0);
    else
      ASSERT_EQ(mkdir(num.c_str(), 0700), 0);
    StartApp();
    OpenTools('b');
    ASSERT_TRUE(Says("access denied, or not a regular file")) << kind;
    app().Key(Key::Enter);
    ASSERT_TRUE(Says("(no barred numbers)")) << kind;
    app().Key(Key::Insert);
    ASSERT_TRUE(Says("Bar a Number"));
    app().Send("0161");
    app().Key(Key::Enter);
    ASSERT_TRUE(Says("Could not add 0161 to CALPRV.NUM.")) << kind;
    app().Key(Key::Enter);
    app().Key(Key::Enter);  // the reload's box again
    app().Key(Key::Esc);
    app().Alt('x');
    EXPECT_TRUE(Ends()) << kind;
  }
}

TEST_F(ToolsWindows, AGigabyteLogOpensFromItsEnd) {
  {
    // The inner block closes the file, so that its text is written out before the time is set and
    // the program starts.
    std::ofstream f(home() + "CALPRV.LOG", std::ios::binary);
    f.seekp((1ll << 30) - 2);  // a sparse gigabyte before the last runs
    // The CR LF fills the gigabyte's last two bytes and ends the hole, which reads as zeros; the
    // run's first line then starts at exactly 1 << 30.
    f << "\r\n" << DoorLogRun("03-Jan", "10:00:00", "Late Larry", "0555", "accepted");
  }
  // Called directly since the log was not written through WriteLog, and after the close, because
  // writing changes the file's time.
  SetLogTime();
  StartApp();
  OpenTools('v');
  ASSERT_TRUE(Says("03-Jan-2027 10:00:00 Late Larry"));
  EXPECT_TRUE(Says("Only the log's last 64 MB were read."));
  app().Key(Key::Esc);
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

TEST_F(ToolsWindows, AnUnreadableLogIsNamedAndTheWindowStillOpens) {
  ASSERT_EQ(mkdir((home() + "CALPRV.LOG").c_str(), 0700), 0);
  StartApp();
  OpenTools('v');
  // The complaint comes up first and has to be dismissed before the empty window can be used.
  ASSERT_TRUE(Says("CALPRV.LOG: access denied, or not a regular file"));
  app().Key(Key::Enter);
  ASSERT_TRUE(Says("(no verifications in these days)"));
  // With no accepted or rejected run there is nothing to divide by, so a dash stands in place of a
  // percentage.
  EXPECT_TRUE(TextAt(kVerifications, 59, 5, "Pass rate -"));
  app().Key(Key::Esc);
  app().Alt('x');
  EXPECT_TRUE(Ends());
}

}  // namespace
}  // namespace calpcfg_test
