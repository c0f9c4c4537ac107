// The home directory of both programs under each kind of CALPRV_HOME:
// unset (the program's own directory in this build), a good directory, a
// relative path, a missing one, a file, and a directory the user may not
// write. The programs run as an ordinary user (nobody, when the test runs
// as root, so that permissions hold).
//
//   T/prog/   copies of calprv and calpcfg
//   T/home/   a home of the user's
//   T/ro/     a home the user may only read, with a CALPRV.CFG in it
//   T/file    a plain file
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kBullet = "\u25A0 ";
const bool kHomeCleared = (unsetenv("CALPRV_HOME"), true);
constexpr uid_t kNobody = 65534;

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Dirs {
  rig::TempDir tmp{"home"};
  std::string t = tmp.path();
  std::string prog = t + "/prog/", home = t + "/home/", ro = t + "/ro/", file = t + "/file";
  bool as_nobody = geteuid() == 0;

  Dirs() {
    chmod(t.c_str(), 0755);
    for (const std::string& d : {prog, home, ro}) mkdir(d.c_str(), 0755);
    rig::CopyProgram("calprv", prog);
    rig::CopyProgram("calpcfg", prog);
    EXPECT_TRUE(rig::WriteFile(file, "not a directory"));
    // The read-only home holds a CALPRV.CFG whose COM port the door refuses
    // at once: reaching that check shows that it read the file from there.
    config::ConfigRecord cfg = bbsfixture::DefaultConfig(ro);
    cfg.ComPort.set("x");
    EXPECT_TRUE(bbsfixture::WriteFile(ro + "CALPRV.CFG", bbsfixture::ConfigBytes(cfg)));
    if (as_nobody) {
      for (const std::string& d : {prog, home}) EXPECT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    } else {
      chmod(ro.c_str(), 0555);
    }
  }
  ~Dirs() { chmod(ro.c_str(), 0755); }

  std::unique_ptr<rig::PtyProcess> Run(const std::string& program, const std::optional<std::string>& home_env) {
    rig::ProcessOptions o;
    o.workDir = t;
    if (home_env) o.env.push_back({"CALPRV_HOME", *home_env});
    o.env.push_back({"HOME", t});
    if (as_nobody) {
      o.program = "/usr/bin/setpriv";
      o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", prog + program};
    } else {
      o.program = prog + program;
    }
    return std::make_unique<rig::PtyProcess>(o);
  }
};

Lines Rows(const rig::ScreenShot& shot) {
  Lines rows;
  for (int r = 1; r <= shot.rows(); ++r) rows.push_back(Trim(shot.RowText(r)));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// One row of the table: the value (nullopt: unset) and what each program
// makes of it.
struct Case {
  std::string name;
  std::optional<std::string> env;
  Lines door_status;         // the door's status lines after the product line, as the screen wraps them
  std::string cfg_error;     // calpcfg's error box, "" when it starts
  std::string cfg_dir;       // where calpcfg creates CALPRV.CFG
  std::string write_reason;  // "" when that write works
};

// Status lines as the 80-column screen shows them: the bullet and a space,
// the text wrapped at the screen's edge.
Lines Status(const std::string& text) {
  Lines rows{kBullet + text.substr(0, 78)};
  for (size_t at = 78; at < text.size(); at += 80) rows.push_back(text.substr(at, 80));
  return rows;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Case> Cases(const Dirs& d) {
  const std::string missing = "CALPRV.CFG does not exist: run calpcfg to create or convert it";
  return {
      {"unset", std::nullopt, Status("Could not read " + d.prog + "CALPRV.CFG!") + Status(missing), "", d.prog, ""},
      {"good", d.t + "/home", Status("Could not read " + d.home + "CALPRV.CFG!") + Status(missing), "", d.home, ""},
      {"relative", "home", Status("CALPRV_HOME=home is not an absolute path"),
       "CALPRV_HOME=home is not an absolute path", "", ""},
      {"missing", d.t + "/gone", Status("CALPRV_HOME=" + d.t + "/gone does not exist"),
       "CALPRV_HOME=" + d.t + "/gone does not exist", "", ""},
      {"a file", d.file, Status("CALPRV_HOME=" + d.file + " is not a directory"),
       "CALPRV_HOME=" + d.file + " is not a directory", "", ""},
      // The log that cannot be written is told on the screen.
      {"read-only", d.ro,
       Status("Could not write the log " + d.ro + "CALPRV.LOG: Permission denied") +
           Status("Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy."),
       "", d.ro, "Permission denied"},
  };
}

TEST(Home, TheDoorTakesItsHomeOrEndsNamingTheValue) {
  Dirs d;
  for (const Case& c : Cases(d)) {
    SCOPED_TRACE(c.name);
    auto door = d.Run("calprv", c.env);
    auto st = door->WaitExit(rig::Scaled(rig::Duration(20000)));
    ASSERT_TRUE(st) << door->Screen().Dump();
    EXPECT_EQ(st->Str(), "exit 0");
    EXPECT_TRUE(door->WaitForEof());
    EXPECT_EQ(Rows(door->Screen()),
              Lines{kBullet + "Callprover v2.0"} + c.door_status + Lines{kBullet + "Callprover exiting to BBS..."});
    // Nothing logged anywhere: the log of the refused runs would be named
    // by a CALPRV.CFG never read, and the read-only home takes no log.
    for (const std::string& dir : {d.prog, d.home, d.ro, d.t + "/"})
      EXPECT_FALSE(rig::FileExists(dir + "CALPRV.LOG")) << dir;
  }
}

TEST(Home, CalpcfgWritesItsHomeOrShowsWhyNot) {
  const size_t rows = Cases(Dirs()).size();
  for (size_t i = 0; i < rows; ++i) {
    Dirs d;  // a tree of its own per row: a run may create a CALPRV.CFG
    const Case c = Cases(d)[i];
    SCOPED_TRACE(c.name);
    const std::string ro_cfg = rig::ReadFile(d.ro + "CALPRV.CFG");
    auto app = d.Run("calpcfg", c.env);
    if (!c.cfg_error.empty()) {
      // Its own error box, then the end: nothing is read or written.
      ASSERT_TRUE(app->WaitForText(c.cfg_error)) << app->Screen().Dump();
      EXPECT_TRUE(app->Screen().Contains("Error!")) << app->Screen().Dump();
      app->Key(rig::Key::Enter);
      auto st = app->WaitExit(rig::Scaled(rig::Duration(20000)));
      ASSERT_TRUE(st) << app->Screen().Dump();
      EXPECT_EQ(st->Str(), "exit 1");
      for (const std::string& dir : {d.prog, d.home, d.t + "/"})
        EXPECT_FALSE(rig::FileExists(dir + "CALPRV.CFG")) << dir;
      continue;
    }
    const std::string cfg = c.cfg_dir + "CALPRV.CFG";
    if (c.write_reason.empty()) {
      ASSERT_TRUE(app->WaitForText("CALPRV.CFG does not exist!")) << app->Screen().Dump();
      app->Key(rig::Key::Enter);
      ASSERT_TRUE(rig::WaitUntil([&] { return rig::ReadFile(cfg).size() == 596; })) << app->Screen().Dump();
      // Its default log lies in the same home.
      const std::string bytes = rig::ReadFile(cfg);
      const std::string log = c.cfg_dir + "CALPRV.LOG";
      EXPECT_EQ(bytes.substr(515, 1 + log.size()), char(log.size()) + log);
    } else {
      // The file is there and may not be written: the box names it and
      // why, at once; it is never called missing.
      ASSERT_TRUE(app->WaitForText("Could not write to " + cfg + ":")) << app->Screen().Dump();
      EXPECT_FALSE(app->Screen().Contains("does not exist")) << app->Screen().Dump();
      EXPECT_TRUE(app->WaitForText(c.write_reason)) << app->Screen().Dump();  // the box may still be drawing
      app->Key(rig::Key::Enter);
      ASSERT_TRUE(app->WaitForNoText("Could not write")) << app->Screen().Dump();
    }
    app->Alt('x');
    auto st = app->WaitExit(rig::Scaled(rig::Duration(20000)));
    ASSERT_TRUE(st) << app->Screen().Dump();
    EXPECT_EQ(st->Str(), "exit 0");
    EXPECT_EQ(rig::ReadFile(d.ro + "CALPRV.CFG"), ro_cfg) << "the read-only home's CALPRV.CFG changed";
  }
}

}  // namespace
