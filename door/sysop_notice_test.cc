// A record that cannot be made is never lost in silence: the log and the
// bad-number list unwritable, each told with the file and the system's
// reason on the local screen and to syslog (the test hook's file here),
// the list's also in the log; the run goes on as before.
#include "door/sysop_notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "door/bad_numbers.h"
#include "door/log.h"
#include "door/startup.h"
#include "os/console.h"
#include "os/test_hooks.h"

namespace door {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The local screen's rows as text (the console's shadow; headless here).
std::string ScreenText() {
  std::string out;
  for (int y = 1; y <= 25; ++y) {
    std::string row;
    for (int x = 1; x <= 80; ++x) row.push_back(char(platform::Console::CharAt(x, y)));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
  }
  return out;
}

struct Case {
  const char* name;
  const char* log;           // LogFileName below the home ("" for the home's CALPRV.LOG)
  bool list_is_directory;    // a directory in place of CALPRV.NUM
  const char* fail_writes;   // CALPRV_FAIL_WRITES, "" for none
  std::vector<std::string> told;  // to syslog, in order ("@" the home)
  std::vector<std::string> logged;  // the log's texts ("@" the home)
};

std::string At(std::string text, const std::string& home) {
  for (size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p + home.size())) text.replace(p, 1, home);
  return text;
}

TEST(RecordFailures, AreToldOnTheScreenAndToSyslogWithTheFileAndTheCause) {
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "needs the syslog hook";
  const Case cases[] = {
      {"log_directory_missing", "gone/CALPRV.LOG", false, "",
       {"Could not write the log @gone/CALPRV.LOG: No such file or directory"}, {}},
      {"log_disk_full", "", false, "CALPRV.LOG:0",
       {"Could not write the log @CALPRV.LOG: No space left on device"}, {}},
      {"list_is_a_directory", "", true, "",
       {"Could not add 01632960731 to CALPRV.NUM: @CALPRV.NUM: a directory, not a file"},
       {"First line", "Could not add 01632960731 to CALPRV.NUM", "@CALPRV.NUM: a directory, not a file",
        "Last line"}},
      {"list_disk_full", "", false, "CALPRV.NUM:0",
       {"Could not add 01632960731 to CALPRV.NUM: @CALPRV.NUM: No space left on device"},
       {"First line", "Could not add 01632960731 to CALPRV.NUM", "@CALPRV.NUM: No space left on device",
        "Last line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/calprv-notice-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string home = std::string(tmpl) + "/", syslog = home + "syslog";
    setenv("CALPRV_TEST_SYSLOG", syslog.c_str(), 1);
    if (*c.fail_writes) {
      setenv("CALPRV_FAIL_WRITES", c.fail_writes, 1);
    }
    if (c.list_is_directory) {
      ASSERT_EQ(mkdir((home + "CALPRV.NUM").c_str(), 0755), 0);
    }
    platform::Console::Clear();
    {
      auto program = std::make_unique<ProgramRun>();
      door::Run& run = program->run;
      run.HomeDir = home;
      run.Config.LogFileName.set(home + (*c.log ? c.log : "CALPRV.LOG"));
      run.DialNumber = "01632960731";
      LogEvent(run, "First line");
      AddBadNumber(run);
      LogEvent(run, "Last line");
    }
    unsetenv("CALPRV_FAIL_WRITES");
    unsetenv("CALPRV_TEST_SYSLOG");
    std::string want_syslog;
    for (const std::string& t : c.told) {
      want_syslog += "calprv[" + std::to_string(getpid()) + "]: " + At(t, home) + "\n";
      // On the local screen as a status line (the path may wrap it).
      const std::string line = "\xFE " + At(t, home);
      EXPECT_NE(ScreenText().find(line.substr(0, 80)), std::string::npos) << ScreenText();
    }
    EXPECT_EQ(Read(syslog), want_syslog) << "the log's loss is told once, not for every line";
    std::string want_log;
    for (const std::string& l : c.logged) want_log += l + "\n";
    std::string got_log;
    std::istringstream lines(Read(home + "CALPRV.LOG"));
    for (std::string l; std::getline(lines, l);) got_log += l.substr(23, l.size() - 24) + "\n";
    EXPECT_EQ(got_log, At(want_log, home));
    fs::remove_all(tmpl);
  }
}

}  // namespace
}  // namespace door
