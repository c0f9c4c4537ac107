// The verifications read back from the log: runs and their verdicts, the
// year recovered, foreign and cut lines, a huge log read from its end.
#include "cfgapp/verifications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace cfgapp {
namespace {

// Midnight of the day, the form HistoryBuilder wants for its window start.
platform::DateTime Day(int y, int m, int d) { return {y, m, d, 0, 0, 0}; }

// A builder fed the lines newest first, as the reader does.
History Build(const std::vector<std::string>& oldest_first, const platform::DateTime& file_time,
              const platform::DateTime& window_start) {
  HistoryBuilder b(file_time, window_start);
  // Walking backwards turns the order of writing into the newest-first order Take needs. The first
  // false ends the feed, since every line after it would be older still.
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it)
    if (!b.Take(*it)) break;
  return b.Finish();
}

// One run as the door logs it, oldest line first, with no year in the stamp. A declined run ends
// before any dial, so `number` and `reply` are ignored for it; otherwise `end` is the word that
// closes the "has been" line.
std::vector<std::string> RunLines(const std::string& stamp_day, const std::string& user, const std::string& number,
                                  const std::string& reply, const std::string& end) {
  const std::string s = "> " + stamp_day + " 10:00:00      ";
  std::vector<std::string> lines = {s + "Callprover activated", s + "Callprovering " + user};
  if (end == "declined") {
    lines.push_back(s + user + " declined Callprover verification");
    lines.push_back(s + "Disconnecting " + user + "...");
    return lines;
  }
  lines.push_back(s + "Modem response = OK");  // the initialisation's, not the dial's
  lines.push_back(s + "Dialling " + number);
  lines.push_back(s + "Modem response = " + reply);
  lines.push_back(s + "User " + user + " has been " + end);
  lines.push_back(s + "Callprover exiting...");
  return lines;
}

void Append(std::vector<std::string>* to, const std::vector<std::string>& lines) {
  to->insert(to->end(), lines.begin(), lines.end());
}

// The unstamped line and the one whose stamp is cut short make the two foreign lines, and neither
// may disturb the runs around them.
TEST(History, RunsNewestFirstWithTheirVerdictsAndForeignLinesSkipped) {
  std::vector<std::string> log;
  Append(&log, RunLines("02-Jan", "Ann Able", "5551234", "BUSY", "accepted"));
  log.push_back("a line another program wrote");
  log.push_back("> 02-Jan 10:0");  // cut by a crash
  Append(&log, RunLines("03-Jan", "Bob Bad", "5559999", "NO CARRIER", "rejected"));
  Append(&log, RunLines("03-Jan", "Cy Shy", "", "", "declined"));
  const History h = Build(log, {2027, 1, 3, 12, 0, 0}, Day(2026, 12, 21));
  ASSERT_EQ(h.runs.size(), 3u);
  EXPECT_EQ(h.runs[0].verdict, RunVerdict::kDeclined);
  EXPECT_EQ(h.runs[0].user, "Cy Shy");
  EXPECT_EQ(h.runs[1].verdict, RunVerdict::kRejected);
  EXPECT_EQ(h.runs[1].number, "5559999");
  EXPECT_EQ(h.runs[1].reply, "NO CARRIER");
  EXPECT_EQ(h.runs[2].verdict, RunVerdict::kAccepted);
  // The same run logged "OK" before it dialled, so this holds only if replies before the
  // "Dialling" line are passed over.
  EXPECT_EQ(h.runs[2].reply, "BUSY");
  EXPECT_EQ(h.runs[2].when.year, 2027);
  EXPECT_EQ(h.foreign_lines, 2);
}

// Read newest first, the step from 02-Jan to 30-Dec goes back a year, while the step from 02-Jan
// to 03-Jan in the last case must not. A 31-Dec in 2027 would lie after the file time of 3 January
// 2027, so it belongs to 2026.
TEST(History, TheYearIsRecoveredFromTheOrderAndTheFileTime) {
  struct Case {
    const char* first_day;
    const char* second_day;
    platform::DateTime file_time;
    int first_year, second_year;
  } cases[] = {
      {"30-Dec", "02-Jan", {2027, 1, 3, 0, 0, 0}, 2026, 2027},  // over new year
      {"02-Jan", "03-Jan", {2027, 1, 3, 0, 0, 0}, 2027, 2027},
      {"30-Dec", "31-Dec", {2027, 1, 3, 0, 0, 0}, 2026, 2026},  // the newest line after the file's day
      {"03-Jan", "02-Jan", {2027, 1, 3, 0, 0, 0}, 2027, 2027},  // two nodes a little out of order
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    Append(&log, RunLines(c.first_day, "A", "1", "BUSY", "accepted"));
    Append(&log, RunLines(c.second_day, "B", "2", "BUSY", "accepted"));
    // The window opens years earlier, so a year wrong by one shows as a failed comparison and not
    // as a missing run.
    const History h = Build(log, c.file_time, Day(2020, 1, 1));
    ASSERT_EQ(h.runs.size(), 2u) << c.first_day;
    EXPECT_EQ(h.runs[0].when.year, c.second_year) << c.first_day << " " << c.second_day;
    EXPECT_EQ(h.runs[1].when.year, c.first_year) << c.first_day << " " << c.second_day;
  }
}

TEST(History, DaysAreCountedAndOlderRunsLeftOut) {
  std::vector<std::string> log;
  Append(&log, RunLines("01-Dec", "Old", "1", "BUSY", "accepted"));  // before the window
  for (int i = 0; i < 3; ++i) Append(&log, RunLines("02-Jan", "A", "1", "BUSY", "accepted"));
  Append(&log, RunLines("02-Jan", "R", "2", "NO CARRIER", "rejected"));
  Append(&log, RunLines("03-Jan", "D", "", "", "declined"));
  const platform::DateTime today = {2027, 1, 3, 12, 0, 0};
  // 13 days before 3 January is 21 December, which makes 14 days with today included and leaves
  // the 01-Dec run out.
  const History h = Build(log, today, DaysBefore(today, 13));
  EXPECT_EQ(h.runs.size(), 5u);
  const std::vector<DayCount> days = CountDays(h, today, 14);
  ASSERT_EQ(days.size(), 14u);
  EXPECT_EQ(days.front().day.day, 21);
  EXPECT_EQ(days.front().day.month, 12);
  // Rows run oldest first, so index 12 is 2 January and index 13 is today.
  EXPECT_EQ(days[12].accepted, 3);
  EXPECT_EQ(days[12].rejected, 1);
  EXPECT_EQ(days[13].declined, 1);
  // 3 accepted of 4 decided is 75; the declined run does not count.
  EXPECT_EQ(PassRate(days), 75);
  EXPECT_EQ(PassRate(CountDays(History{}, today, 14)), -1);
}

// Gives each test a fresh directory. SetUp only names the log, so a test can write it, leave it
// missing or put something else there.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/cfgapp-log-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/CALPRV.LOG";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // ReadHistory takes no file time, so the year rests on the file's own modification time. Call
  // this after the stream is closed, or a later write sets the time anew. The time of day in `t`
  // is ignored in favour of local noon.
  void Touch(const platform::DateTime& t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const time_t at = mktime(&tm);
    utimbuf times{at, at};
    utime(path_.c_str(), &times);
  }
  std::string dir_, path_;
};

TEST_F(LogFile, AGigabyteOfNothingBeforeTheRunsIsReadFromItsEnd) {
  {
    std::ofstream f(path_, std::ios::binary);
    // Two bytes short of 2^30, so the line end fills the gigabyte exactly and the first run starts
    // on a line of its own.
    f.seekp((1ll << 30) - 2);
    f << "\r\n";  // a sparse gigabyte, then the runs
    for (const std::string& l : RunLines("03-Jan", "Ann", "5551234", "BUSY", "accepted")) f << l << "\r\n";
  }
  Touch({2027, 1, 3, 0, 0, 0});
  const History h = ReadHistory(path_, 14, {2027, 1, 3, 12, 0, 0});
  EXPECT_EQ(h.error, "");
  ASSERT_EQ(h.runs.size(), 1u);
  EXPECT_EQ(h.runs[0].user, "Ann");
  // The run lies inside the window and nothing older with a stamp precedes it, so only the 64 MiB
  // limit stops the reading.
  EXPECT_TRUE(h.bounded);
  EXPECT_GE(h.foreign_lines, 1);
}

TEST_F(LogFile, LinesAcrossBlockEdgesAndAFinalLineWithoutItsEndAreRead) {
  std::vector<std::string> log;
  // 4000 runs of 7 lines give 28,000 lines, far below the byte limit, whose lengths vary with the
  // user's number.
  for (int i = 0; i < 4000; ++i) Append(&log, RunLines("03-Jan", "User " + std::to_string(i), "555", "BUSY", "accepted"));
  {
    std::ofstream f(path_, std::ios::binary);
    for (size_t i = 0; i < log.size(); ++i) f << log[i] << (i + 1 < log.size() ? "\r\n" : "");
  }
  Touch({2027, 1, 3, 0, 0, 0});
  const History h = ReadHistory(path_, 1, {2027, 1, 3, 12, 0, 0});
  ASSERT_EQ(h.runs.size(), 4000u);
  // runs[0] is User 3999 and runs[3999] is User 0; a line lost or split at a block edge would
  // break this sequence or raise the foreign count.
  for (size_t i = 0; i < h.runs.size(); ++i) ASSERT_EQ(h.runs[i].user, "User " + std::to_string(3999 - i));
  EXPECT_EQ(h.foreign_lines, 0);
  EXPECT_FALSE(h.bounded);
}

TEST_F(LogFile, AMissingLogHasNoRunsAndAFifoOrDirectoryIsRefusedAtOnce) {
  EXPECT_EQ(ReadHistory(path_, 14, {2027, 1, 3, 0, 0, 0}).error, "");
  // Opening a FIFO to read normally waits for a writer, and none comes here, so a plain open would
  // hang the test.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_NE(ReadHistory(path_, 14, {2027, 1, 3, 0, 0, 0}).error, "");
  unlink(path_.c_str());
  mkdir(path_.c_str(), 0700);
  EXPECT_NE(ReadHistory(path_, 14, {2027, 1, 3, 0, 0, 0}).error, "");
}

}  // namespace
}  // namespace cfgapp
