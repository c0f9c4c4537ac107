// A base under trouble: full disks and locks held by other programs leave
// it whole, with every earlier message intact.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/test_support.h"
#include "os/bytes.h"

namespace msgbase {
namespace {

using testing::ReadAll;
using testing::ScratchDir;

std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = ReadAll(e.path().string());
  return files;
}

Status Write(MessageBase* b, const std::string& subject, const std::string& text) {
  b->StartMessage();
  b->SetFrom("Caller");
  b->SetTo("Sysop");
  b->SetSubject(subject);
  b->SetLocal(true);
  b->SetPrivate(true);
  b->AddLine(text);
  return b->WriteMessage();
}

class FailWrites {
 public:
  explicit FailWrites(const std::string& rule) { setenv("CALPRV_FAIL_WRITES", rule.c_str(), 1); }
  ~FailWrites() { unsetenv("CALPRV_FAIL_WRITES"); }
};

TEST(Faults, HudsonWriteFailingAnywhereLeavesTheBaseAsItWas) {
  // Budgets that let the first message through whole and fail the second
  // somewhere in its appends.
  struct Case {
    const char* file;
    int budget;
  } cases[] = {{"MSGHDR.BBS", 187 + 100}, {"MSGTOIDX.BBS", 36 + 10}, {"MSGIDX.BBS", 3 + 1},
               {"MSGTXT.BBS", 256 + 300}, {"MSGINFO.BBS", 406}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    const std::string path = "012" + dir.path();
    {
      HudsonMessageBase b;
      b.SetPath(path);
      ASSERT_EQ(b.OpenBase(), 0);
    }
    std::map<std::string, std::vector<uint8_t>> after_first;
    {
      FailWrites fail(std::string(c.file) + ":" + std::to_string(c.budget));
      HudsonMessageBase b;
      b.SetPath(path);
      ASSERT_EQ(b.OpenBase(), 0);
      ASSERT_EQ(Write(&b, "first", "short"), 0);
      after_first = Snapshot(dir.path());
      EXPECT_NE(Write(&b, "second", std::string(400, 'L')), 0);
      EXPECT_EQ(Snapshot(dir.path()), after_first);
      EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
      b.CloseBase();
    }
    // The disk has room again: the next message follows the first.
    HudsonMessageBase b;
    b.SetPath(path);
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(Write(&b, "third", "again"), 0);
    EXPECT_EQ(b.HighestNumber(), 2u);
    EXPECT_EQ(b.TotalCount(), 2u);
    std::vector<std::string> subjects;
    for (b.SeekFrom(0); b.SeekFound(); b.SeekNext()) {
      b.ReadHeader();
      subjects.push_back(b.GetSubject());
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"first", "third"}));
  }
}

TEST(Faults, JamWriteFailingAnywhereLeavesTheBaseAsItWas) {
  const int first_header = 76 + (8 + 5) + (8 + 6) + (8 + 5);
  const int second_header = 76 + (8 + 5) + (8 + 6) + (8 + 6);
  struct Case {
    const char* ext;
    int budget;
  } cases[] = {{".JDT", 6 + 100},
               {".JDX", 8 + 4},
               {".JHR", first_header + 1024 + 30},
               // the header goes on, the counters cannot be stored
               {".JHR", first_header + 1024 + second_header}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ScratchDir dir;
    const std::string path = dir / "area";
    {
      JamMessageBase b;
      b.SetPath(path);
      ASSERT_EQ(b.CreateBase(0, 0), 0);
    }
    std::map<std::string, std::vector<uint8_t>> after_first;
    {
      FailWrites fail(std::string("area") + c.ext + ":" + std::to_string(c.budget));
      JamMessageBase b;
      b.SetPath(path);
      ASSERT_EQ(b.OpenBase(), 0);
      ASSERT_EQ(Write(&b, "first", "short"), 0);
      after_first = Snapshot(dir.path());
      EXPECT_NE(Write(&b, "second", std::string(5000, 'L')), 0);  // through the temporary file
      EXPECT_EQ(Snapshot(dir.path()), after_first);
      b.CloseBase();
    }
    JamMessageBase b;
    b.SetPath(path);
    ASSERT_EQ(b.OpenBase(), 0);
    ASSERT_EQ(Write(&b, "third", "again"), 0);
    EXPECT_EQ(b.HighestNumber(), 2u);
    EXPECT_EQ(b.ActiveCount(), 2u);
    std::vector<std::string> texts;
    for (b.SeekFrom(1); b.SeekFound(); b.SeekNext()) {
      b.ReadHeader();
      b.ReadText();
      std::string t;
      while (!b.TextEnded()) t.push_back(b.NextChar());
      texts.push_back(b.GetSubject() + ":" + t);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first:short\r", "third:again\r"}));
  }
}

// A long text that failed to go in may be written again by the same object
// once the trouble has passed: the retry stores the whole text, not just
// the part that was still in memory.
TEST(Faults, JamLongTextWrittenAgainAfterAFailureIsWhole) {
  ScratchDir dir;
  const std::string path = dir / "area";
  JamMessageBase b;
  b.SetPath(path);
  ASSERT_EQ(b.CreateBase(0, 0), 0);
  std::string text;
  for (int i = 0; i < 5000; ++i) text.push_back(char('a' + i % 26));
  {
    FailWrites fail("area.JDX:0");  // the text goes in, the index record does not
    ASSERT_EQ(b.OpenBase(), 0);
  }
  b.StartMessage();
  b.SetTo("Sysop");
  b.AddLine(text);
  EXPECT_NE(b.WriteMessage(), 0);
  ASSERT_EQ(b.CloseBase(), 0);
  ASSERT_EQ(b.OpenBase(), 0);
  ASSERT_EQ(b.WriteMessage(), 0);
  EXPECT_EQ(testing::AsText(ReadAll(path + ".JDT")), text + "\r");
  b.SeekFrom(1);
  ASSERT_TRUE(b.SeekFound());
  b.ReadHeader();
  b.ReadText();
  std::string got;
  while (!b.TextEnded()) got.push_back(b.NextChar());
  EXPECT_EQ(got, text + "\r");
}

// A small tmpfs that really fills up. Needs root (CI runs as root); skipped
// where mounting is refused.
TEST(Faults, FullDiskLeavesAWholeHudsonBase) {
  ScratchDir dir;
  std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  HudsonMessageBase b;
  b.SetPath("001" + mnt);
  ASSERT_EQ(b.OpenBase(), 0);
  int written = 0;
  Status s = 0;
  for (int i = 0; i < 1000 && s == 0; ++i) {
    s = Write(&b, "message " + std::to_string(i), std::string(600, char('a' + i % 26)));
    if (s == 0) ++written;
  }
  ASSERT_NE(s, 0) << "the disk never filled";
  EXPECT_GT(written, 0);
  EXPECT_EQ(b.CheckBaseFiles(), kBaseWhole);
  EXPECT_EQ(b.TotalCount(), uint32_t(written));
  EXPECT_EQ(b.HighestNumber(), uint32_t(written));
  int read = 0;
  for (b.SeekFrom(0); b.SeekFound(); b.SeekNext()) {
    b.ReadHeader();
    EXPECT_EQ(b.GetSubject(), "message " + std::to_string(read));
    ++read;
  }
  EXPECT_EQ(read, written);
}

// Another program holds the base's lock: after the retries WriteMessage
// gives 5 and has written nothing.
TEST(Faults, LockHeldByAnotherProgram) {
  struct Case {
    const char* what;
    bool jam;
    off_t byte;
    bool classic;  // a classic fcntl lock, as jamlib and DOS-era ports take
  } cases[] = {
      {"Hudson, byte 406 (message-base libraries)", false, 406, false},
      {"Hudson, byte 407 (editors and host BBSes)", false, 407, true},
      {"JAM, byte 0 of .JHR (jamlib)", true, 0, true},
      {"JAM, byte 0 of .JHR (our own kind)", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::unique_ptr<MessageBase> base;
    std::string locked_file;
    if (c.jam) {
      auto b = std::make_unique<JamMessageBase>();
      b->SetPath(dir / "area");
      ASSERT_EQ(b->CreateBase(0, 0), 0);
      ASSERT_EQ(b->OpenBase(), 0);
      base = std::move(b);
      locked_file = dir / "area.JHR";
    } else {
      auto b = std::make_unique<HudsonMessageBase>();
      b->SetPath("001" + dir.path());
      ASSERT_EQ(b->OpenBase(), 0);
      base = std::move(b);
      locked_file = dir / "MSGINFO.BBS";
    }
    ASSERT_EQ(Write(base.get(), "before", "x"), 0);
    auto before = Snapshot(dir.path());

    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(locked[0]);
      close(release[1]);
      int fd = open(locked_file.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = c.byte;
      fl.l_len = 1;
      if (fd < 0 || fcntl(fd, c.classic ? F_SETLK : F_OFD_SETLK, &fl) != 0) _exit(1);
      char ch = 'L';
      if (write(locked[1], &ch, 1) != 1) _exit(1);
      while (read(release[0], &ch, 1) < 0) {
      }
      _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    char ch = 0;
    ASSERT_EQ(read(locked[0], &ch, 1), 1);

    SetLockWaitBound(100);  // 100 ms instead of 15 s
    EXPECT_EQ(Write(base.get(), "blocked", "y"), platform::kErrAccessDenied);
    EXPECT_EQ(Snapshot(dir.path()), before);
    ResetLockWaitBound();

    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(locked[0]);
    EXPECT_EQ(Write(base.get(), "after", "z"), 0);
    EXPECT_EQ(base->HighestNumber(), 2u);
  }
}

// Another program holding the lock for a moment is waited out with the
// standing wait (up to 15 s): the write goes in once
// the lock is free.
TEST(Faults, LockHeldForAMomentIsWaitedOut) {
  ScratchDir dir;
  HudsonMessageBase b;
  b.SetPath("001" + dir.path());
  ASSERT_EQ(b.OpenBase(), 0);
  int locked[2];
  ASSERT_EQ(pipe(locked), 0);
  const std::string info = dir / "MSGINFO.BBS";
  pid_t pid = fork();
  if (pid == 0) {
    close(locked[0]);
    int fd = open(info.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 407;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    char ch = 'L';
    if (write(locked[1], &ch, 1) != 1) _exit(1);
    usleep(400 * 1000);  // then exits, which releases the lock
    _exit(0);
  }
  close(locked[1]);
  char ch = 0;
  ASSERT_EQ(read(locked[0], &ch, 1), 1);
  close(locked[0]);
  EXPECT_EQ(Write(&b, "waited", "x"), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(b.HighestNumber(), 1u);
}

}  // namespace
}  // namespace msgbase
