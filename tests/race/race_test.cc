// Root's writes into the group's shared home while a member of the group
// swaps the file written with a link to a root-only file outside it, in a
// loop (link_swapper): not one write lands outside, and the writes that
// find the member's own file still go there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "door/bad_numbers.h"
#include "door/log.h"
#include "os/file.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/temp_dir.h"

namespace {

constexpr uid_t kMember = 65534;
constexpr gid_t kGroup = 4242;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SwappingMember : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be the sysop a member attacks";
    char tmpl[] = "/tmp/calprv_race_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // the member may pass through
    home_ = root_ + "/home/";
    ASSERT_EQ(mkdir(home_.c_str(), 0775), 0);
    ASSERT_EQ(chown(home_.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(home_.c_str(), 02775), 0);
    outside_ = root_ + "/outside";
    std::ofstream(outside_) << "precious";
    ASSERT_EQ(chmod(outside_.c_str(), 0600), 0);
  }
  void TearDown() override {
    Stop();
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }

  // The member at work on `name` in the home, as user nobody in the group.
  void StartSwapping(const std::string& name) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string uid = "--reuid=" + std::to_string(kMember), gid = "--regid=" + std::to_string(kGroup);
      execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", "--", LINK_SWAPPER,
            home_.c_str(), name.c_str(), outside_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    swapper_out_ = fdopen(out[0], "r");
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, swapper_out_), nullptr) << "the swapper did not start";
    ASSERT_STREQ(line, "swapping\n");
  }

  // Stops the member; the number of exchanges he made.
  unsigned long Stop() {
    unsigned long swaps = 0;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      char line[64] = {};
      if (fgets(line, sizeof line, swapper_out_)) swaps = std::strtoul(line, nullptr, 10);
      waitpid(pid_, nullptr, 0);
      fclose(swapper_out_);
      pid_ = -1;
    }
    return swaps;
  }

  std::string root_, home_, outside_;
  pid_t pid_ = -1;
  FILE* swapper_out_ = nullptr;
};

TEST_F(SwappingMember, RootsReplacingSavesNeverLandOutsideTheHome) {
  StartSwapping("CALPRV.CFG");
  const std::string record(596, 'R');
  int saved = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    (platform::ReplaceFile(home_ + "CALPRV.CFG", record.data(), record.size()) == platform::kOk ? saved : refused)++;
  }
  const unsigned long swaps = Stop();
  std::printf("3000 saves: %d written into the home, %d refused at the link; %lu exchanges\n", saved, refused, swaps);
  EXPECT_EQ(Read(outside_), "precious");
  EXPECT_GT(saved, 0) << "the member's own file is still written";
  // What the home holds is the save or the member's file, never the
  // outside file's content.
  for (const char* name : {"CALPRV.CFG", "CALPRV.CFG.swap"}) {
    struct stat st;
    ASSERT_EQ(lstat((home_ + name).c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_NE(Read(home_ + name), "precious");
    }
  }
}

TEST_F(SwappingMember, RootsLogLinesAndBadNumbersNeverLandOutsideTheHome) {
  StartSwapping("CALPRV.LOG");
  const platform::DateTime t{2027, 1, 3, 12, 0, 0};
  for (int i = 0; i < 3000; ++i) door::AppendLogLine(home_ + "CALPRV.LOG", "Callprover activated", t);
  Stop();
  EXPECT_EQ(Read(outside_), "precious");
  const std::string both = Read(home_ + "CALPRV.LOG") + Read(home_ + "CALPRV.LOG.swap");
  EXPECT_NE(both.find("Callprover activated"), std::string::npos) << "the member's own log is still written";

  StartSwapping("CALPRV.NUM");
  int added = 0;
  for (int i = 0; i < 300; ++i) added += door::AppendUniqueLine(home_ + "CALPRV.NUM", "0163296" + std::to_string(1000 + i));
  Stop();
  std::printf("300 bad numbers: %d added into the home\n", added);
  EXPECT_EQ(Read(outside_), "precious");
  EXPECT_GT(added, 0);
}

// The sysop's own link, made by the home's owner, is followed as before:
// the save goes to the file it names.
TEST_F(SwappingMember, TheSysopsOwnLinkIsStillFollowed) {
  const std::string own = root_ + "/sysop.cfg";
  std::ofstream(own) << "old";
  ASSERT_EQ(symlink(own.c_str(), (home_ + "CALPRV.CFG").c_str()), 0);
  EXPECT_EQ(platform::ReplaceFile(home_ + "CALPRV.CFG", "new", 3), platform::kOk);
  EXPECT_EQ(Read(own), "new");
  struct stat st;
  ASSERT_EQ(lstat((home_ + "CALPRV.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
  door::AppendLogLine(home_ + "CALPRV.CFG", "appended", platform::DateTime{2027, 1, 3, 12, 0, 0});
  EXPECT_NE(Read(own).find("appended"), std::string::npos);
}

// The real calpcfg run by root in the home, 21 times: each loads the
// member's CALPRV.CFG, is given a change, and saves it on leaving while the
// member swaps the file with his link. Every save goes into the home or is
// refused with the box that says why, and neither the outside file nor its
// content ever moves.
TEST_F(SwappingMember, RootsCalpcfgNeverWritesOrCopiesTheOutsideFile) {
  const std::string cfg = home_ + "CALPRV.CFG", swap = cfg + ".swap";
  {
    std::ofstream(cfg, std::ios::binary) << std::string(596, '\0');
  }
  ASSERT_EQ(chown(cfg.c_str(), kMember, kGroup), 0);
  ASSERT_EQ(chmod(cfg.c_str(), 0660), 0);
  int saved = 0, refused = 0;
  for (int run = 0; run < 21; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    rig::ProcessOptions o;
    o.program = rig::ProgramPath("calpcfg");
    o.env = {{"CALPRV_HOME", home_}};
    rig::PtyProcess app(o);
    ASSERT_TRUE(app.WaitForText("Settings")) << app.Screen().Dump();
    app.Alt('s');
    app.Send("l");
    ASSERT_TRUE(app.WaitForText("Log Settings")) << app.Screen().Dump();
    app.Key(rig::Key::Enter);
    ASSERT_TRUE(app.WaitForNoText("Log Settings")) << app.Screen().Dump();
    // The member at work while root saves.
    StartSwapping("CALPRV.CFG");
    app.Alt('x');
    ASSERT_TRUE(app.WaitForText("Save changes?")) << app.Screen().Dump();
    app.Send("y");
    bool box = false;
    // The box, or the end: the program gives its status line back.
    ASSERT_TRUE(app.WaitFor([&](const rig::ScreenShot& shot) {
      box = shot.Contains("Could not write");
      return box || !shot.Contains("Alt-X Exit");
    })) << app.Screen().Dump();
    if (box) {
      ++refused;
      app.Key(rig::Key::Enter);
    } else {
      ++saved;
    }
    auto st = app.WaitExit();
    ASSERT_TRUE(st) << app.Screen().Dump();
    EXPECT_EQ(st->Str(), "exit 0");
    Stop();
    // The next run starts from a file at the name, as the member left it.
    struct stat lst;
    if (lstat(cfg.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      ASSERT_EQ(rename(swap.c_str(), cfg.c_str()), 0);
    }
    ASSERT_EQ(Read(outside_), "precious");
  }
  std::printf("21 saves by root's calpcfg: %d into the home, %d refused\n", saved, refused);
  EXPECT_EQ(Read(outside_), "precious");
  EXPECT_GT(saved, 0) << "the member's own file is still saved into";
  EXPECT_EQ(Read(cfg).find("precious"), std::string::npos);
}

}  // namespace
