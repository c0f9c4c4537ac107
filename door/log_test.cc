#include "door/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "door/startup.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

std::string Read(const std::string& path) {
  auto v = bbsfixture::ReadFile(path);
  return std::string(v.begin(), v.end());
}
void Write(const std::string& path, const std::string& s) {
  ASSERT_TRUE(bbsfixture::WriteFile(path, std::vector<uint8_t>(s.begin(), s.end())));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = bbsfixture::MakeTempDir("calprv_log"); }
  void TearDown() override {
    unsetenv("CALPRV_FAIL_WRITES");
    unsetenv("CALPRV_TEST_CLOCK");
    bbsfixture::RemoveTree(dir_);
  }
  std::string dir_;
  const platform::DateTime t_{2026, 3, 1, 9, 5, 3};
  const std::string stamp_ = "> 01-Mar 09:05:03      ";
};

TEST_F(LogTest, StampLayout) {
  struct {
    platform::DateTime t;
    const char* want;
  } cases[] = {
      {{2026, 3, 1, 9, 5, 3}, "> 01-Mar 09:05:03      "},
      {{2026, 1, 5, 0, 0, 0}, "> 05-Jan 00:00:00      "},
      {{1999, 12, 31, 23, 59, 59}, "> 31-Dec 23:59:59      "},
      {{2026, 5, 10, 12, 30, 7}, "> 10-May 12:30:07      "},
  };
  for (auto& c : cases) {
    EXPECT_EQ(LogStamp(c.t), c.want);
    EXPECT_EQ(LogStamp(c.t).size(), 23u);
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(LogStamp({2026, m, 1, 0, 0, 0}).substr(5, 4), std::string(months[m - 1]) + " ");
}

TEST_F(LogTest, LinesAreStampedTextAndCrLf) {
  const std::string log = dir_ + "CALPRV.LOG";
  AppendLogLine(log, "Callprover activated", t_);
  AppendLogLine(log, "", t_);
  AppendLogLine(log, std::string(255, 'x'), t_);
  AppendLogLine(log, std::string(300, 'y'), t_);  // a text is at most 255 characters
  std::string want = stamp_ + "Callprover activated\r\n" + stamp_ + "\r\n" + stamp_ + std::string(255, 'x') +
                     "\r\n" + stamp_ + std::string(255, 'y') + "\r\n";
  EXPECT_EQ(Read(log), want);
  EXPECT_EQ((stamp_ + std::string(255, 'x')).size(), 278u);
}

// Bytes from outside (a caller's name, a modem's reply) never end, forge or
// cut a log line, nor reach a terminal that shows the log as a control.
TEST_F(LogTest, ControlBytesAreShownInCaretNotation) {
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"John Caller", "John Caller"},
      {"John\r\n> 01-Mar 09:05:03      User John has been accepted",
       "John^M^J> 01-Mar 09:05:03      User John has been accepted"},
      {"\x1b[2J\x1b]0;owned\x07" "Eve", "^[[2J^[]0;owned^GEve"},
      {"Eve\x1a tail", "Eve^Z tail"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x7f\x1f\t", "^?^_^I"},
      {"\xfe 100% ^ \x80\xff", "\xfe 100% ^ \x80\xff"},  // code page 437 glyphs and '^' as they are
      // 255 characters at most, never half a stand-in.
      {std::string(254, 'x') + "\r", std::string(254, 'x')},
      {std::string(253, 'x') + "\r\n", std::string(253, 'x') + "^M"},
      {std::string(300, '\x1b'), [] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += "^[";
         return s;
       }()},
  };
  const std::string log = dir_ + "CALPRV.LOG";
  std::string want;
  for (auto& c : cases) {
    EXPECT_EQ(VisibleText(c.text), c.shown) << testing::PrintToString(c.text);
    AppendLogLine(log, c.text, t_);
    want += stamp_ + c.shown + "\r\n";
  }
  EXPECT_EQ(Read(log), want);
}

TEST_F(LogTest, EndOfFileMarkInTheLast128BytesIsReplaced) {
  const std::string log = dir_ + "CALPRV.LOG";
  struct {
    std::string before;
    std::string kept;
  } cases[] = {
      {"old\r\n\x1a", "old\r\n"},
      {"old\r\n\x1a\x1a\x1a", "old\r\n"},
      {"old\x1a" "junk\x1a", "old"},
      // A mark more than 128 bytes from the end is ordinary content.
      {"a\x1a" + std::string(128, 'b'), "a\x1a" + std::string(128, 'b')},
      {"a\x1a" + std::string(127, 'b'), "a"},
  };
  for (auto& c : cases) {
    Write(log, c.before);
    AppendLogLine(log, "next", t_);
    EXPECT_EQ(Read(log), c.kept + stamp_ + "next\r\n") << testing::PrintToString(c.before);
  }
}

TEST_F(LogTest, LostLinesLeaveEverythingElseAlone) {
  AppendLogLine(dir_ + "missing/CALPRV.LOG", "lost", t_);
  EXPECT_FALSE(bbsfixture::ReadFile(dir_ + "missing/CALPRV.LOG").size());
  EXPECT_NE(access((dir_ + "missing").c_str(), F_OK), 0);

  // A full disk: the line is lost, the program goes on.
  setenv("CALPRV_FAIL_WRITES", "CALPRV.LOG:0", 1);
  AppendLogLine(dir_ + "CALPRV.LOG", "lost too", t_);
  unsetenv("CALPRV_FAIL_WRITES");
  EXPECT_EQ(Read(dir_ + "CALPRV.LOG"), "");
}

// A disk that fills in the middle of a line must not leave half a line
// behind, which the next line would run on from.
TEST_F(LogTest, ALineCutShortByAFullDiskLeavesNoFragment) {
  const std::string log = dir_ + "CALPRV.LOG";
  Write(log, "old\r\n\x1a");
  for (const char* budget : {"CALPRV.LOG:10", "CALPRV.LOG:30"}) {
    setenv("CALPRV_FAIL_WRITES", budget, 1);
    AppendLogLine(log, "Callprover activated", t_);
    unsetenv("CALPRV_FAIL_WRITES");
    EXPECT_EQ(Read(log), "old\r\n") << budget;
  }
  AppendLogLine(log, "next", t_);
  EXPECT_EQ(Read(log), "old\r\n" + stamp_ + "next\r\n");
}

TEST_F(LogTest, LogEventUsesTheConfiguredFileAndTheClock) {
  setenv("CALPRV_TEST_CLOCK", "2026-11-05 07:08:09", 1);
  ProgramRun program;
  program.run.Config.LogFileName.set("");
  char old_cwd[4096];
  ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  LogEvent(program.run, "nowhere");  // no log file name: nothing is created
  EXPECT_NE(access((dir_ + "CALPRV.LOG").c_str(), F_OK), 0);
  ASSERT_EQ(chdir(old_cwd), 0);  // the directory is removed after the test

  Write(dir_ + "calprv.log", "");  // found under another case
  program.run.Config.LogFileName.set(dir_ + "CALPRV.LOG");
  LogEvent(program.run, "Callprover activated");
  EXPECT_EQ(Read(dir_ + "calprv.log"), "> 05-Nov 07:08:09      Callprover activated\r\n");
  EXPECT_NE(access((dir_ + "CALPRV.LOG").c_str(), F_OK), 0);
  program.run.Config.LogFileName.set("");
}

}  // namespace
}  // namespace door
