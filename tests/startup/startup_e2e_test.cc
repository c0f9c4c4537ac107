// The real door from its start to its first end: CALPRV.CFG, the host BBS
// files, the command line and the RA variable, with the exact log and the
// exact status lines on the local screen.
//
// Each run gets a directory of its own:
//   T/door/   a copy of calprv and its CALPRV.CFG (HomeDir), the log
//   T/work/   the door's current directory (host files by default)
//   T/bbs/    the BBS directory for the RA variable
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
constexpr const char* kClock = "2026-03-05 00:00:00";
constexpr const char* kStamp = "> 05-Mar 00:00:00      ";
const std::string kBullet = "\u25A0 ";
// The runs choose RA themselves; none inherits one from the test's caller.
const bool kRaCleared = (unsetenv("RA"), true);

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct DoorDirs {
  rig::TempDir tmp{"startup"};
  std::string door = tmp.path() + "/door/";
  std::string work = tmp.path() + "/work/";
  std::string bbs = tmp.path() + "/bbs/";
  std::string program;

  DoorDirs() {
    mkdir(door.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    mkdir(bbs.c_str(), 0755);
    program = rig::CopyProgram("calprv", door);
  }
  std::string log() const { return door + "CALPRV.LOG"; }
};

// One run of the door in a pseudo-terminal (the sysop's local screen), with
// the check modem on COM3 and, when wanted, the caller on COM1.
class StartupRun {
 public:
  DoorDirs dirs;
  bbsfixture::Layout host;  // host files, written into `host_dir`
  std::string host_dir;     // default: the current directory
  std::optional<config::ConfigRecord> config = bbsfixture::DefaultConfig(dirs.door);
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool with_caller = false;
  int modem_port = 2;  // FOSSIL port of the scripted modem (ComPort "3")

  rig::ScriptedModem modem;
  std::unique_ptr<rig::ScriptedCaller> caller;
  std::unique_ptr<rig::PtyProcess> door;

  StartupRun() { host.config = std::nullopt; }

  void Lay() {
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteBbs(host_dir.empty() ? dirs.work : host_dir, host, &err)) << err;
    if (config) {
      ASSERT_TRUE(bbsfixture::WriteFile(dirs.door + "CALPRV.CFG", bbsfixture::ConfigBytes(*config), &err)) << err;
    }
  }

  void Start() {
    Lay();
    rig::ProcessOptions o;
    o.program = dirs.program;
    o.args = args;
    o.workDir = dirs.work;
    o.env = env;
    o.env.push_back({"CALPRV_TEST_CLOCK", kClock});
    o.env.push_back(modem.FossilEnv(modem_port));
    if (with_caller) {
      caller = std::make_unique<rig::ScriptedCaller>();
      o.env.push_back(caller->FossilEnv(0));
    }
    door = std::make_unique<rig::PtyProcess>(o);
  }

  // The door must end by itself, with exit code 0.
  void ExpectExitZero() {
    auto st = door->WaitExit(rig::Scaled(rig::Duration(20000)));
    ASSERT_TRUE(st) << door->Screen().Dump();
    EXPECT_EQ(st->Str(), "exit 0");
    // Everything it wrote is on the screen once its terminal reads as closed.
    EXPECT_TRUE(door->WaitForEof());
  }

  // Ends a door that waits in the verification sequence, as an orderly end.
  void Terminate() {
    door->Kill(SIGTERM);
    ExpectExitZero();
  }

  bool WaitForLogLine(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + rig::Scaled(rig::Duration(15000));
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& l : LogLines()) {
        if (l == text) return true;
      }
      if (!door->Running()) break;
      usleep(20000);
    }
    for (const auto& l : LogLines()) {
      if (l == text) return true;
    }
    return false;
  }

  // The log without stamps; each line must carry the fixed stamp and CR LF.
  Lines LogLines() const {
    std::string text = rig::ReadFile(dirs.log());
    Lines out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << "log line without CR LF: " << text.substr(pos);
        break;
      }
      std::string line = text.substr(pos, end - pos);
      if (line.compare(0, 23, kStamp) != 0) ADD_FAILURE() << "bad stamp: " << line;
      out.push_back(line.size() >= 23 ? line.substr(23) : line);
      pos = end + 2;
    }
    return out;
  }

  // The local screen's rows from the top, trimmed, up to the last non-blank.
  Lines ScreenRows() const { return Rows(door->Screen()); }

  // The same, as the screen stood once `text` had been drawn (the door may
  // have gone on since); empty when it never was.
  Lines ScreenRowsWhen(const std::string& text) const {
    size_t at = door->Raw().find(text);
    if (at == std::string::npos) return {};
    return Rows(door->ScreenUpTo(at + text.size()));
  }

  static Lines Rows(const rig::ScreenShot& shot) {
    Lines rows;
    for (int r = 1; r <= shot.rows(); ++r) rows.push_back(Trim(shot.RowText(r)));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
};

Lines StatusLines(std::initializer_list<std::string> texts) {
  Lines out;
  for (const auto& t : texts) out.push_back(kBullet + t);
  return out;
}

const Lines kExitRoutineScreen = {"", "Returning to the BBS...."};

// ---------------------------------------------------------------------------

TEST(Startup, NormalStartUpLogsTheCallerAndEndsThroughExitRoutine) {
  StartupRun run;
  run.with_caller = true;
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Carl Caller")) << run.door->Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Carl Caller"}));
  run.Terminate();
  Lines log = run.LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Callprover exiting...");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Callprover exiting..."), 1);
  EXPECT_EQ(run.ScreenRows(), kExitRoutineScreen) << run.door->Screen().Dump();
}

// The sysop's screen as start-up leaves it, before the verification draws
// over it: the two status lines in light grey on black and nothing else.
TEST(Startup, NormalStartUpShowsItsStatusLinesInGrey) {
  StartupRun run;
  run.with_caller = true;
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Carl Caller")) << run.door->Screen().Dump();
  const std::string last = "Initialising the Callprover modem on port 3";
  EXPECT_EQ(run.ScreenRowsWhen(last), StatusLines({"Callprover v2.0", last})) << run.door->Screen().Dump();
  size_t at = run.door->Raw().find(last);
  ASSERT_NE(at, std::string::npos);
  rig::ScreenShot shot = run.door->ScreenUpTo(at + last.size());
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(shot.Cell(c, r).attr(), 0x07) << "cell " << c << "," << r;
  }
  run.Terminate();
}

TEST(Startup, ModemResponsesOptionLogsTheInitialisation) {
  StartupRun run;
  run.with_caller = true;
  run.config->LogModemResponses = 1;
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Carl Caller")) << run.door->Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Initialising modem on port 3...",
                                   "Modem response = OK", "Callprovering Carl Caller"}));
  run.Terminate();
}

TEST(Startup, UnreadableConfigurationIsShownNotLogged) {
  // After the failure text, the cause and the way out, on the screen only.
  const struct {
    int size;  // -1: no file
    const char* cause;
  } cases[] = {
      {-1, "CALPRV.CFG does not exist: run calpcfg to create or convert it"},
      {0, "CALPRV.CFG: 0 bytes, not 596: run calpcfg to create or convert it"},
      {595, "CALPRV.CFG: 595 bytes, not 596: run calpcfg to create or convert it"},
      {315, "CALPRV.CFG: 315 bytes (1.x), not 596: run calpcfg to create or convert it"},
  };
  for (const auto& [size, cause] : cases) {
    SCOPED_TRACE(size);
    StartupRun run;
    if (size < 0) {
      run.config.reset();
    } else {
      auto bytes = bbsfixture::ConfigBytes(*run.config);
      bytes.resize(size_t(size));
      std::string err;
      ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.door + "CALPRV.CFG", bytes, &err)) << err;
      run.config.reset();
    }
    run.Start();
    run.ExpectExitZero();
    EXPECT_EQ(run.ScreenRows(),
              StatusLines({"Callprover v2.0", "Could not read " + run.dirs.door + "CALPRV.CFG!", cause,
                           "Callprover exiting to BBS..."}))
        << run.door->Screen().Dump();
    EXPECT_FALSE(rig::FileExists(run.dirs.log()));
    EXPECT_TRUE(run.modem.Commands().empty());
  }
}

TEST(Startup, ConfigurationOf596Or597BytesIsRead) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    StartupRun run;
    auto bytes = bbsfixture::ConfigBytes(*run.config);
    if (extra) bytes.push_back(0x5A);
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.door + "CALPRV.CFG", bytes, &err)) << err;
    run.config.reset();
    run.args = {"-L"};
    run.Start();
    ASSERT_TRUE(run.WaitForLogLine("Callprovering Sam Sysop")) << run.door->Screen().Dump();
    Lines want{"Callprover activated", "Modem response = OK", "Callprovering Sam Sysop"};
    // A longer file is read as far as the record goes, and the log says so.
    if (extra)
      want.insert(want.begin() + 1,
                  run.dirs.door + "CALPRV.CFG is 597 bytes, 596 expected: only the first 596 are read");
    EXPECT_EQ(run.LogLines(), want);
    run.Terminate();
  }
}

TEST(Startup, IllegalComPort) {
  for (std::string port : {std::string(), std::string(" "), std::string("A"), std::string("-"),
                           std::string("+"), std::string("3+")}) {
    SCOPED_TRACE("ComPort \"" + port + "\"");
    StartupRun run;
    run.config->ComPort.set(port);
    if (port == "3+") run.config->ComPort.raw = {2, '3'};  // a length past the capacity of 1
    run.with_caller = true;
    run.Start();
    run.ExpectExitZero();
    EXPECT_EQ(run.LogLines(),
              (Lines{"Callprover activated", "Illegal COM port in CALPRV.CFG", "Callprover exiting to BBS..."}));
    EXPECT_EQ(run.ScreenRows(),
              StatusLines({"Callprover v2.0", "Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy.",
                           "Callprover exiting to BBS..."}))
        << run.door->Screen().Dump();
    EXPECT_TRUE(run.modem.Commands().empty());
    EXPECT_TRUE(run.caller->Raw().empty());  // the caller's port was never opened
  }
}

TEST(Startup, ComPortDigitNamesTheModemPort) {
  // "0" gives port 255 (FOSSIL_COM256), "9" port 8 (FOSSIL_COM9).
  for (auto [digit, port] : {std::pair{'0', 255}, std::pair{'9', 8}}) {
    SCOPED_TRACE(digit);
    StartupRun run;
    run.config->ComPort.set(std::string(1, digit));
    run.modem_port = port;
    run.args = {"-L"};
    run.Start();
    ASSERT_TRUE(run.WaitForLogLine("Callprovering Sam Sysop")) << run.door->Screen().Dump();
    EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Sam Sysop"}));
    EXPECT_FALSE(run.modem.Commands().empty());
    run.Terminate();
  }
}

TEST(Startup, ConfigRaMissingEndsEvenInLocalMode) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local);
    StartupRun run;
    run.host.config_ra.reset();
    if (local) run.args = {"-L"};
    run.Start();
    run.ExpectExitZero();
    EXPECT_EQ(run.LogLines(),
              (Lines{"Callprover activated", "Could not locate CONFIG.RA", "Callprover exiting to BBS..."}));
    EXPECT_EQ(run.ScreenRows(),
              StatusLines({"Callprover v2.0", "Could not locate CONFIG.RA", "Callprover exiting to BBS..."}))
        << run.door->Screen().Dump();
  }
}

TEST(Startup, ShortConfigRaIsNotLookedForUnderRa) {
  StartupRun run;
  run.host.config_ra.reset();
  run.Lay();
  auto bytes = bbsfixture::ConfigRaBytes({});
  bytes.pop_back();  // 6330 bytes in the current directory
  ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.work + "CONFIG.RA", bytes));
  ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.bbs + "CONFIG.RA", bbsfixture::ConfigRaBytes({})));
  run.env = {{"RA", run.dirs.bbs}};
  run.args = {"-L"};
  run.Start();
  run.ExpectExitZero();
  EXPECT_EQ(run.LogLines(),
            (Lines{"Callprover activated", "Could not locate CONFIG.RA", "Callprover exiting to BBS..."}));
}

// Where CONFIG.RA is taken from, seen in the sysop's name of a -L run.
TEST(Startup, ConfigRaLookupOrder) {
  struct Case {
    std::string name;
    bool in_work, in_bbs;
    std::string ra;  // "<bbs>" stands for the BBS directory
    bool unset_ra;
    std::string want;  // sysop's name, or "" when CONFIG.RA is not found
  } cases[] = {
      {"only under RA", false, true, "<bbs>", false, "Bbs Sysop"},
      {"only under RA, no slash", false, true, "<bbs-noslash>", false, "Bbs Sysop"},
      {"in both places", true, true, "<bbs>", false, "Work Sysop"},
      {"RA unset", false, true, "", true, ""},
      {"RA empty", false, true, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    run.host.config_ra.reset();
    if (c.in_work) {
      ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.work + "CONFIG.RA", bbsfixture::ConfigRaBytes({"Work Sysop"})));
    }
    if (c.in_bbs) {
      ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.bbs + "CONFIG.RA", bbsfixture::ConfigRaBytes({"Bbs Sysop"})));
    }
    std::string ra = c.ra;
    if (ra == "<bbs>") ra = run.dirs.bbs;
    if (ra == "<bbs-noslash>") ra = run.dirs.bbs.substr(0, run.dirs.bbs.size() - 1);
    if (!c.unset_ra) run.env = {{"RA", ra}};  // otherwise unset, as for every run
    run.args = {"-L"};
    run.Start();
    if (c.want.empty()) {
      run.ExpectExitZero();
      EXPECT_EQ(run.LogLines(),
                (Lines{"Callprover activated", "Could not locate CONFIG.RA", "Callprover exiting to BBS..."}));
    } else {
      ASSERT_TRUE(run.WaitForLogLine("Callprovering " + c.want)) << run.door->Screen().Dump();
      run.Terminate();
    }
  }
}

// An RA value of 255 characters or more loses its appended '/': the door
// then looks for <first 255 characters>CONFIG.RA.
TEST(Startup, RaLongerThanItsCapacityIsCut) {
  StartupRun run;
  run.host.config_ra.reset();
  std::string parent = run.dirs.bbs;
  std::string base(255 - parent.size(), 'r');
  ASSERT_GT(base.size(), 10u);
  std::string ra255 = parent + base;
  ASSERT_EQ(ra255.size(), 255u);
  ASSERT_TRUE(bbsfixture::WriteFile(ra255 + "CONFIG.RA", bbsfixture::ConfigRaBytes({"Cut Sysop"})));
  run.env = {{"RA", ra255 + "/more/than/the/capacity"}};
  run.args = {"-L"};
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Cut Sysop")) << run.door->Screen().Dump();
  run.Terminate();
}

TEST(Startup, ModemRaMissing) {
  StartupRun run;
  run.host.modem_ra.reset();
  run.with_caller = true;
  run.Start();
  run.ExpectExitZero();
  EXPECT_EQ(run.LogLines(),
            (Lines{"Callprover activated", "Could not locate MODEM.RA", "Callprover exiting to BBS..."}));
  EXPECT_EQ(run.ScreenRows(),
            StatusLines({"Callprover v2.0", "Could not locate MODEM.RA", "Callprover exiting to BBS..."}))
      << run.door->Screen().Dump();
  EXPECT_TRUE(run.modem.Commands().empty());
}

// MODEM.RA naming COM port 0 names no port: the door ends as when the
// FOSSIL driver refuses the caller's port, before ExitRoutine.
TEST(Startup, CallerComPortZeroIsRefusedLikeABadPort) {
  StartupRun run;
  run.host.modem_ra->CallerComPort = 0;
  run.with_caller = true;
  run.env = {{"FOSSIL_COM256", run.modem.SlavePath()}};
  run.Start();
  run.ExpectExitZero();
  const std::string cause = "MODEM.RA names no COM port for the caller";
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Could not activate FOSSIL driver", cause,
                                   "Callprover exiting to BBS..."}));
  EXPECT_EQ(run.ScreenRows(), StatusLines({"Callprover v2.0", "Could not activate FOSSIL driver", cause,
                                           "Callprover exiting to BBS..."}))
      << run.door->Screen().Dump();
  EXPECT_TRUE(run.caller->Raw().empty());
}

class StartupWithoutExitInfo : public ::testing::TestWithParam<bool> {};

TEST_P(StartupWithoutExitInfo, ExitInfoMissingOrShortRunsLocallyWithTheSysopsName) {
  const bool short_file = GetParam();
  StartupRun run;
  run.host.exit_info.reset();
  run.host.modem_ra.reset();  // local mode: MODEM.RA is not read
  run.env.push_back({"CALPRV_TEST_PAUSE_SCALE", "1"});  // the notice's second is measured
  if (short_file) {
    auto bytes = bbsfixture::ExitInfoBytes({});
    bytes.pop_back();
    ASSERT_TRUE(bbsfixture::WriteFile(run.dirs.work + "EXITINFO.BBS", bytes));
  }
  auto t0 = std::chrono::steady_clock::now();
  run.Start();
  ASSERT_TRUE(run.door->WaitForText("running in local mode")) << run.door->Screen().Dump();
  EXPECT_EQ(run.ScreenRowsWhen("running in local mode"),
            StatusLines({"Callprover v2.0", "Could not locate EXITINFO.BBS - running in local mode"}))
      << run.door->Screen().Dump();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Sam Sysop")) << run.door->Screen().Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Sam Sysop"}));
  run.Terminate();
  if (short_file) {
    EXPECT_EQ(rig::ReadFile(run.dirs.work + "EXITINFO.BBS").size(), 2362u);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StartupWithoutExitInfo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "short_file" : "missing");
                         });

TEST(Startup, BaudRateZeroIsLocalWithTheCallersName) {
  StartupRun run;
  run.host.exit_info->BaudRate = 0;
  run.host.exit_info->UserName = "Local Larry";
  run.host.modem_ra.reset();
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Local Larry")) << run.door->Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Local Larry"}));
  EXPECT_EQ(run.door->Raw().find("running in local mode"), std::string::npos);
  run.Terminate();
}

TEST(Startup, LocalOptionInAnyCaseAndPosition) {
  for (Lines args : {Lines{"-L"}, Lines{"-l"}, Lines{"x", "-l", "/y"}}) {
    SCOPED_TRACE(args[0]);
    StartupRun run;
    run.host.exit_info.reset();  // not even looked for
    run.host.modem_ra.reset();
    run.args = args;
    run.Start();
    ASSERT_TRUE(run.WaitForLogLine("Callprovering Sam Sysop")) << run.door->Screen().Dump();
    EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Sam Sysop"}));
    EXPECT_EQ(run.door->Raw().find("EXITINFO"), std::string::npos);
    run.Terminate();
    EXPECT_EQ(run.LogLines().back(), "Callprover exiting...");
  }
}

TEST(Startup, LookalikesOfTheLocalOptionAreIgnored) {
  for (std::string arg : {"-Lx", "/L", "L", "--L"}) {
    SCOPED_TRACE(arg);
    StartupRun run;
    run.host.exit_info.reset();  // so that it shows whether it was looked for
    run.host.modem_ra.reset();
    run.args = {arg};
    run.Start();
    ASSERT_TRUE(run.door->WaitForText("running in local mode")) << run.door->Screen().Dump();
    run.Terminate();
  }
}

TEST(Startup, FilesUnderAnotherCaseAreFound) {
  StartupRun run;
  run.host = bbsfixture::Layout{};
  run.host.exit_info->UserName = "Lower Case";
  run.Lay();
  for (const char* name : {"CONFIG.RA", "EXITINFO.BBS", "MODEM.RA"}) {
    std::string lower = name;
    for (char& ch : lower) ch = char(std::tolower(ch));
    ASSERT_EQ(rename((run.dirs.work + name).c_str(), (run.dirs.work + lower).c_str()), 0);
  }
  ASSERT_EQ(rename((run.dirs.door + "CALPRV.CFG").c_str(), (run.dirs.door + "calprv.cfg").c_str()), 0);
  run.config.reset();
  run.host = bbsfixture::Layout{};
  run.host.config_ra.reset();
  run.host.exit_info.reset();
  run.host.modem_ra.reset();
  run.with_caller = true;
  run.Start();
  ASSERT_TRUE(run.WaitForLogLine("Callprovering Lower Case")) << run.door->Screen().Dump();
  run.Terminate();
}

TEST(Startup, LogContinuesFromAnEndOfFileMarkAndALostLogChangesNothing) {
  {
    StartupRun run;
    run.config->ComPort.set("x");
    ASSERT_TRUE(rig::WriteFile(run.dirs.log(), "> earlier line\r\n\x1a"));
    run.Start();
    run.ExpectExitZero();
    EXPECT_EQ(rig::ReadFile(run.dirs.log()),
              std::string("> earlier line\r\n") + kStamp + "Callprover activated\r\n" + kStamp +
                  "Illegal COM port in CALPRV.CFG\r\n" + kStamp + "Callprover exiting to BBS...\r\n");
  }
  {
    StartupRun run;
    run.config->LogFileName.set(run.dirs.door + "no/such/dir/CALPRV.LOG");
    run.args = {"-L"};
    run.Start();
    ASSERT_TRUE(run.door->WaitForText("Callprover v2.0"));
    ASSERT_TRUE(run.modem.WaitForCommands(1)) << run.door->Screen().Dump();
    run.Terminate();
    EXPECT_EQ(run.ScreenRows(), kExitRoutineScreen) << run.door->Screen().Dump();
    EXPECT_FALSE(rig::FileExists(run.dirs.door + "no"));
  }
}

// An end after ExitRoutine is registered runs it once, last.
TEST(Startup, RefusedCheckModemPortEndsThroughExitRoutine) {
  StartupRun run;
  run.config->ComPort.set("5");
  run.env = {{"FOSSIL_COM5", run.dirs.tmp.path() + "/no-such-device"}};
  run.args = {"-L"};
  run.Start();
  run.ExpectExitZero();
  EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", "Could not activate Callprover FOSSIL on port 5",
                                   "FOSSIL_COM5=" + run.dirs.tmp.path() + "/no-such-device: No such file or directory",
                                   "Callprover exiting to BBS...", "Callprover exiting..."}));
  EXPECT_EQ(run.ScreenRows(), kExitRoutineScreen) << run.door->Screen().Dump();
}

// A BBS that hands callers over on standard input and output (stdio) runs
// a local logon through the same door: with no caller's line to serve, the
// terminal is the sysop's local screen and keyboard again.
TEST(Startup, LocalRunWithTheCallerBoundToStdioKeepsTheLocalScreen) {
  for (bool option : {true, false}) {
    SCOPED_TRACE(option ? "-L" : "BaudRate 0");
    StartupRun run;
    run.env = {{"FOSSIL_COM1", "stdio"}};
    if (option) {
      run.args = {"-L"};
    } else {
      run.host.exit_info->BaudRate = 0;
    }
    run.host.modem_ra.reset();
    run.Start();
    const std::string name = option ? "Sam Sysop" : "Carl Caller";
    ASSERT_TRUE(run.WaitForLogLine("Callprovering " + name)) << run.door->Screen().Dump();
    const std::string last = "Initialising the Callprover modem on port 3";
    ASSERT_TRUE(run.door->WaitForRaw(last)) << run.door->Screen().Dump();
    EXPECT_EQ(run.ScreenRowsWhen(last), StatusLines({"Callprover v2.0", last}));
    // The sysop's own keys answer the introduction's question.
    ASSERT_TRUE(run.door->WaitForText("Do you wish to continue?")) << run.door->Screen().Dump();
    ASSERT_TRUE(run.door->Send("n"));
    run.ExpectExitZero();
    Lines log = run.LogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], name + " declined Callprover verification");
    EXPECT_EQ(run.ScreenRows(), kExitRoutineScreen) << run.door->Screen().Dump();
  }
}

// The door as a BBS daemon starts it: standard input /dev/null, standard
// output and error into `out`, its syslog lines into `syslog` (test hook).
// The door's process id and its exit code; nullopt for an exit code when it
// did not exit.
struct HeadlessEnd {
  pid_t pid = -1;
  std::optional<int> exit_code;
};

HeadlessEnd RunHeadless(const DoorDirs& dirs, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, const std::string& out,
                        const std::string& syslog) {
  HeadlessEnd end;
  end.pid = fork();
  if (end.pid < 0) return end;
  if (end.pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    if (chdir(dirs.work.c_str()) != 0) _exit(126);
    setenv("CALPRV_TEST_CLOCK", kClock, 1);
    setenv("CALPRV_TEST_SYSLOG", syslog.c_str(), 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(dirs.program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(dirs.program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(end.pid, &status, 0) == end.pid && WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  return end;
}

// The log of a door whose standard output is not a terminal is the same;
// the local screen is discarded.
TEST(Startup, HeadlessRunLogsTheSame) {
  DoorDirs dirs;
  std::string err;
  bbsfixture::Layout l;
  l.config = bbsfixture::DefaultConfig(dirs.door);
  l.config->ComPort.set("x");
  ASSERT_TRUE(bbsfixture::WriteBbs(dirs.work, bbsfixture::Layout{}, &err)) << err;
  ASSERT_TRUE(bbsfixture::WriteFile(dirs.door + "CALPRV.CFG", bbsfixture::ConfigBytes(*l.config), &err));
  std::string out = dirs.tmp.path() + "/stdout";
  const HeadlessEnd end = RunHeadless(dirs, {}, {}, out, dirs.tmp.path() + "/syslog");
  const pid_t pid = end.pid;
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(end.exit_code.has_value());
  EXPECT_EQ(*end.exit_code, 0);
  EXPECT_EQ(rig::ReadFile(dirs.log()), std::string(kStamp) + "Callprover activated\r\n" + kStamp +
                                           "Illegal COM port in CALPRV.CFG\r\n" + kStamp +
                                           "Callprover exiting to BBS...\r\n");
  // No screen to show why: standard error and syslog say it.
  const std::string why = "Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy.";
  EXPECT_EQ(rig::ReadFile(out), "calprv: " + why + "\n");
  EXPECT_EQ(rig::ReadFile(dirs.tmp.path() + "/syslog"), "calprv[" + std::to_string(pid) + "]: " + why + "\n");
}

// A FIFO (an open or read would wait for a writer for ever) or a device
// (/dev/zero: bytes without end) in place of an input file counts as a file
// that cannot be read: each ends as its absence does, at once.
enum class InPlace { kFifo, kZero };

void PrintTo(InPlace what, std::ostream* os) { *os << (what == InPlace::kFifo ? "a FIFO" : "/dev/zero"); }

class StartupInputInPlace : public ::testing::TestWithParam<std::tuple<InPlace, std::string>> {};

TEST_P(StartupInputInPlace, FifoOrDeviceInPlaceOfAnInputFileIsUnreadable) {
  const auto& [what, name] = GetParam();
  StartupRun run;
  const bool cfg = std::string(name) == "CALPRV.CFG";
  run.with_caller = true;
  if (cfg) run.config.reset();
  if (std::string(name) == "CONFIG.RA") run.host.config_ra.reset();
  // A drop file is looked for only where EXITINFO.BBS is missing.
  const std::string n = name;
  const bool caller_file = n == "EXITINFO.BBS" || n == "DOOR32.SYS" || n == "DOOR.SYS";
  if (caller_file) run.host.exit_info.reset();
  if (std::string(name) == "MODEM.RA") run.host.modem_ra.reset();
  const std::string path = (cfg ? run.dirs.door : run.dirs.work) + name;
  if (what == InPlace::kFifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  } else {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
  }
  run.Start();
  if (caller_file) {
    // As without the file: a local run for the sysop.
    ASSERT_TRUE(run.WaitForLogLine("Callprovering Sam Sysop")) << run.door->Screen().Dump();
    EXPECT_EQ(run.ScreenRowsWhen("running in local mode"),
              StatusLines({"Callprover v2.0", "Could not locate EXITINFO.BBS - running in local mode"}));
    run.Terminate();
    EXPECT_TRUE(run.caller->Raw().empty());
    return;
  }
  run.ExpectExitZero();
  if (cfg) {
    EXPECT_EQ(run.ScreenRows(), StatusLines({"Callprover v2.0", "Could not read " + path + "!",
                                             "CALPRV.CFG is not a regular file: run calpcfg to create or convert it",
                                             "Callprover exiting to BBS..."}))
        << run.door->Screen().Dump();
    EXPECT_FALSE(rig::FileExists(run.dirs.log()));
  } else {
    const std::string text = std::string("Could not locate ") + name;
    EXPECT_EQ(run.LogLines(), (Lines{"Callprover activated", text, "Callprover exiting to BBS..."}));
  }
  EXPECT_TRUE(run.modem.Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartupInputInPlace,
    ::testing::Combine(::testing::Values(InPlace::kFifo, InPlace::kZero),
                       ::testing::Values("CALPRV.CFG", "CONFIG.RA", "EXITINFO.BBS", "DOOR32.SYS", "DOOR.SYS",
                                         "MODEM.RA")),
    [](const ::testing::TestParamInfo<std::tuple<InPlace, std::string>>& i) {
      std::string n = std::get<1>(i.param);
      for (char& ch : n)
        if (ch == '.') ch = '_';
      return n + (std::get<0>(i.param) == InPlace::kFifo ? "_fifo" : "_dev_zero");
    });

// The door's standard input and output as given by a BBS that is not there
// to see them: both discarded, no terminal.
std::optional<int> RunWithoutTerminal(const DoorDirs& dirs, const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    setsid();  // no controlling terminal either
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    if (chdir(dirs.work.c_str()) != 0) _exit(126);
    setenv("CALPRV_TEST_CLOCK", kClock, 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(dirs.program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(dirs.program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// A local run is answered at the local keyboard: where there is none, the
// door ends at once rather than hold the node waiting for a key.
TEST(Startup, LocalRunWithoutALocalKeyboardEndsAtOnce) {
  const Lines ended = {"Callprover activated", "No local keyboard - cannot run in local mode",
                       "Callprover exiting to BBS..."};
  for (bool option : {true, false}) {
    SCOPED_TRACE(option ? "-L" : "no EXITINFO.BBS");
    StartupRun run;
    if (!option) run.host.exit_info.reset();
    run.Lay();
    auto st = RunWithoutTerminal(run.dirs, option ? Lines{"-L"} : Lines{}, {run.modem.FossilEnv(2)});
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, 0);
    EXPECT_EQ(run.LogLines(), ended);
    EXPECT_TRUE(run.modem.Commands().empty());
  }
  // On a terminal, but the terminal is the check modem's line.
  StartupRun run;
  run.args = {"-L"};
  run.env = {{"FOSSIL_COM3", "stdio"}};
  run.modem_port = 5;  // the scripted modem stays out of the way
  run.Start();
  run.ExpectExitZero();
  EXPECT_EQ(run.LogLines(), ended);
}

// ---------------------------------------------------------------------------
// Settings and causes

// Status lines as the 80-column screen shows them: bullet and space, the
// text wrapped at the screen's edge.
Lines Wrapped(std::initializer_list<std::string> texts) {
  Lines rows;
  for (const std::string& t : texts) {
    rows.push_back(Trim(kBullet + t.substr(0, 78)));
    for (size_t at = 78; at < t.size(); at += 80) rows.push_back(Trim(t.substr(at, 80)));
  }
  return rows;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kKinds = "a device, fd:N, stdio, telnet:N, sim:REPLY or sip:USER@HOST";

struct SettingCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  std::string com_port;  // ComPort of CALPRV.CFG
  bool local;            // -L (else a caller on COM1 as MODEM.RA gives)
  std::string text;      // the failure text
  std::string cause;     // the line after it, "" for none
  bool exit_routine;     // the end runs ExitRoutine ("Callprover exiting..." last)
  int exit_code;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<SettingCase> {};

// Each bad setting ends the start-up: the failure text (the usual one
// where there is one), then the line naming the variable, its value and
// what is accepted or the port's binding and the system's reason, on the
// screen and in the log; the exit code never the 0 of an accepted caller
// when the host reads exit codes.
TEST_P(Settings, ABadOneEndsTheStartUpNamingItsCause) {
  const SettingCase& c = GetParam();
  StartupRun run;
  run.env = c.env;
  run.config->ComPort.set(c.com_port);
  if (c.local) run.args = {"-L"};
  run.Start();
  auto st = run.door->WaitExit(rig::Scaled(rig::Duration(20000)));
  ASSERT_TRUE(st) << run.door->Screen().Dump();
  EXPECT_EQ(st->Str(), "exit " + std::to_string(c.exit_code));
  EXPECT_TRUE(run.door->WaitForEof());
  Lines log{"Callprover activated", c.text};
  if (!c.cause.empty()) log.push_back(c.cause);
  log.push_back("Callprover exiting to BBS...");
  if (c.exit_routine) log.push_back("Callprover exiting...");
  EXPECT_EQ(run.LogLines(), log);
  Lines screen = Wrapped({"Callprover v2.0", c.text});
  if (!c.cause.empty()) screen = screen + Wrapped({c.cause});
  screen = screen + Wrapped({"Callprover exiting to BBS..."});
  EXPECT_EQ(run.ScreenRowsWhen("Callprover exiting to BBS..."), screen) << run.door->Screen().Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingCase{"verdict_exit_yes", {{"CALPRV_VERDICT_EXIT", "yes"}}, "3", true,
                    "CALPRV_VERDICT_EXIT=yes is not accepted (accepted: 1 for exit codes that tell the verdict, 0 "
                    "or unset for 0 always)",
                    "", false, 2},
        SettingCase{"verdict_exit_true", {{"CALPRV_VERDICT_EXIT", "true"}}, "3", true,
                    "CALPRV_VERDICT_EXIT=true is not accepted (accepted: 1 for exit codes that tell the verdict, 0 "
                    "or unset for 0 always)",
                    "", false, 2},
        SettingCase{"inactivity_with_a_unit", {{"CALPRV_INACTIVITY", "5m"}}, "3", true,
                    "CALPRV_INACTIVITY=5m is not accepted (accepted: a number of seconds from 1 to 65535)", "", false,
                    0},
        SettingCase{"inactivity_in_words", {{"CALPRV_INACTIVITY", "ten"}}, "3", true,
                    "CALPRV_INACTIVITY=ten is not accepted (accepted: a number of seconds from 1 to 65535)", "", false,
                    0},
        SettingCase{"charset_unknown", {{"CALPRV_CHARSET", "utf-9"}}, "3", true,
                    "CALPRV_CHARSET=utf-9 is not accepted (accepted: utf-8 (or utf8), or cp437 or unset for code "
                    "page 437)",
                    "", false, 0},
        SettingCase{"verdict_program_relative", {{"CALPRV_ON_VERDICT", "verdict.sh"}}, "3", true,
                    "CALPRV_ON_VERDICT=verdict.sh is not accepted (accepted: the absolute path of a program this "
                    "user may run)",
                    "", false, 0},
        SettingCase{"verdict_program_missing", {{"CALPRV_ON_VERDICT", "/nonexistent/verdict"}}, "3", true,
                    "CALPRV_ON_VERDICT=/nonexistent/verdict (No such file or directory) is not accepted (accepted: "
                    "the absolute path of a program this user may run)",
                    "", false, 0},
        SettingCase{"unused_port_of_no_kind", {{"FOSSIL_COM7", "simm:BUSY"}}, "3", true,
                    "FOSSIL_COM7=simm:BUSY is not accepted (accepted: " + kKinds + ")", "", false, 0},
        SettingCase{"check_modem_of_no_kind", {{"FOSSIL_COM7", "simm:BUSY"}}, "7", true,
                    "Could not activate Callprover FOSSIL on port 7",
                    "FOSSIL_COM7=simm:BUSY is not accepted (accepted: " + kKinds + ")", true, 0},
        SettingCase{"check_modem_device_missing", {{"FOSSIL_COM7", "/dev/ttyACM9"}}, "7", true,
                    "Could not activate Callprover FOSSIL on port 7",
                    "FOSSIL_COM7=/dev/ttyACM9: No such file or directory", true, 0},
        SettingCase{"check_modem_without_binding", {}, "0", true, "Could not activate Callprover FOSSIL on port 0",
                    "FOSSIL_COM256 not set, so /dev/ttyS255: No such file or directory", true, 0},
        SettingCase{"caller_port_of_no_kind", {{"FOSSIL_COM1", "stdoi"}}, "3", false,
                    "Could not activate FOSSIL driver", "FOSSIL_COM1=stdoi is not accepted (accepted: " + kKinds + ")",
                    false, 0}),
    [](const ::testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

struct HeadlessCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> told;  // on standard error and to syslog, in order
  int exit_code;
};

// A door without a screen (standard input /dev/null, output a file, as a
// BBS daemon starts it) says on standard error and to syslog why its
// start-up ended; a CALPRV_HOME that is not absolute no longer ends in
// silence.
TEST(Startup, AHeadlessDoorSaysWhyItStopped) {
  const HeadlessCase cases[] = {
      {"relative_home", {{"CALPRV_HOME", "relative/dir"}}, {"CALPRV_HOME=relative/dir is not an absolute path"}, 0},
      {"no_configuration", {}, {"Could not read @CALPRV.CFG!", "CALPRV.CFG does not exist: run calpcfg to create or convert it"}, 0},
      {"bad_setting", {{"CALPRV_VERDICT_EXIT", "yes"}},
       {"CALPRV_VERDICT_EXIT=yes is not accepted (accepted: 1 for exit codes that tell the verdict, 0 or unset for 0 "
        "always)"},
       2},
  };
  for (const HeadlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorDirs dirs;
    std::string err;
    ASSERT_TRUE(bbsfixture::WriteBbs(dirs.work, bbsfixture::Layout{}, &err)) << err;
    if (std::string(c.name) != "no_configuration") {
      ASSERT_TRUE(bbsfixture::WriteFile(dirs.door + "CALPRV.CFG",
                                        bbsfixture::ConfigBytes(bbsfixture::DefaultConfig(dirs.door)), &err));
    }
    const std::string out = dirs.tmp.path() + "/stderr", syslog = dirs.tmp.path() + "/syslog";
    const HeadlessEnd end = RunHeadless(dirs, {"-L"}, c.env, out, syslog);
    const pid_t pid = end.pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(end.exit_code.has_value());
    EXPECT_EQ(*end.exit_code, c.exit_code);
    std::string want_err, want_syslog;
    for (std::string t : c.told) {
      if (size_t at = t.find('@'); at != std::string::npos) t.replace(at, 1, dirs.door);
      want_err += "calprv: " + t + "\n";
      want_syslog += "calprv[" + std::to_string(pid) + "]: " + t + "\n";
    }
    EXPECT_EQ(rig::ReadFile(out), want_err);
    EXPECT_EQ(rig::ReadFile(syslog), want_syslog);
  }
}

// A caller on the door's own standard input and output (stdio), standard
// error the same socket: the reason goes to syslog, never onto his line.
TEST(Startup, AStdioCallersLineNeverGetsTheSysopsMessages) {
  DoorDirs dirs;
  std::string err;
  ASSERT_TRUE(bbsfixture::WriteBbs(dirs.work, bbsfixture::Layout{}, &err)) << err;
  ASSERT_TRUE(bbsfixture::WriteFile(dirs.door + "CALPRV.CFG",
                                    bbsfixture::ConfigBytes(bbsfixture::DefaultConfig(dirs.door)), &err));
  const std::string syslog = dirs.tmp.path() + "/syslog";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(sv[1], fd);
    if (chdir(dirs.work.c_str()) != 0) _exit(126);
    setenv("CALPRV_TEST_CLOCK", kClock, 1);
    setenv("CALPRV_TEST_SYSLOG", syslog.c_str(), 1);
    setenv("FOSSIL_COM1", "stdio", 1);
    setenv("CALPRV_INACTIVITY", "5m", 1);
    execl(dirs.program.c_str(), dirs.program.c_str(), nullptr);
    _exit(127);
  }
  close(sv[1]);
  std::string line;
  char buf[4096];
  for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    line.append(buf, size_t(n));
  }
  close(sv[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string why = "CALPRV_INACTIVITY=5m is not accepted (accepted: a number of seconds from 1 to 65535)";
  EXPECT_EQ(line.find("CALPRV_INACTIVITY"), std::string::npos) << line;
  EXPECT_EQ(rig::ReadFile(syslog), "calprv[" + std::to_string(pid) + "]: " + why + "\n");
}

}  // namespace
