// CALPRV.USE and its budgets: each budget at its edge, the day's rollover
// at local midnight, sixteen processes spending one budget at once, and a
// file that is cut, torn, garbage, a FIFO or not writable.
#include "door/use_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "os/crash_states.h"
#include "os/test_hooks.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

namespace fs = std::filesystem;

// 2027-01-03 23:00:00 UTC, midnight in Berlin's winter.
constexpr int64_t kBerlinMidnight = 1799017200;

// A time zone of its own for the test (POSIX rules, no zone files needed).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

class UseFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = bbsfixture::MakeTempDir("calprv_use"); }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    bbsfixture::RemoveTree(dir_);
  }
  std::string Path() const { return dir_ + "CALPRV.USE"; }
  std::string Bytes() const {
    std::ifstream in(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& bytes) const { std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes; }
  TakeResult Take(const Budgets& b, int64_t at, const std::string& user = "Test Caller",
                  const std::string& number = "01212345678", uint32_t voice = 0) {
    return TakeCall(Path(), b, UseTimeAt(at), user, number, voice, clock_);
  }

  std::string dir_;
  platform::FakeClock clock_;
  ZoneScope zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

using Status = TakeResult::Status;

TEST_F(UseFile, ANumberIsCalledTwiceInAnHourAndNotAThirdTime) {
  const Budgets b{.number_calls = 2};
  const int64_t t = kBerlinMidnight + 3600 * 10;
  EXPECT_EQ(Take(b, t).status, Status::kTaken);
  EXPECT_EQ(Take(b, t + 1200).status, Status::kTaken);
  const TakeResult third = Take(b, t + 2400);
  EXPECT_EQ(third.status, Status::kSpent);
  EXPECT_EQ(third.spent, Budget::kNumberCalls);
  EXPECT_FALSE(third.first_today);  // the sysop hears only of the day's budgets
  EXPECT_EQ(Take(b, t + 2400, "Another Caller", "07400123456").status, Status::kTaken);  // another number
  EXPECT_EQ(Take(b, t + 3599, "Another Caller").spent, Budget::kNumberCalls);
  EXPECT_EQ(Take(b, t + 3600, "Another Caller").status, Status::kTaken);  // the first call is an hour old
  EXPECT_EQ(Take(b, t + 3601).spent, Budget::kNumberCalls);
  EXPECT_EQ(Take(b, t + 4800).status, Status::kTaken);
}

TEST_F(UseFile, AUserNamesDay) {
  const Budgets b{.user_calls = 3};
  const int64_t t = kBerlinMidnight + 3600 * 8;
  for (const char* number : {"01", "02", "03"}) {
    EXPECT_EQ(Take(b, t, "John Caller", number).status, Status::kTaken);
  }
  EXPECT_EQ(Take(b, t + 60, "John Caller", "04").spent, Budget::kUserCalls);
  EXPECT_EQ(Take(b, t + 60, "JOHN CALLER", "04").spent, Budget::kUserCalls);  // as the host compares names
  EXPECT_EQ(Take(b, t + 60, "Jane Caller", "04").status, Status::kTaken);
  EXPECT_EQ(Take(b, kBerlinMidnight + 86400, "John Caller", "04").status, Status::kTaken);  // the next day
  DayUse use;
  std::string error;
  ASSERT_TRUE(ReadDayUse(Path(), &use, &error)) << error;
  EXPECT_EQ(use.day, "2027-01-05");
  EXPECT_EQ(UserCalls(use, "john caller"), 1u);
}

// The day's budget runs by the local date: it begins anew at midnight in
// Berlin, an hour before midnight UTC.
TEST_F(UseFile, TheDaysBudgetBeginsAnewAtLocalMidnight) {
  const Budgets b{.day_calls = 2};
  EXPECT_EQ(Take(b, kBerlinMidnight - 120, "A", "01").status, Status::kTaken);
  EXPECT_EQ(Take(b, kBerlinMidnight - 60, "B", "02").status, Status::kTaken);
  const TakeResult spent = Take(b, kBerlinMidnight - 1, "C", "03");
  EXPECT_EQ(spent.status, Status::kSpent);
  EXPECT_EQ(spent.spent, Budget::kDayCalls);
  EXPECT_TRUE(spent.first_today);
  EXPECT_FALSE(Take(b, kBerlinMidnight - 1, "D", "04").first_today);  // the sysop is told once
  const TakeResult next = Take(b, kBerlinMidnight, "C", "03");
  EXPECT_EQ(next.status, Status::kTaken);
  EXPECT_EQ(next.use.day, "2027-01-04");
  EXPECT_EQ(next.use.calls, 1u);
  EXPECT_EQ(Take(b, kBerlinMidnight + 1, "D", "04").status, Status::kTaken);
  EXPECT_TRUE(Take(b, kBerlinMidnight + 2, "E", "05").first_today);  // told again on the new day
}

// A number's hour spans midnight: its calls of the evening still count.
TEST_F(UseFile, ANumbersHourSpansMidnight) {
  const Budgets b{.number_calls = 1, .day_calls = 10};
  EXPECT_EQ(Take(b, kBerlinMidnight - 600).status, Status::kTaken);
  EXPECT_EQ(Take(b, kBerlinMidnight + 600).spent, Budget::kNumberCalls);
  EXPECT_EQ(Take(b, kBerlinMidnight + 3000).status, Status::kTaken);
}

TEST_F(UseFile, TheVoiceSecondsOfTheDay) {
  const Budgets b{.day_voice_seconds = 150};
  const int64_t t = kBerlinMidnight + 3600 * 12;
  EXPECT_EQ(Take(b, t, "A", "01", 60).status, Status::kTaken);
  EXPECT_EQ(Take(b, t, "B", "02", 60).status, Status::kTaken);
  const TakeResult spent = Take(b, t, "C", "03", 60);  // 180 would pass 150
  EXPECT_EQ(spent.spent, Budget::kDayVoice);
  EXPECT_TRUE(spent.first_today);
  EXPECT_EQ(Take(b, t, "C", "03", 0).status, Status::kTaken);  // a call that reads nothing
  std::string error;
  ASSERT_TRUE(ReturnVoiceSeconds(Path(), "2027-01-04", 50, clock_, &error)) << error;  // one call read 10 s
  ASSERT_TRUE(ReturnVoiceSeconds(Path(), "2027-01-03", 60, clock_, &error)) << error;  // another day's: no change
  const TakeResult third = Take(b, t, "C", "03", 60);
  EXPECT_EQ(third.status, Status::kTaken);
  EXPECT_EQ(third.use.voice_seconds, 130u);
}

TEST_F(UseFile, WithoutBudgetsNoUserOrNumberIsKept) {
  const TakeResult r = Take(Budgets{.day_calls = 5}, kBerlinMidnight, "Test Caller", "01212345678");
  EXPECT_EQ(r.use.calls, 1u);
  EXPECT_TRUE(r.use.users.empty());
  EXPECT_TRUE(r.use.numbers.empty());
}

// Sixteen processes, each with the file open as a door has it, take calls
// until the day's budget is spent: exactly the budget's calls are taken.
TEST_F(UseFile, SixteenDoorsAtOnceTakeExactlyTheDaysBudget) {
  constexpr int kDoors = 16;
  constexpr uint32_t kBudget = 40;
  const Budgets b{.number_calls = 1000, .user_calls = 1000, .day_calls = kBudget};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> pids;
  for (int door = 0; door < kDoors; ++door) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      uint8_t taken = 0;
      for (int call = 0;; ++call) {
        const TakeResult r = TakeCall(Path(), b, UseTimeAt(kBerlinMidnight + 3600),
                                      "Door " + std::to_string(door), std::to_string(call), 0,
                                      platform::SteadyClock());
        if (r.status == Status::kTaken) {
          ++taken;
          continue;
        }
        if (r.status == Status::kFailed) taken = 255;
        break;
      }
      ssize_t n = write(fds[1], &taken, 1);
      _exit(n == 1 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(fds[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  uint32_t total = 0;
  uint8_t taken = 0;
  int reports = 0;
  while (read(fds[0], &taken, 1) == 1) {
    ++reports;
    ASSERT_NE(taken, 255) << "a door found the file unusable";
    total += taken;
  }
  close(fds[0]);
  EXPECT_EQ(reports, kDoors);
  EXPECT_EQ(total, kBudget);
  DayUse use;
  std::string error;
  ASSERT_TRUE(ReadDayUse(Path(), &use, &error)) << error;
  EXPECT_EQ(use.calls, kBudget);
}

// A file that holds no whole copy makes no call, with a line that says what
// is wrong; an empty one is a creation that never got its first copy.
TEST_F(UseFile, AFileWithoutAWholeCopyMakesNoCall) {
  const Budgets b{.day_calls = 100};
  ASSERT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
  const std::string one_copy = Bytes();
  ASSERT_LT(one_copy.size(), kUseSlotSize);
  std::string flipped = one_copy;
  flipped[kUseHeaderSize + 3] ^= 1;
  struct Case {
    std::string bytes;
    std::string why;
  } const cases[] = {
      {one_copy.substr(0, 10), "cut short"},
      {one_copy.substr(0, one_copy.size() - 1), "cut short"},
      {std::string(300, 'x'), "not a use file"},
      {std::string(kUseSlotSize + 300, '\0'), "not a use file"},
      {flipped, "its checksum does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why + " " + std::to_string(c.bytes.size()));
    Put(c.bytes);
    const TakeResult r = Take(b, kBerlinMidnight);
    EXPECT_EQ(r.status, Status::kFailed);
    EXPECT_EQ(r.error, Path() + " is damaged (" + c.why + "): remove it to count the day's calls anew");
    EXPECT_EQ(Bytes(), c.bytes);  // left for the sysop to see
  }
  Put("");
  EXPECT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
}

TEST_F(UseFile, AFifoADirectoryOrAnUnwritableFileMakesNoCall) {
  const Budgets b{.day_calls = 100};
  ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
  TakeResult r = Take(b, kBerlinMidnight);  // returns: no wait for a writer
  EXPECT_EQ(r.status, Status::kFailed);
  EXPECT_EQ(r.error, Path() + " is not a regular file");
  fs::remove(Path());
  fs::create_directory(Path());
  r = Take(b, kBerlinMidnight);
  EXPECT_EQ(r.status, Status::kFailed);
  EXPECT_EQ(r.error, Path() + " is not a regular file");
  fs::remove(Path());

  // Not writable for the door's user: as nobody when the test runs as root,
  // whom permissions do not stop.
  ASSERT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
  chmod(Path().c_str(), 0444);
  chmod(dir_.c_str(), 0755);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    platform::FakeClock clock;
    const TakeResult child = TakeCall(Path(), b, UseTimeAt(kBerlinMidnight), "A", "01", 0, clock);
    const std::string report = std::to_string(int(child.status)) + "|" + child.error;
    _exit(write(fds[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 1);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[512];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)),
            std::to_string(int(Status::kFailed)) + "|" + Path() + " cannot be opened: access denied");
}

TEST_F(UseFile, AFullDiskMakesNoCallAndKeepsTheCount) {
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
  const Budgets b{.day_calls = 100};
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a new file" : "a file with a copy");
    fs::remove(Path());
    if (!fresh) {
      ASSERT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
    }
    setenv("CALPRV_FAIL_WRITES", "CALPRV.USE:7", 1);
    const TakeResult r = Take(b, kBerlinMidnight);
    unsetenv("CALPRV_FAIL_WRITES");
    EXPECT_EQ(r.status, Status::kFailed);
    EXPECT_EQ(r.error, Path() + " cannot be written: No space left on device");
    const TakeResult after = Take(b, kBerlinMidnight);
    EXPECT_EQ(after.status, Status::kTaken);  // a first copy cut short was cut back
    EXPECT_EQ(after.use.calls, fresh ? 1u : 2u);
  }
}

// The file cut at every length, and the newer copy torn at every length:
// it reads as one of the copies that were written, or as damaged, never as
// counts that were not.
TEST_F(UseFile, CutOrTornAtEveryLengthReadsAsACopyOrDamaged) {
  const Budgets b{.number_calls = 5, .user_calls = 5, .day_calls = 100};
  DayUse first = Take(b, kBerlinMidnight, "Ann", "0111").use;
  DayUse second = Take(b, kBerlinMidnight + 5, "Bob", "0222").use;
  const std::string two = Bytes();
  ASSERT_GT(two.size(), kUseSlotSize);
  for (size_t n = 0; n <= two.size(); ++n) {
    const UseFileState s = ReadUseBytes(std::string_view(two).substr(0, n));
    if (n == 0) {
      EXPECT_EQ(s.kind, UseFileState::Kind::kEmpty);
    } else if (s.kind == UseFileState::Kind::kWhole) {
      ASSERT_TRUE(s.use == (n == two.size() ? second : first)) << n;
    } else {
      ASSERT_EQ(s.kind, UseFileState::Kind::kDamaged) << n;
      ASSERT_LT(n, kUseHeaderSize + EncodeDayUse(first).size()) << "slot 0 was whole";
    }
  }
  // The third copy goes into slot 0, over the first: torn there, the file
  // still holds the second.
  const DayUse third = Take(b, kBerlinMidnight + 9, "Cid", "0333").use;
  const std::string after = Bytes();
  for (size_t k = 0; k < kUseHeaderSize + EncodeDayUse(third).size(); ++k) {
    std::string torn = two;
    torn.replace(0, k, after, 0, k);
    const UseFileState s = ReadUseBytes(torn);
    ASSERT_EQ(s.kind, UseFileState::Kind::kWhole) << k;
    ASSERT_TRUE(s.use == second) << k;
  }
  EXPECT_TRUE(ReadUseBytes(after).use == third);
}

// A power loss at any instant of a call's step, on a new file and on one
// with copies: the disk holds the count before the step or after it, and
// after it once the step has returned.
TEST_F(UseFile, PowerLossLeavesTheCountBeforeOrAfterTheCall) {
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
  const Budgets b{.day_calls = 100};
  for (int calls_before : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(calls_before) + " calls before");
    fs::remove(Path());
    for (int i = 0; i < calls_before; ++i) {
      ASSERT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
    }
    fs::create_directories(dir_ + "logs");
    const platform::crash_test::DiskState before = platform::crash_test::Snapshot(dir_.substr(0, dir_.size() - 1));
    setenv("CALPRV_RECORD_FILE_OPS", (dir_ + "logs/ops").c_str(), 1);
    ASSERT_EQ(Take(b, kBerlinMidnight).status, Status::kTaken);
    unsetenv("CALPRV_RECORD_FILE_OPS");
    const auto ops = platform::crash_test::ReadFileOps(dir_ + "logs/ops");
    fs::remove(dir_ + "logs/ops");
    const auto states = platform::crash_test::CrashStates(before, ops, dir_.substr(0, dir_.size() - 1));
    ASSERT_GE(states.size(), 2u);
    for (const auto& state : states) {
      SCOPED_TRACE(state.description);
      const auto it = state.files.find(Path());
      const UseFileState s = ReadUseBytes(it == state.files.end() ? std::string() : it->second);
      const uint32_t calls = s.kind == UseFileState::Kind::kWhole ? s.use.calls : 0;
      ASSERT_NE(s.kind, UseFileState::Kind::kDamaged);
      if (state.after_last_change) {
        EXPECT_EQ(calls, uint32_t(calls_before + 1));
      } else {
        EXPECT_TRUE(calls == uint32_t(calls_before) || calls == uint32_t(calls_before + 1)) << calls;
      }
    }
  }
}

TEST_F(UseFile, ThePayloadReadsBackAndNothingElseDoes) {
  DayUse use;
  use.day = "2027-01-03";
  use.calls = 7;
  use.voice_seconds = 125;
  use.calls_noted = true;
  use.users = {{"John Caller", 2}, {"", 1}};
  use.numbers = {{"01212345678", {1799017200, 1799017300}}};
  EXPECT_EQ(EncodeDayUse(use),
            "day 2027-01-03\ncalls 7\nvoice 125\nnoted calls\nuser 2 John Caller\nuser 1 \n"
            "number 01212345678 1799017200 1799017300\n");
  EXPECT_TRUE(DecodeDayUse(EncodeDayUse(use)) == use);
  for (const char* bad : {"", "day 2027-01-03\ncalls 7\n", "calls 7\nday 2027-01-03\nvoice 1\n",
                          "day 2027-1-03\ncalls 7\nvoice 1\n", "day 2027-01-03\ncalls -7\nvoice 1\n",
                          "day 2027-01-03\ncalls 7\nvoice 1", "day 2027-01-03\ncalls 7\nvoice 1\nwho 1 x\n",
                          "day 2027-01-03\ncalls 7\nvoice 1\nnumber 0x1 5\n",
                          "day 2027-01-03\ncalls 7\nvoice 1\nnumber 01\n",
                          "day 2027-01-03\ncalls 99999999999\nvoice 1\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(DecodeDayUse(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace door
