/*
 * Checks how the board's directory string gets its closing slash, and how the exit record held in
 * memory goes back into EXITINFO.BBS on disk. The write-back tests share a fixture that builds a
 * temporary tree with bbs and work directories, makes work the current one and loads a record with
 * two fields set. A test then lays out files, calls WriteBackExitInfo and looks at what is on
 * disk. The current directory and CALPRV_FAIL_WRITES belong to the whole process, so teardown
 * resets both.
 */
#include "door/host_files.h"

#include <memory>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "door/startup.h"
#include "tools/bbsfixture/bbsfixture.h"

namespace door {
namespace {

TEST(BbsDirFromRa, CutAppendCut) {
  // The limit is 255 characters, slash included: 254 + 1 just fits, while a path of 300 is cut to
  // its first 255 and ends without a slash.
  std::string d254(254, 'd'), d255(255, 'e'), d300(300, 'f');
  struct {
    std::string ra, want;
  } cases[] = {
      {"", ""},
      {"/bbs", "/bbs/"},
      {"/bbs/", "/bbs/"},
      {"/", "/"},
      {d254, d254 + "/"},
      {d254 + "/", d254 + "/"},
      {d255, d255},  // the appended '/' is cut off again
      {d300, d300.substr(0, 255)},
  };
  for (auto& c : cases) EXPECT_EQ(BbsDirFromRa(c.ra), c.want) << c.ra.size();
}

class WriteBackTest : public ::testing::Test {
 protected:
  // A run of the program's own kind: the log file CALPRV.CFG names, the FOSSIL ports.
  std::unique_ptr<ProgramRun> program_ = std::make_unique<ProgramRun>();
  door::Run& R() { return program_->run; }

  void SetUp() override {
    dir_ = bbsfixture::MakeTempDir("calprv_wb");
    mkdir((dir_ + "bbs").c_str(), 0755);
    mkdir((dir_ + "work").c_str(), 0755);
    char buf[4096];
    ASSERT_TRUE(getcwd(buf, sizeof buf));
    old_cwd_ = buf;
    ASSERT_EQ(chdir((dir_ + "work").c_str()), 0);
    door::Run& s = R();
    s.BbsDir = dir_ + "bbs/";
    auto bytes = bbsfixture::ExitInfoBytes({});
    std::copy(bytes.begin(), bytes.end(), s.ExitInfo.raw.begin());
    s.ExitInfoRead = true;
    s.ExitInfo.SetSecurityLevel(99);
    s.ExitInfo.SetMinutesLeft(41);
  }
  void TearDown() override {
    unsetenv("CALPRV_FAIL_WRITES");
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    bbsfixture::RemoveTree(dir_);
    R().ExitInfoRead = false;
  }
  // The default record with the two fields of SetUp patched in by hand, low byte first: 99 at
  // offset 691 and 41 at 1293. Going round the setters means their offsets are checked as well.
  std::vector<uint8_t> Expected() const {
    auto want = bbsfixture::ExitInfoBytes({});
    want[691] = 99;
    want[692] = 0;
    want[1293] = 41;
    want[1294] = 0;
    return want;
  }
  std::string dir_, old_cwd_;
};

// A newer host may keep fields past the record: they stay as they are.
TEST_F(WriteBackTest, ReplacesTheRecordKeepingEveryOtherByte) {
  auto longer = bbsfixture::ExitInfoBytes({});
  longer.resize(3000, 0xAB);
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "work/EXITINFO.BBS", longer));
  WriteBackExitInfo(R());
  auto want = Expected();
  want.resize(3000, 0xAB);
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "work/EXITINFO.BBS"), want);
}

TEST_F(WriteBackTest, CurrentDirectoryFirstThenBbsDirUnderItsOwnName) {
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "bbs/exitinfo.bbs", bbsfixture::ExitInfoBytes({})));
  chmod((dir_ + "bbs/exitinfo.bbs").c_str(), 0640);
  WriteBackExitInfo(R());
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "bbs/exitinfo.bbs"), Expected());
  EXPECT_NE(access((dir_ + "bbs/EXITINFO.BBS").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "work/EXITINFO.BBS").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "bbs/exitinfo.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Three bytes are enough for the file in the current directory to win. It grows to the full
  // 2363, and level 7 goes there alone, since the other copy still holds 99.
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "work/EXITINFO.BBS", {1, 2, 3}));
  R().ExitInfo.SetSecurityLevel(7);
  WriteBackExitInfo(R());
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "work/EXITINFO.BBS").size(), 2363u);
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "bbs/exitinfo.bbs"), Expected());  // untouched
}

TEST_F(WriteBackTest, NothingWrittenWithoutAFileOrARecordReadFromIt) {
  WriteBackExitInfo(R());
  EXPECT_NE(access((dir_ + "work/EXITINFO.BBS").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "bbs/EXITINFO.BBS").c_str(), F_OK), 0);

  R().ExitInfoRead = false;  // -L, or a missing or short file at start-up
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "work/EXITINFO.BBS", {9, 9}));
  WriteBackExitInfo(R());
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "work/EXITINFO.BBS"), (std::vector<uint8_t>{9, 9}));
}

// A disk too full for the new file beside the old one: the record is
// written over the old one in place. Where even that fails, the old file
// stays whole.
TEST_F(WriteBackTest, AFailedWriteLeavesTheOldFileWhole) {
  auto old = bbsfixture::ExitInfoBytes({});
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "work/EXITINFO.BBS", old));
  // The budget of 1000 bytes is less than the 2363 of a record, so a new file cannot be completed.
  setenv("CALPRV_FAIL_WRITES", "EXITINFO:1000", 1);
  WriteBackExitInfo(R());
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "work/EXITINFO.BBS"), Expected());

  // The first half left the new record here, so the old bytes are put back before the check that
  // they survive.
  ASSERT_TRUE(bbsfixture::WriteFile(dir_ + "work/EXITINFO.BBS", old));
  setenv("CALPRV_FAIL_WRITES", "EXITINFO:0", 1);
  WriteBackExitInfo(R());
  unsetenv("CALPRV_FAIL_WRITES");
  EXPECT_EQ(bbsfixture::ReadFile(dir_ + "work/EXITINFO.BBS"), old);
}

}  // namespace
}  // namespace door
