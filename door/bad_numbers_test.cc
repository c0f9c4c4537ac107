#include "door/bad_numbers.h"

#include <memory>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "door/startup.h"
#include "os/crash_states.h"
#include "os/file.h"
#include "os/test_hooks.h"

namespace door {
namespace {

namespace fs = std::filesystem;

struct MatchCase {
  const char* entry;  // a line of CALPRV.NUM, matched with the appended star
  const char* number;
  bool barred;
};

// Every example of the list's rules, as lines of the file.
const MatchCase kListCases[] = {
    {"016", "0161", true},           // leading digits bar every longer number
    {"016", "016", true},            // and the number itself
    {"016", "01", false},            // a shorter number never matches
    {"01632960731", "01632960731", true},
    {"01632960731", "016329607319", true},
    {"01632960731", "0163296073", false},
    {"*", "0161496", true},           // a single star bars everything
    {"016*", "0161", true},           // a final star needs at least one more digit
    {"016*", "016", false},
    {"0*9", "09", true},              // a star may stand for nothing
    {"0*9", "019", true},
    {"0*9", "0919", true},
    {"0*9", "0181", false},
    {"0?1", "001", true},             // '?' is exactly one digit
    {"0?1", "091", true},
    {"0?1", "0915", true},
    {"0?1", "01", false},
    {"0?1", "0011", true},
    {"*12", "1312", false},           // the star stops at the first 1 and never goes back
    {"*12", "312", true},
    {"*12", "3124", true},
    {"*?5", "12345", false},          // after a star, '?' is looked for as itself
    {"*?5", "1?5", true},
    {"0161-496", "0161496", false},   // separators must match themselves
    {"0161 496", "0161496", false},
    {"+44", "441632", false},
    {"0161 ", "01619", false},        // trailing spaces are not trimmed
    {" 0161", "01619", false},
};

TEST(MatchPattern, ListEntriesWithTheAppendedStar) {
  for (const MatchCase& c : kListCases) {
    EXPECT_EQ(MatchPattern(c.number, PatternOfLine(c.entry)), c.barred)
        << "entry \"" << c.entry << "\" number " << c.number;
  }
}

TEST(MatchPattern, RawPatterns) {
  EXPECT_FALSE(MatchPattern("0161", ""));    // empty pattern
  EXPECT_TRUE(MatchPattern("0161", "0161"));  // exact without a star
  EXPECT_FALSE(MatchPattern("01612", "0161"));  // text left over
  EXPECT_FALSE(MatchPattern("016", "0161"));    // pattern left over
  EXPECT_TRUE(MatchPattern("016", "016*"));     // one final star left over
  EXPECT_FALSE(MatchPattern("016", "016**"));   // two are not
  EXPECT_TRUE(MatchPattern("0161", "***"));
  EXPECT_TRUE(MatchPattern("", "*"));    // the one final star may stand for nothing
  EXPECT_FALSE(MatchPattern("", "**"));
  EXPECT_TRUE(MatchPattern("0", "?"));
  EXPECT_FALSE(MatchPattern("", "?"));
}

TEST(MatchPattern, FullLineGetsNoStar) {
  const std::string full(255, '1');
  EXPECT_EQ(PatternOfLine(full), full);
  EXPECT_EQ(PatternOfLine(std::string(254, '1')), std::string(254, '1') + '*');
  EXPECT_TRUE(MatchPattern(full, PatternOfLine(full)));
  // A number that only starts with a full line is not barred by it.
  EXPECT_FALSE(MatchPattern(full + "2", PatternOfLine(full)));
  EXPECT_TRUE(MatchPattern(std::string(254, '1') + "22", PatternOfLine(std::string(254, '1'))));
}

// A home directory of its own with the log beside CALPRV.NUM.
class BadNumberFile : public ::testing::Test {
 protected:
  // A run of the program's own kind: the log file CALPRV.CFG names, the FOSSIL ports.
  std::unique_ptr<ProgramRun> program_ = std::make_unique<ProgramRun>();
  door::Run& R() { return program_->run; }

  void SetUp() override {
    char tmpl[] = "/tmp/calprv-num-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    door::Run& s = R();
    s.HomeDir = dir_ + "/";
    s.Config.LogFileName.set(dir_ + "/CALPRV.LOG");
    s.Config.FailureAction = 9;  // a match is logged and the scan goes on
  }
  void TearDown() override {
    unsetenv("CALPRV_FAIL_WRITES");
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int LogCount(const std::string& text) const {
    std::string log = Read("CALPRV.LOG");
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  std::string dir_;
};

TEST_F(BadNumberFile, ScreeningReadsDosAndLinuxLineEnds) {
  // CR LF, LF alone and CR alone; an empty line and one longer than 255.
  Write("CALPRV.NUM", "0181\r\n\r\n0161\n" + std::string(300, '9') + "\r0*7\r\n016?2\x1a" "0161\r\n");
  R().DialNumber = "01614967";
  CheckBadNumbers(R());
  // "0161" and "0*7" match; the entry after the Ctrl-Z is not read.
  EXPECT_EQ(LogCount("Duplicate bad number 01614967\r\n"), 2);
  R().DialNumber = "0181";
  CheckBadNumbers(R());
  EXPECT_EQ(LogCount("Duplicate bad number 0181\r\n"), 1);
}

TEST_F(BadNumberFile, LongLineIsReadAsItsFirst255Characters) {
  // What lies past the 255th character is no entry of its own.
  Write("CALPRV.NUM", std::string(255, '5') + "0161\r\n");
  R().DialNumber = "0161";
  CheckBadNumbers(R());
  EXPECT_EQ(LogCount("Duplicate bad number"), 0);
  // The first 255 characters are the entry, matched without a star.
  R().DialNumber = std::string(255, '5');
  CheckBadNumbers(R());
  EXPECT_EQ(LogCount("Duplicate bad number 5555"), 1);  // the log line is cut to 255
}

TEST_F(BadNumberFile, ScreeningWithoutListLogsNothing) {
  R().DialNumber = "0161";
  CheckBadNumbers(R());
  EXPECT_FALSE(fs::exists(Path("CALPRV.LOG")));
  EXPECT_FALSE(fs::exists(Path("CALPRV.NUM")));
}

TEST_F(BadNumberFile, AddCreatesAppendsOnceAndKeepsLinesApart) {
  R().DialNumber = "0161";
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0161\r\n");  // created with one line
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0161\r\n");  // not a second time
  R().DialNumber = "01619";                    // barred by the pattern, still its own line
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0161\r\n01619\r\n");

  // Edited on Linux, last line without line end: the new line stays apart.
  Write("CALPRV.NUM", "0181\n0171");
  R().DialNumber = "0171";
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0181\n0171");  // already there (LF-only lines)
  R().DialNumber = "0191";
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0181\n0171\r\n0191\r\n");

  // A DOS editor's Ctrl-Z at the end would hide everything behind it.
  Write("CALPRV.NUM", "0181\r\n\x1a");
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0181\r\n0191\r\n");
  Write("CALPRV.NUM", "0181\x1a\x1a");
  AddBadNumber(R());
  EXPECT_EQ(Read("CALPRV.NUM"), "0181\r\n0191\r\n");
}

TEST_F(BadNumberFile, AddFindsListUnderOtherCase) {
  Write("calprv.num", "0161\r\n");
  R().DialNumber = "0191";
  AddBadNumber(R());
  EXPECT_EQ(Read("calprv.num"), "0161\r\n0191\r\n");
  EXPECT_FALSE(fs::exists(Path("CALPRV.NUM")));
}

TEST_F(BadNumberFile, FailedWriteLeavesListWhole) {
  Write("CALPRV.NUM", "0161\r\n");
  setenv("CALPRV_FAIL_WRITES", "CALPRV.NUM:0", 1);
  EXPECT_FALSE(AppendUniqueLine(Path("CALPRV.NUM"), "0191"));
  unsetenv("CALPRV_FAIL_WRITES");
  EXPECT_EQ(Read("CALPRV.NUM"), "0161\r\n");
}

// The list as screening reads it: its lines up to the first Ctrl-Z.
std::vector<std::string> ScreenedLines(const std::string& path) {
  std::vector<std::string> lines;
  platform::TextReader r;
  if (r.Open(path) != platform::kOk) return lines;
  std::string line;
  while (r.ReadLine(&line)) lines.push_back(line);
  return lines;
}

// A disk that fills after any number of bytes of the new line: nothing of it
// stays (a fragment "01" would bar every number beginning 01), the failure
// is logged, and the next screening and append behave as before.
TEST_F(BadNumberFile, DiskFullAtEveryByteOfTheLineLeavesTheListAsItWas) {
  const std::string path = Path("CALPRV.NUM");
  struct {
    std::string before;
    size_t line;  // bytes the append writes: line end, "0191", CR LF, kept bytes
  } cases[] = {
      {"0161\r\n", 6},
      {"0161", 8},                            // a line end goes first
      {"", 6},
      {"0161\r\n\x1a", 6},                    // an editor's Ctrl-Z
      {"0161\r\n\x1a" "0171\r\n", 13},        // bytes behind a Ctrl-Z are kept
  };
  for (const auto& c : cases) {
    for (size_t k = 1; k < c.line; ++k) {
      SCOPED_TRACE(testing::PrintToString(c.before) + " full after " + std::to_string(k));
      Write("CALPRV.NUM", c.before);
      Write("CALPRV.LOG", "");
      const auto listed = ScreenedLines(path);
      setenv("CALPRV_FAIL_WRITES", ("CALPRV.NUM:" + std::to_string(k)).c_str(), 1);
      R().DialNumber = "0191";
      AddBadNumber(R());
      unsetenv("CALPRV_FAIL_WRITES");
      EXPECT_EQ(LogCount("Could not add 0191 to CALPRV.NUM\r\n"), 1);
      // Byte for byte where nothing lay behind the list; else (the fault hook
      // also fails the write that would put the Ctrl-Z back) the same list.
      if (c.before.find('\x1a') == std::string::npos) {
        EXPECT_EQ(Read("CALPRV.NUM"), c.before);
      }
      EXPECT_EQ(ScreenedLines(path), listed);
      for (const char* n : {"0191", "01", "0181"}) {
        R().DialNumber = n;
        CheckBadNumbers(R());
        EXPECT_EQ(LogCount("Duplicate bad number "), 0) << n;
      }
      R().DialNumber = "0191";
      EXPECT_TRUE(AppendUniqueLine(path, "0191"));
      CheckBadNumbers(R());
      EXPECT_EQ(LogCount("Duplicate bad number 0191\r\n"), 1);
    }
  }
}

// Screening stops at the first Ctrl-Z; the append writes its line there, so
// the next screening finds it wherever the Ctrl-Z stands, and every line
// that screening read before is still read.
// A power loss at any instant of an append, to a list and to a new one:
// the disk holds the list as it was or with the whole line, and the line
// once AppendUniqueLine has returned.
TEST_F(BadNumberFile, PowerLossDuringAnAppendLeavesTheListOrTheListWithTheLine) {
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
  for (const char* old : {"0161\r\n", ""}) {
    SCOPED_TRACE(*old ? "a list" : "a new list");
    fs::remove(Path("CALPRV.NUM"));
    if (*old) Write("CALPRV.NUM", old);
    const std::string list = Path("CALPRV.NUM");
    fs::create_directories(dir_ + "/logs");
    platform::crash_test::DiskState before = platform::crash_test::Snapshot(dir_);
    setenv("CALPRV_RECORD_FILE_OPS", (dir_ + "/logs/ops").c_str(), 1);
    ASSERT_TRUE(AppendUniqueLine(list, "0170"));
    unsetenv("CALPRV_RECORD_FILE_OPS");
    auto ops = platform::crash_test::ReadFileOps(dir_ + "/logs/ops");
    fs::remove(dir_ + "/logs/ops");
    auto states = platform::crash_test::CrashStates(before, ops, dir_);
    ASSERT_GE(states.size(), 2u);
    for (const auto& state : states) {
      SCOPED_TRACE(state.description);
      auto it = state.files.find(list);
      std::string held = it == state.files.end() ? "(absent)" : it->second;
      if (state.after_last_change) {
        EXPECT_EQ(held, std::string(old) + "0170\r\n");
      } else {
        EXPECT_TRUE(held == std::string(old) + "0170\r\n" || held == old || (!*old && held == "(absent)"))
            << held;
      }
    }
  }
}

TEST_F(BadNumberFile, AppendedLineGoesWhereScreeningStopsReading) {
  const std::string far(200, '7');  // puts a Ctrl-Z more than 128 bytes from the end
  struct {
    std::string before;
    std::string after;  // once 0191 is added
  } cases[] = {
      {"0161\r\n\x1a", "0161\r\n0191\r\n"},
      {"0161\r\n\x1a\x1a\x1a", "0161\r\n0191\r\n"},
      {"0161\x1a", "0161\r\n0191\r\n"},
      {"0161\r\n\x1a" + far + "\r\n", "0161\r\n0191\r\n\x1a" + far + "\r\n"},
      {"0161\r\n\x1a" "0171\r\n\x1a" "0181\r\n\x1a", "0161\r\n0191\r\n\x1a" "0171\r\n\x1a" "0181\r\n\x1a"},
      {"0161\x1a" "0171\r\n", "0161\r\n0191\r\n\x1a" "0171\r\n"},
      {"\x1a" "0171\r\n", "0191\r\n\x1a" "0171\r\n"},
      {"0191\x1a", "0191\x1a"},  // already listed: nothing written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    Write("CALPRV.NUM", c.before);
    Write("CALPRV.LOG", "");
    auto want = ScreenedLines(Path("CALPRV.NUM"));
    if (std::find(want.begin(), want.end(), "0191") == want.end()) want.push_back("0191");
    R().DialNumber = "0191";
    AddBadNumber(R());
    EXPECT_EQ(Read("CALPRV.NUM"), c.after);
    EXPECT_EQ(ScreenedLines(Path("CALPRV.NUM")), want);
    CheckBadNumbers(R());
    EXPECT_EQ(LogCount("Duplicate bad number 0191\r\n"), 1);
    // A second number goes after the first, also before the Ctrl-Z.
    R().DialNumber = "0171";
    AddBadNumber(R());
    CheckBadNumbers(R());
    EXPECT_EQ(LogCount("Duplicate bad number 0171\r\n"), 1);
    EXPECT_EQ(ScreenedLines(Path("CALPRV.NUM")).back(), "0171");
    EXPECT_EQ(LogCount("Could not add"), 0);
  }
}

// The one pass reads the list in pieces of 256 KiB: a line, a CR LF, a
// long line or a Ctrl-Z across the seam between two pieces is read as the
// line reader reads it.
TEST_F(BadNumberFile, OnePassReadsLinesAcrossItsPiecesAsTheLineReaderDoes) {
  constexpr size_t kSeam = 256 * 1024;
  const std::string number = "0191";
  const struct {
    const char* what;
    std::string text;  // put so that it starts `at` bytes before the seam
  } pieces[] = {
      {"the number as a line", "\r\n0191\r\n"},
      {"a prefix entry", "\r\n019\r\n"},
      {"a pattern", "\r\n0?9*1\r\n"},
      {"CR alone", "\r0191\r0181\r"},
      {"a long line", "\r\n" + std::string(300, '7') + "\r\n0191\r\n"},
      {"a long line that starts with the number", "\r\n0191" + std::string(300, '7') + "\r\n"},
      {"a Ctrl-Z", "\r\n0181\x1a" "0191\r\n"},
  };
  for (const auto& p : pieces) {
    for (size_t at = 0; at <= 8; ++at) {
      SCOPED_TRACE(std::string(p.what) + ", " + std::to_string(at) + " bytes before the seam");
      std::string list;
      while (list.size() + 8 < kSeam - at) list += "0222333\r\n";
      list += std::string(kSeam - at - list.size(), '5');  // one more line up to the piece
      list += p.text + "0444\r\n";
      Write("CALPRV.NUM", list);
      // What the line reader reads.
      int matches = 0;
      bool listed = false;
      for (const std::string& line : ScreenedLines(Path("CALPRV.NUM"))) {
        listed = listed || line == number;
        if (!line.empty() && MatchPattern(number, PatternOfLine(line))) ++matches;
      }
      const size_t z = list.find('\x1a');
      const BadNumberScan scan = ScanBadNumberList(Path("CALPRV.NUM"), number, true);
      EXPECT_TRUE(scan.read);
      EXPECT_EQ(scan.listed, listed);
      EXPECT_EQ(scan.matches, matches);
      EXPECT_EQ(scan.end, z == std::string::npos ? list.size() : z);
      EXPECT_EQ(scan.before_end, list[scan.end - 1]);
      EXPECT_EQ(scan.tail, list.substr(scan.end - BadNumberScan::kTailBytes, BadNumberScan::kTailBytes));
    }
  }
}

// Whether /proc/locks shows a waiter blocked on a lock of `path`.
bool SomeoneWaitsToLock(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream in("/proc/locks");
  const std::string key = ":" + std::to_string(st.st_ino) + " ";
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
  }
  return false;
}

// Another program holding the list's lock: the append waits for it, takes
// it the moment it is free, and at the bound writes nothing and says why.
TEST_F(BadNumberFile, AppendWaitsForTheLockAndNeverWritesWithoutIt) {
  const struct {
    const char* what;
    bool lets_go;
    unsigned bound_ms;
    const char* after;
  } cases[] = {
      {"held past the bound", false, 100, "0161\r\n"},
      {"let go while waited for", true, 600000, "0161\r\n0191\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("CALPRV.NUM", "0161\r\n");
    Write("CALPRV.LOG", "");
    platform::File holder;
    ASSERT_EQ(holder.Open(Path("CALPRV.NUM"), platform::OpenMode::kReadWrite), platform::kOk);
    ASSERT_EQ(holder.Lock(0, 1), platform::kOk);
    SetBadNumberLockBound(c.bound_ms);
    R().DialNumber = "0191";
    CheckBadNumbers(R());
    std::thread node([&] { AddBadNumber(R()); });
    if (c.lets_go) {
      while (!SomeoneWaitsToLock(Path("CALPRV.NUM"))) sched_yield();
      ASSERT_EQ(holder.Unlock(0, 1), platform::kOk);
    }
    node.join();
    SetBadNumberLockBound(kBadNumberLockMs);
    EXPECT_EQ(Read("CALPRV.NUM"), c.after);
    const int refused = c.lets_go ? 0 : 1;
    EXPECT_EQ(LogCount("Could not add 0191 to CALPRV.NUM\r\n"), refused);
    EXPECT_EQ(LogCount("CALPRV.NUM stayed locked by another program for 100 ms: the number was not added\r\n"),
              refused);
  }
}

// Between the screening of a number and its append the list may change: an
// other node's append, the sysop's edit (in place or as a new file), a
// change made under the list's lock while this node waits for it. The
// append keeps every change and adds the number once, where the list ends.
TEST_F(BadNumberFile, AppendAfterTheListChangedSinceScreening) {
  const std::string path = Path("CALPRV.NUM");
  const std::string list = "0161\r\n0171\r\n0181223\r\n";
  auto rewrite_in_place = [&](const std::string& text) {
    platform::File f;
    ASSERT_EQ(f.Open(path, platform::OpenMode::kReadWrite), platform::kOk);
    ASSERT_EQ(f.Write(text.data(), text.size()), platform::kOk);
    ASSERT_EQ(f.Truncate(text.size()), platform::kOk);
  };
  // A change the size alone does not show still moves the file's time: an
  // editor saves at a later second than the screening read.
  auto later = [&] {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    struct timespec t[2] = {st.st_atim, st.st_mtim};
    t[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::string after;
  } cases[] = {
      {"unchanged", [] {}, list + "0191\r\n"},
      {"another node appended", [&] { ASSERT_TRUE(AppendUniqueLine(path, "0200")); }, list + "0200\r\n0191\r\n"},
      {"another node appended the same number", [&] { ASSERT_TRUE(AppendUniqueLine(path, "0191")); },
       list + "0191\r\n"},
      {"a line added at the top", [&] { rewrite_in_place("0150\r\n" + list); }, "0150\r\n" + list + "0191\r\n"},
      {"a line taken out", [&] { rewrite_in_place("0161\r\n0181223\r\n"); }, "0161\r\n0181223\r\n0191\r\n"},
      {"the number written over another of its size",
       [&] {
         rewrite_in_place("0161\r\n0191\r\n0181223\r\n");
         later();
       },
       "0161\r\n0191\r\n0181223\r\n"},
      {"the number written in by the sysop", [&] { rewrite_in_place("0161\r\n0191\r\n0171\r\n0181223\r\n"); },
       "0161\r\n0191\r\n0171\r\n0181223\r\n"},
      {"a Ctrl-Z appended by a DOS editor", [&] { rewrite_in_place(list + "\x1a"); }, list + "0191\r\n"},
      {"a last line without its end appended",
       [&] { rewrite_in_place(list + "0222"); }, list + "0222\r\n0191\r\n"},
      {"saved as a new file",
       [&] {
         Write("CALPRV.NEW", "0181\r\n");
         fs::rename(Path("CALPRV.NEW"), path);
       },
       "0181\r\n0191\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("CALPRV.NUM", list);
    R().DialNumber = "0191";
    CheckBadNumbers(R());
    c.change();
    AddBadNumber(R());
    EXPECT_EQ(Read("CALPRV.NUM"), c.after);
    EXPECT_EQ(LogCount("Could not add"), 0);
  }

  // An edit made under the list's lock while this node waits for it (the
  // configuration program's): the append sees the edit once it has the lock.
  Write("CALPRV.NUM", list);
  R().DialNumber = "0191";
  CheckBadNumbers(R());
  platform::File editor;
  ASSERT_EQ(editor.Open(path, platform::OpenMode::kReadWrite), platform::kOk);
  ASSERT_EQ(editor.Lock(0, 1), platform::kOk);
  std::thread node([&] { AddBadNumber(R()); });
  while (!SomeoneWaitsToLock(path)) sched_yield();
  const std::string edited = "0171\r\n";
  ASSERT_EQ(editor.Write(edited.data(), edited.size()), platform::kOk);
  ASSERT_EQ(editor.Truncate(edited.size()), platform::kOk);
  ASSERT_EQ(editor.Unlock(0, 1), platform::kOk);
  node.join();
  EXPECT_EQ(Read("CALPRV.NUM"), "0171\r\n0191\r\n");
}

TEST_F(BadNumberFile, NodesAppendingAtOnceNeverInterleave) {
  constexpr int kNodes = 6, kEach = 60;
  const std::string path = Path("CALPRV.NUM");
  std::vector<pid_t> kids;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kEach; ++k) {
        // Long lines make a torn write visible; every node also adds the
        // number that all of them share.
        ok &= AppendUniqueLine(path, std::to_string(node) + std::string(200, '0' + node) + std::to_string(k));
        ok &= AppendUniqueLine(path, "0800123456");
      }
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, int> seen;
  std::string content = Read("CALPRV.NUM");
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "last line without CR LF";
    ++seen[content.substr(start, end - start)];
    start = end + 2;
  }
  EXPECT_EQ(seen.size(), size_t(kNodes * kEach + 1));
  for (const auto& [line, count] : seen) {
    EXPECT_EQ(count, 1) << line;
    if (line != "0800123456") {
      int node = line[0] - '0';
      ASSERT_GE(line.size(), 202u);
      EXPECT_EQ(line.substr(1, 200), std::string(200, '0' + node)) << "torn line " << line;
    }
  }
}

TEST_F(BadNumberFile, RemovingALineKeepsEveryOtherByte) {
  struct Case {
    std::string before, line, after;
    RemoveResult result;
  } cases[] = {
      {"0161\r\n0162\r\n0163\r\n", "0162", "0161\r\n0163\r\n", RemoveResult::kRemoved},
      {"0161\n0162\r0163", "0163", "0161\n0162\r", RemoveResult::kRemoved},
      {"0162\r\n0161\r\n0162\r\n", "0162", "0161\r\n", RemoveResult::kRemoved},  // every copy
      {"0161\r\n\x1a" "0162\r\nnotes", "0162", "0161\r\n\x1a" "0162\r\nnotes", RemoveResult::kNotThere},
      {"0161\r\n0162\r\n\x1a" "hidden", "0161", "0162\r\n\x1a" "hidden", RemoveResult::kRemoved},
      {"01612\r\n", "0161", "01612\r\n", RemoveResult::kNotThere},  // whole lines only
      {std::string(300, '7') + "\r\n0161\r\n", std::string(255, '7'), "0161\r\n", RemoveResult::kRemoved},
  };
  for (const Case& c : cases) {
    Write("CALPRV.NUM", c.before);
    EXPECT_EQ(RemoveListLine(Path("CALPRV.NUM"), c.line), c.result) << c.before;
    EXPECT_EQ(Read("CALPRV.NUM"), c.after) << c.before;
  }
  std::string error;
  Write("CALPRV.NUM", "0161\r\n\r\n0162\x1a" "0163\r\n");
  EXPECT_EQ(ListLines(Path("CALPRV.NUM"), &error), (std::vector<std::string>{"0161", "0162"}));
  EXPECT_EQ(error, "");
}

TEST_F(BadNumberFile, AListThatIsAFifoOrADirectoryIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(Path("CALPRV.NUM").c_str(), 0600), 0);
  std::string error;
  EXPECT_TRUE(ListLines(Path("CALPRV.NUM"), &error).empty());
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_EQ(RemoveListLine(Path("CALPRV.NUM"), "0161"), RemoveResult::kFailed);
  EXPECT_FALSE(AppendUniqueLine(Path("CALPRV.NUM"), "0161"));
  fs::remove(Path("CALPRV.NUM"));
  fs::create_directory(Path("CALPRV.NUM"));
  error.clear();
  EXPECT_TRUE(ListLines(Path("CALPRV.NUM"), &error).empty());
  EXPECT_NE(error, "");
  EXPECT_EQ(RemoveListLine(Path("CALPRV.NUM"), "0161"), RemoveResult::kFailed);
  EXPECT_FALSE(AppendUniqueLine(Path("CALPRV.NUM"), "0161"));
}

TEST_F(BadNumberFile, TheSysopsEditsAndEightNodesAppendingAtOnceLoseNothing) {
  constexpr int kNodes = 8, kEach = 40, kEdits = 40;
  const std::string path = Path("CALPRV.NUM");
  std::string seed;
  for (int k = 0; k < kEdits; ++k) seed += "09" + std::to_string(k) + "\r\n";
  Write("CALPRV.NUM", seed + "\x1a" "kept behind the mark");
  std::vector<pid_t> kids;
  for (int node = 0; node <= kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kEach; ++k) {
        if (node == kNodes) {
          // The sysop: one seeded line unbarred and one pattern barred.
          ok &= RemoveListLine(path, "09" + std::to_string(k)) == RemoveResult::kRemoved;
          ok &= AppendUniqueLine(path, "07*" + std::to_string(k));
        } else {
          ok &= AppendUniqueLine(path, std::to_string(node) + "555" + std::to_string(k));
        }
      }
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string error;
  const std::vector<std::string> lines = ListLines(path, &error);
  std::map<std::string, int> seen;
  for (const std::string& l : lines) ++seen[l];
  for (int k = 0; k < kEach; ++k) {
    for (int node = 0; node < kNodes; ++node) EXPECT_EQ(seen[std::to_string(node) + "555" + std::to_string(k)], 1);
    EXPECT_EQ(seen["07*" + std::to_string(k)], 1);
    EXPECT_EQ(seen.count("09" + std::to_string(k)), 0u);
  }
  EXPECT_EQ(lines.size(), size_t(kNodes * kEach + kEach));
  const std::string content = Read("CALPRV.NUM");
  EXPECT_EQ(content.substr(content.size() - 21), "\x1a" "kept behind the mark");
}

}  // namespace
}  // namespace door
