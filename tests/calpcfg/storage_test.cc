// Saving where it cannot be done: a read-only CALPRV.CFG and a full disk
// (small tmpfs mounts, skipped where mounting is refused) and an injected
// write failure. The old content must survive whole every time.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/calpcfg/calpcfg_fixture.h"

namespace calpcfg_test {
namespace {

using rig::Key;

// A tmpfs mounted on `dir`/mnt for the test's life.
class Mount {
 public:
  Mount(const std::string& dir, size_t bytes) : path_(dir + "/mnt") {
    mkdir(path_.c_str(), 0755);
    options_ = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
      error_ = strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~Mount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  bool RemountReadOnly() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
  }

 private:
  std::string path_;
  std::string options_;
  std::string error_;
  bool mounted_ = false;
};

// Fills the file system under `dir` until a write fails for lack of space.
bool FillUp(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'F');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n < 0 && errno == ENOSPC) break;
    if (n <= 0) {
      close(fd);
      return false;
    }
  }
  // Smaller pieces until not a byte more fits.
  while (write(fd, "F", 1) == 1) {
  }
  close(fd);
  return true;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

size_t ProgramSize() { return std::filesystem::file_size(rig::ProgramPath("calpcfg")); }

class Storage : public CalpcfgTest {
 protected:
  // Opens Logging, types a name and closes with OK, then leaves with Yes.
  void ChangeAndSave() {
    OpenSettings('l');
    ASSERT_TRUE(Shows("Log Settings"));
    app().Send("NEW.LOG");
    app().Key(Key::Enter);
    ASSERT_TRUE(app().WaitForNoText("Log Settings"));
    QuitAnswering('y');
  }
  // The BAD_CONFIG box, grown to name the file and the reason: one line
  // when both fit in 70 characters, else the name on the first and the
  // reason on the second; centred, as wide as the text and its margins.
  void ExpectBadConfig(const std::string& file, const std::string& reason) {
    std::vector<std::string> lines = {"Could not write to " + file + ": " + reason};
    if (lines[0].size() > 70) lines = {"Could not write to " + file + ":", reason};
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const int w = std::max(39, int(longest) + 10), extra = int(lines.size()) - 1;
    const Bounds box{(80 - w) / 2, kBadConfig.top, (80 - w) / 2 + w, kBadConfig.bottom + extra};
    ASSERT_TRUE(Shows(lines[0]));
    EXPECT_TRUE(Frame(box, "Error!"));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(TextAt(box, 5, 2 + int(i), lines[i], 0x70));
    EXPECT_TRUE(TextAt(box, (w - 10) / 2 + 1, 5 + extra, "   OK   ", 0x2F));
  }
};

// A file that is there but may not be written is not called missing: the
// box says why it cannot be written, its own settings are shown, and it
// keeps its content.
TEST_F(Storage, ReadOnlyFileShowsItsSettingsAndKeepsItsContent) {
  Mount m(dir_.path(), ProgramSize() + (1 << 20));
  if (!m.ok()) GTEST_SKIP() << "cannot mount a tmpfs: " << m.error();
  rig::CopyProgram("calpcfg", m.path());
  Record old = Record::Defaults("/old/");
  old.str(off::CountryName, 40, "Atlantis");
  ASSERT_TRUE(rig::WriteFile(m.path() + "/CALPRV.CFG", old.bytes()));
  if (!m.RemountReadOnly()) GTEST_SKIP() << "cannot remount read-only";

  Start(m.path());
  ExpectBadConfig(m.path() + "/CALPRV.CFG", "Read-only file system");
  EXPECT_FALSE(app().Screen().Contains("does not exist"));
  app().Key(Key::Enter);
  ASSERT_TRUE(app().WaitForNoText("Could not write"));
  // The program works on the file's settings.
  OpenSettings('i');
  ASSERT_TRUE(Shows("International Settings"));
  EXPECT_TRUE(TextAt(kInternational, 33, 3, "Atlantis"));
  app().Key(Key::Esc);
  ASSERT_TRUE(app().WaitForNoText("International Settings"));
  // A save tried anyway fails as any write there does, and loses nothing.
  ChangeAndSave();
  ExpectBadConfig(m.path() + "/CALPRV.CFG", "Read-only file system");
  app().Key(Key::Enter);
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(rig::ReadFile(m.path() + "/CALPRV.CFG"), old.bytes()), "");
}

// After a save, nothing a cut or a longer file held is lost: the cut one
// keeps its bytes (the rest the defaults), the longer one what lies past
// the record.
TEST_F(Storage, ASaveLosesNothingACutOrALongerFileHeld) {
  Record r = Record::Defaults(home());
  r.str(off::CountryName, 40, "Atlantis");
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "longer");
    const std::string held = cut ? r.bytes().substr(0, off::LevelChanges) : r.bytes() + std::string(300, '\x5A');
    writeCfg(held);
    Start();
    if (cut) {
      ASSERT_TRUE(Shows("Defaults in: Failure and Logging settings."));
      app().Key(Key::Enter);
      ASSERT_TRUE(app().WaitForNoText("Could not read"));
    }
    ASSERT_TRUE(Shows("Settings"));
    OpenSettings('l');
    ASSERT_TRUE(Shows("Log Settings"));
    app().Key(Key::Enter);  // OK unchanged: still a change to save
    ASSERT_TRUE(app().WaitForNoText("Log Settings"));
    QuitAnswering('y');
    ASSERT_TRUE(Ends());
    const std::string saved = cfg();
    if (cut) {
      EXPECT_EQ(saved.substr(0, held.size()), held);
      Record want = Record::Defaults(home());
      want.str(off::CountryName, 40, "Atlantis");
      EXPECT_EQ(Diff(saved, want.bytes()), "");
    } else {
      EXPECT_EQ(Diff(saved, held), "");
    }
  }
}

TEST_F(Storage, SavingOntoAFullDiskShowsBadConfigAndKeepsTheOldFile) {
  Mount m(dir_.path(), ProgramSize() + (256 << 10));
  if (!m.ok()) GTEST_SKIP() << "cannot mount a tmpfs: " << m.error();
  rig::CopyProgram("calpcfg", m.path());
  const Record old = Record::Defaults(m.path() + "/");
  ASSERT_TRUE(rig::WriteFile(m.path() + "/CALPRV.CFG", old.bytes()));
  ASSERT_TRUE(FillUp(m.path()));

  Start(m.path());
  ASSERT_TRUE(Shows("Settings"));
  ChangeAndSave();
  ExpectBadConfig(m.path() + "/CALPRV.CFG", "No space left on device");
  app().Key(Key::Enter);
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(rig::ReadFile(m.path() + "/CALPRV.CFG"), old.bytes()), "");
  EXPECT_EQ(Names(m.path()), (std::vector<std::string>{"CALPRV.CFG", "calpcfg", "filler"}))
      << "a half-written file was left behind";
}

// The file layer's fault hook: writes under this test's directory fail
// after 100 bytes, as on a disk that fills up during the save.
TEST_F(Storage, AWriteFailingHalfWayKeepsTheOldFile) {
  const Record old = Record::Defaults(home());
  writeCfg(old.bytes());
  rig::ProcessOptions o;
  o.program = rig::CopyProgram("calpcfg", dir_.path());
  o.workDir = dir_.path();
  o.env = {{"CALPRV_FAIL_WRITES", dir_.path() + ":100"}};
  app_ = std::make_unique<rig::PtyProcess>(o);
  ASSERT_TRUE(Shows("Settings"));
  ChangeAndSave();
  ExpectBadConfig(cfgPath(), "No space left on device");
  app().Key(Key::Enter);
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Diff(cfg(), old.bytes()), "");
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"CALPRV.CFG", "calpcfg"}));
}

TEST_F(Storage, NewFileThatCannotBeWrittenLeavesNothingBehind) {
  rig::ProcessOptions o;
  o.program = rig::CopyProgram("calpcfg", dir_.path());
  o.workDir = dir_.path();
  o.env = {{"CALPRV_FAIL_WRITES", dir_.path() + ":100"}};
  app_ = std::make_unique<rig::PtyProcess>(o);
  ASSERT_TRUE(Shows("CALPRV.CFG does not exist!"));
  app().Key(Key::Enter);
  ExpectBadConfig(cfgPath(), "No space left on device");
  app().Key(Key::Esc);  // Esc acts as OK
  ASSERT_TRUE(app().WaitForNoText("Could not write"));
  app().Alt('x');
  ASSERT_TRUE(Ends());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"calpcfg"}));
}

}  // namespace
}  // namespace calpcfg_test
