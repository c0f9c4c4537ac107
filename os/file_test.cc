#include "os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/crash_states.h"
#include "os/test_hooks.h"

namespace platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calprv_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    unsetenv("CALPRV_FAIL_WRITES");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + name, std::ios::binary) << content;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

// In a directory that others may write (the group's shared home), a link
// that neither we nor the directory's owner made is never written through:
// not to replace, create, append to or rewrite the file it names. The same
// link in a directory only its owner writes, and our own link, still are.
TEST_F(FileTest, ForeignLinkInASharedDirectoryIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  const std::string shared = dir_ + "home/", outside = dir_ + "outside";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  Put("outside", "precious");
  const std::string cfg = shared + "CALPRV.CFG", log = shared + "CALPRV.LOG", gone = dir_ + "gone";
  ASSERT_EQ(symlink(outside.c_str(), cfg.c_str()), 0);
  ASSERT_EQ(symlink(gone.c_str(), log.c_str()), 0);  // dangling: a create would make it
  ASSERT_EQ(lchown(cfg.c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown(log.c_str(), 65534, 65534), 0);

  File f;
  EXPECT_EQ(f.Open(cfg, OpenMode::kReadWrite), kErrAccessDenied);
  EXPECT_EQ(f.Create(cfg), kErrAccessDenied);
  EXPECT_EQ(f.OpenAppend(cfg), kErrAccessDenied);
  EXPECT_EQ(ReplaceFile(cfg, "new", 3), kErrAccessDenied);
  EXPECT_EQ(f.Create(log), kErrAccessDenied);
  EXPECT_EQ(f.OpenAppendShared(log), kErrAccessDenied);
  EXPECT_EQ(Get("outside"), "precious");
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  // Reading through it harms nothing.
  EXPECT_EQ(f.Open(cfg, OpenMode::kRead), kOk);
  f.Close();

  // The directory's owner's link (root's here) is followed...
  ASSERT_EQ(lchown(cfg.c_str(), 0, 0), 0);
  EXPECT_EQ(ReplaceFile(cfg, "new", 3), kOk);
  EXPECT_EQ(Get("outside"), "new");
  // ...and so is anyone's where only the owner may write the directory.
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(f.Create(log), kOk);
  f.Close();
  EXPECT_EQ(access(gone.c_str(), F_OK), 0);
}

TEST_F(FileTest, ResolveNamePrefersExactThenIgnoresCase) {
  Put("config.ra", "lower");
  EXPECT_EQ(ResolveName(dir_ + "config.ra"), dir_ + "config.ra");
  EXPECT_EQ(ResolveName(dir_ + "CONFIG.RA"), dir_ + "config.ra");
  EXPECT_EQ(ResolveName(dir_ + "Config.Ra"), dir_ + "config.ra");
  Put("Config.ra", "mixed");
  EXPECT_EQ(ResolveName(dir_ + "CONFIG.RA"), dir_ + "Config.ra");  // the first in byte order
  Put("CONFIG.RA", "upper");
  EXPECT_EQ(ResolveName(dir_ + "CONFIG.RA"), dir_ + "CONFIG.RA");
  EXPECT_EQ(ResolveName(dir_ + "MODEM.RA"), "");
  EXPECT_EQ(ResolveName(dir_ + "nodir/MODEM.RA"), "");
  EXPECT_EQ(ResolveName(""), "");
  // Only ASCII letters fold: a byte above 127 must match exactly.
  Put("\x81x", "");
  EXPECT_EQ(ResolveName(dir_ + "\x81X"), dir_ + "\x81x");
  EXPECT_EQ(ResolveName(dir_ + "\x9aX"), "");
}

TEST_F(FileTest, OpenErrorsAreDosCodes) {
  File f;
  EXPECT_EQ(f.Open(dir_ + "missing", OpenMode::kRead), kErrFileNotFound);
  EXPECT_EQ(f.Open(dir_ + "nodir/missing", OpenMode::kRead), kErrPathNotFound);
  EXPECT_EQ(f.Create(dir_ + "nodir/new"), kErrPathNotFound);
  EXPECT_EQ(f.OpenAppend(dir_ + "nodir/new"), kErrPathNotFound);
  mkdir((dir_ + "sub").c_str(), 0755);
  EXPECT_EQ(f.Open(dir_ + "sub", OpenMode::kRead), kErrAccessDenied);
  EXPECT_FALSE(f.is_open());
}

// A data file that another program leaves: only a regular file is taken. A
// FIFO (no writer: an open or read would wait for ever) or a device
// (/dev/zero: endless bytes) in its place is refused at once, as a
// directory is; a link to a regular file is followed.
TEST_F(FileTest, RegularKindRefusesFifosAndDevicesAtOnce) {
  alarm(60);  // a blocking open would hang here: end the test program instead
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ + "zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_ + "null").c_str()), 0);
  mkdir((dir_ + "sub").c_str(), 0755);
  Put("plain", "data");
  ASSERT_EQ(symlink((dir_ + "plain").c_str(), (dir_ + "link").c_str()), 0);
  for (const char* name : {"fifo", "FIFO", "zero", "null", "sub"}) {
    const std::string path = dir_ + name;
    File f;
    EXPECT_EQ(f.Open(path, OpenMode::kRead, FileKind::kRegular), kErrAccessDenied) << name;
    EXPECT_EQ(f.Open(path, OpenMode::kReadWrite, FileKind::kRegular), kErrAccessDenied) << name;
    EXPECT_EQ(f.OpenAppend(path, FileKind::kRegular), kErrAccessDenied) << name;
    EXPECT_FALSE(f.is_open());
    TextReader r;
    EXPECT_EQ(r.Open(path, FileKind::kRegular), kErrAccessDenied) << name;
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadFirstBytes(path, 4, &out, FileKind::kRegular), kErrAccessDenied) << name;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFirstBytes(dir_ + "LINK", 4, &out, FileKind::kRegular), kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "data");
  File f;
  ASSERT_EQ(f.OpenAppend(dir_ + "new", FileKind::kRegular), kOk);  // created as before
  ASSERT_EQ(f.Write("x", 1), kOk);  // and written blocking as before
  f.Close();
  EXPECT_EQ(Get("new"), "x");
  // Without the kind, devices open as always (a log sent to /dev/null).
  EXPECT_EQ(f.OpenAppendShared(dir_ + "null"), kOk);
  EXPECT_EQ(f.Open(dir_ + "zero", OpenMode::kRead), kOk);
  EXPECT_EQ(ReadFirstBytes(dir_ + "zero", 4, &out), kOk);
  alarm(0);
}

TEST_F(FileTest, DosErrorTable) {
  struct {
    int err;
    DosError dos;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},
               {EROFS, 5},  {EPERM, 5},   {ENOSPC, 10000 + ENOSPC}, {EIO, 10000 + EIO}};
  for (auto& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << c.err;
  // A raw errno never comes back as one of the DOS codes.
  for (int e = 1; e < 200; ++e) {
    DosError d = DosErrorFromErrno(e);
    if (d < kErrOtherBase) {
      EXPECT_TRUE(d == 2 || d == 3 || d == 4 || d == 5) << e;
    }
  }
}

TEST_F(FileTest, CreateKeepsFoundNameAndCutsIt) {
  Put("exitinfo.bbs", "old content");
  File f;
  ASSERT_EQ(f.Create(dir_ + "EXITINFO.BBS"), kOk);
  EXPECT_EQ(f.name(), dir_ + "exitinfo.bbs");
  ASSERT_EQ(f.Write("new", 3), kOk);
  f.Close();
  EXPECT_EQ(Get("exitinfo.bbs"), "new");
  EXPECT_FALSE(FileExists(dir_ + "EXITINFO.BBS.x"));
  EXPECT_EQ(access((dir_ + "EXITINFO.BBS").c_str(), F_OK), -1);  // no second file
}

TEST_F(FileTest, ReadFirstBytesShortExactLong) {
  Put("rec", std::string(10, 'a'));
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFirstBytes(dir_ + "rec", 10, &out), kOk);
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(ReadFirstBytes(dir_ + "rec", 4, &out), kOk);
  EXPECT_EQ(out.size(), 4u);
  DosError e = ReadFirstBytes(dir_ + "rec", 11, &out);
  EXPECT_NE(e, kOk);
  EXPECT_GE(e, kErrOtherBase);
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(ReadFirstBytes(dir_ + "none", 1, &out), kErrFileNotFound);
  Put("empty", "");
  EXPECT_NE(ReadFirstBytes(dir_ + "empty", 1, &out), kOk);
}

TEST_F(FileTest, AppendPositionsAtEndAndCreates) {
  File f;
  ASSERT_EQ(f.OpenAppend(dir_ + "log"), kOk);
  ASSERT_EQ(f.Write("ab", 2), kOk);
  f.Close();
  ASSERT_EQ(f.OpenAppend(dir_ + "LOG"), kOk);
  uint64_t pos = 0;
  ASSERT_EQ(f.Tell(&pos), kOk);
  EXPECT_EQ(pos, 2u);
  ASSERT_EQ(f.Write("cd", 2), kOk);
  f.Close();
  EXPECT_EQ(Get("log"), "abcd");
  EXPECT_EQ(FileSizeOf(dir_ + "LOG"), 4);
  EXPECT_EQ(FileSizeOf(dir_ + "none"), -1);
}

TEST_F(FileTest, FaultHookFailsWritesPastBudget) {
  setenv("CALPRV_FAIL_WRITES", "victim:5", 1);
  File f;
  ASSERT_EQ(f.Create(dir_ + "victim.dat"), kOk);
  EXPECT_EQ(f.Write("abc", 3), kOk);
  EXPECT_EQ(f.Write("def", 3), kErrOtherBase + ENOSPC);
  EXPECT_EQ(f.Write("g", 1), kErrOtherBase + ENOSPC);
  f.Close();
  EXPECT_EQ(Get("victim.dat"), "abcde");  // as a full disk leaves it
  File other;
  ASSERT_EQ(other.Create(dir_ + "bystander"), kOk);
  EXPECT_EQ(other.Write("0123456789", 10), kOk);
}

TEST_F(FileTest, ReplaceFileKeepsNameModeAndOldContentOnFailure) {
  Put("exitinfo.bbs", "old");
  chmod((dir_ + "exitinfo.bbs").c_str(), 0640);
  ASSERT_EQ(ReplaceFile(dir_ + "EXITINFO.BBS", "brand new", 9), kOk);
  EXPECT_EQ(Get("exitinfo.bbs"), "brand new");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "exitinfo.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(access((dir_ + "EXITINFO.BBS").c_str(), F_OK), 0);

  setenv("CALPRV_FAIL_WRITES", "exitinfo:4", 1);
  EXPECT_EQ(ReplaceFile(dir_ + "exitinfo.bbs", "too long to fit", 15), kErrOtherBase + ENOSPC);
  unsetenv("CALPRV_FAIL_WRITES");
  EXPECT_EQ(Get("exitinfo.bbs"), "brand new");
  // No temporary file is left behind.
  int entries = 0;
  std::string cmd = "ls -A '" + dir_ + "' | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  ASSERT_EQ(fscanf(p, "%d", &entries), 1);
  pclose(p);
  EXPECT_EQ(entries, 1);

  EXPECT_EQ(ReplaceFile(dir_ + "missing", "x", 1), kErrFileNotFound);
  EXPECT_FALSE(FileExists(dir_ + "missing"));
}

// Where no new file can be had beside the old one (here: the new file's
// writes fail, as on a full disk), the content is written over the old one;
// where that fails too, the old content stays.
// A power loss at any instant of a drop file's replacement leaves the old
// content or the new, whole, and the new once RewriteFile has returned.
TEST_F(FileTest, PowerLossDuringRewriteFileLeavesTheOldOrTheNewContent) {
  if (!TestHooksBuiltIn()) GTEST_SKIP() << "built without CALPRV_TEST_HOOKS";
  const std::string dir = dir_ + "drop";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::ofstream(dir + "/DOOR.SYS", std::ios::binary) << "old content\r\n";
  crash_test::DiskState before = crash_test::Snapshot(dir);
  setenv("CALPRV_RECORD_FILE_OPS", (dir_ + "ops").c_str(), 1);
  const std::string text = "the new content, longer than the old\r\n";
  ASSERT_EQ(RewriteFile(dir + "/DOOR.SYS", text.data(), text.size()), kOk);
  unsetenv("CALPRV_RECORD_FILE_OPS");
  auto ops = crash_test::ReadFileOps(dir_ + "ops");
  auto states = crash_test::CrashStates(before, ops, dir);
  ASSERT_GE(states.size(), 2u);
  for (const auto& state : states) {
    SCOPED_TRACE(state.description + "\n" + crash_test::Describe(ops));
    auto it = state.files.find(dir + "/DOOR.SYS");
    ASSERT_NE(it, state.files.end());
    if (state.after_last_change) {
      EXPECT_EQ(it->second, text);
    } else {
      EXPECT_TRUE(it->second == text || it->second == "old content\r\n") << it->second;
    }
  }
}

TEST_F(FileTest, RewriteFileFallsBackToWritingInPlace) {
  auto Rewrite = [&](const std::string& name, const std::string& text, bool* in_place) {
    return RewriteFile(dir_ + name, text.data(), text.size(), in_place);
  };
  Put("DOOR.SYS", "COM1:\r\n30\r\nrest\r\n");
  bool in_place = true;
  ASSERT_EQ(Rewrite("door.sys", "COM1:\r\n5\r\nrest\r\n", &in_place), kOk);
  EXPECT_FALSE(in_place);
  EXPECT_EQ(Get("DOOR.SYS"), "COM1:\r\n5\r\nrest\r\n");

  // "DOOR.SYS." is in the new file's name only.
  setenv("CALPRV_FAIL_WRITES", "DOOR.SYS.:0", 1);
  ASSERT_EQ(Rewrite("DOOR.SYS", "COM1:\r\n65535\r\nrest\r\n", &in_place), kOk);
  EXPECT_TRUE(in_place);
  EXPECT_EQ(Get("DOOR.SYS"), "COM1:\r\n65535\r\nrest\r\n");
  ASSERT_EQ(Rewrite("DOOR.SYS", "COM1:\r\n7\r\nrest\r\n", &in_place), kOk);
  EXPECT_EQ(Get("DOOR.SYS"), "COM1:\r\n7\r\nrest\r\n");  // shorter: cut to its length

  setenv("CALPRV_FAIL_WRITES", "DOOR.SYS:0", 1);
  EXPECT_EQ(Rewrite("DOOR.SYS", "COM1:\r\n8\r\nrest\r\n", &in_place), kErrOtherBase + ENOSPC);
  EXPECT_TRUE(in_place);
  EXPECT_EQ(Get("DOOR.SYS"), "COM1:\r\n7\r\nrest\r\n");
  unsetenv("CALPRV_FAIL_WRITES");

  // Not writable itself (or missing): nothing to fall back on.
  EXPECT_EQ(Rewrite("missing", "x", &in_place), kErrFileNotFound);
  EXPECT_FALSE(in_place);
  EXPECT_FALSE(FileExists(dir_ + "missing"));
}

TEST_F(FileTest, ReadWholeFileUpToItsLimit) {
  Put("f", "0123456789");
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadWholeFile(dir_ + "F", 10, &out), kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
  EXPECT_EQ(ReadWholeFile(dir_ + "f", 9, &out), kErrOtherBase + EFBIG);
  EXPECT_EQ(ReadWholeFile(dir_ + "g", 9, &out), kErrFileNotFound);
}

TEST_F(FileTest, ReplaceFileThroughASymlinkKeepsTheLink) {
  mkdir((dir_ + "real").c_str(), 0755);
  Put("real/EXITINFO.BBS", "old");
  ASSERT_EQ(symlink((dir_ + "real/EXITINFO.BBS").c_str(), (dir_ + "EXITINFO.BBS").c_str()), 0);
  ASSERT_EQ(ReplaceFile(dir_ + "EXITINFO.BBS", "new", 3), kOk);
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get("real/EXITINFO.BBS"), "new");
}

TEST_F(FileTest, SharedAppendWritesAtTheEndEvenAfterOthersWrote) {
  File a, b;
  ASSERT_EQ(a.OpenAppendShared(dir_ + "CALPRV.LOG"), kOk);
  ASSERT_EQ(b.OpenAppendShared(dir_ + "CALPRV.LOG"), kOk);
  ASSERT_EQ(a.Write("one\r\n", 5), kOk);
  ASSERT_EQ(b.Write("two\r\n", 5), kOk);
  ASSERT_EQ(a.Write("three\r\n", 7), kOk);
  a.Close();
  b.Close();
  EXPECT_EQ(Get("CALPRV.LOG"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(FileTest, CreateTempFileIsUniqueAndOpen) {
  File a, b;
  std::string na, nb;
  ASSERT_EQ(CreateTempFile(dir_, &a, &na), kOk);
  ASSERT_EQ(CreateTempFile(dir_.substr(0, dir_.size() - 1), &b, &nb), kOk);
  EXPECT_NE(na, nb);
  EXPECT_TRUE(a.is_open());
  EXPECT_EQ(a.Write("x", 1), kOk);
  EXPECT_EQ(na.rfind(dir_, 0), 0u);
  EXPECT_EQ(nb.rfind(dir_, 0), 0u);
  File c;
  EXPECT_EQ(CreateTempFile(dir_ + "nodir", &c, nullptr), kErrPathNotFound);
}

TEST_F(FileTest, LocksConflictBetweenDescriptors) {
  Put("base.jhr", std::string(100, 0));
  File a, b;
  ASSERT_EQ(a.Open(dir_ + "base.jhr", OpenMode::kReadWrite), kOk);
  ASSERT_EQ(b.Open(dir_ + "base.jhr", OpenMode::kReadWrite), kOk);
  ASSERT_EQ(a.Lock(0, 1), kOk);
  EXPECT_EQ(b.Lock(0, 1), kErrLockViolation);
  EXPECT_EQ(b.Lock(1, 10), kOk);
  {
    // Closing another descriptor of the same file keeps a's lock.
    File c;
    ASSERT_EQ(c.Open(dir_ + "base.jhr", OpenMode::kRead), kOk);
  }
  EXPECT_EQ(b.Lock(0, 1), kErrLockViolation);
  ASSERT_EQ(a.Unlock(0, 1), kOk);
  EXPECT_EQ(b.Lock(0, 1), kOk);
}

TEST_F(FileTest, LockConflictsWithClassicFcntlLockOfAnotherProcess) {
  Put("base.jhr", std::string(10, 0));
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open((dir_ + "base.jhr").c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fcntl(fd, F_SETLK, &fl);
    char c = 'x';
    (void)!write(pipefd[1], &c, 1);
    for (;;) pause();  // holds the lock until the parent kills it
  }
  char c;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  File f;
  ASSERT_EQ(f.Open(dir_ + "base.jhr", OpenMode::kReadWrite), kOk);
  EXPECT_EQ(f.Lock(0, 1), kErrLockViolation);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(f.Lock(0, 1), kOk);
}

// Whether /proc/locks shows a waiter blocked on a lock of the file with
// inode `ino`.
bool LockWaiterOn(ino_t ino) {
  std::ifstream in("/proc/locks");
  const std::string key = ":" + std::to_string(ino) + " ";
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
  }
  return false;
}

void Ignore(int) {}

// A wait for a held lock: the bound ends it with the lock violation; a
// lock let go during the wait is taken then, and a signal that is not the
// bound's (a child's end, a terminal's) does not end the wait early.
TEST_F(FileTest, LockWaitTakesTheLockWhenFreeAndFailsAtItsBound) {
  Put("MSGINFO.BBS", std::string(410, 0));
  const std::string name = dir_ + "MSGINFO.BBS";
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  struct sigaction sa{}, old{};
  sa.sa_handler = Ignore;
  sigaction(SIGUSR1, &sa, &old);
  enum class Holder { kKeeps, kLetsGo, kLetsGoAfterASignal };
  const struct {
    const char* what;
    Holder holder;
    unsigned bound_ms;
    DosError want;
  } cases[] = {
      {"held throughout", Holder::kKeeps, 150, kErrLockViolation},
      {"one attempt", Holder::kKeeps, 0, kErrLockViolation},
      {"let go while waited for", Holder::kLetsGo, 600000, kOk},
      {"a signal, then let go", Holder::kLetsGoAfterASignal, 600000, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File holder, waiter;
    ASSERT_EQ(holder.Open(name, OpenMode::kReadWrite), kOk);
    ASSERT_EQ(waiter.Open(name, OpenMode::kReadWrite), kOk);
    ASSERT_EQ(holder.Lock(406, 2), kOk);
    DosError got = kOk;
    uint64_t waited_ms = 0;
    std::atomic<pthread_t> waiting_thread{};
    std::thread t([&] {
      waiting_thread = pthread_self();
      struct timespec a, b;
      clock_gettime(CLOCK_MONOTONIC, &a);
      got = waiter.LockWait(407, 1, c.bound_ms);
      clock_gettime(CLOCK_MONOTONIC, &b);
      waited_ms = uint64_t((b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000);
    });
    if (c.holder != Holder::kKeeps) {
      while (!LockWaiterOn(st.st_ino)) sched_yield();  // the waiter sleeps in the kernel
      if (c.holder == Holder::kLetsGoAfterASignal) {
        pthread_kill(waiting_thread.load(), SIGUSR1);
        // Still waiting after the signal: its waiter entry comes back.
        while (!LockWaiterOn(st.st_ino)) sched_yield();
      }
      ASSERT_EQ(holder.Unlock(406, 2), kOk);
    }
    t.join();
    EXPECT_EQ(got, c.want);
    if (c.want == kErrLockViolation) {
      EXPECT_GE(waited_ms + 1, c.bound_ms);
    } else {
      EXPECT_LT(waited_ms, c.bound_ms);
    }
    // Whatever the outcome, the thread takes no timer signal later.
    EXPECT_EQ(waiter.Lock(0, 1), kOk);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(FileTest, TextReaderDosLineEnds) {
  struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r\r\nc", {"a", "b", "", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\nb\x1a" "c\r\nd", {"a", "b"}},
      {"\x1a" "a", {}},
      {"a\r\x1a", {"a"}},
      {"\r\n", {""}},
  };
  for (auto& c : cases) {
    Put("t.txt", c.content);
    TextReader r;
    ASSERT_EQ(r.Open(dir_ + "T.TXT"), kOk);
    std::vector<std::string> got;
    std::string line;
    while (r.ReadLine(&line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.content);
  }
}

TEST_F(FileTest, TextReaderCutsLongLinesAndCrossesBuffers) {
  std::string content;
  content += std::string(300, 'x') + "\r\n";
  content += std::string(4095 - content.size(), 'y') + "\r\nz";  // CR LF across the 4096 boundary
  Put("t.txt", content);
  TextReader r;
  ASSERT_EQ(r.Open(dir_ + "t.txt"), kOk);
  std::string line;
  ASSERT_TRUE(r.ReadLine(&line, 255));
  EXPECT_EQ(line, std::string(255, 'x'));
  ASSERT_TRUE(r.ReadLine(&line, 5000));
  EXPECT_EQ(line.size(), 4095 - 302u);
  ASSERT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, "z");
  EXPECT_FALSE(r.ReadLine(&line));
  TextReader none;
  EXPECT_EQ(none.Open(dir_ + "none"), kErrFileNotFound);
  EXPECT_FALSE(none.ReadLine(&line));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A directory that a group shares (set-group-ID bit): new files are the
// group's to write whatever the umask; elsewhere the umask rules, and an
// existing file keeps its bits.
TEST_F(FileTest, NewFilesInASharedDirectoryAreGroupWritableWhateverTheUmask) {
  const std::string shared = dir_ + "shared/", plain = dir_ + "plain/";
  ASSERT_EQ(mkdir(shared.c_str(), 0775), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  ASSERT_EQ(mkdir(plain.c_str(), 0775), 0);
  const mode_t old_umask = umask(077);
  auto mode_of = [](const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  for (const std::string& d : {shared, plain}) {
    File f;
    ASSERT_EQ(f.Create(d + "CALPRV.CFG"), kOk);
    f.Close();
    ASSERT_EQ(f.OpenAppend(d + "CALPRV.NUM"), kOk);
    f.Close();
    ASSERT_EQ(f.OpenAppendShared(d + "CALPRV.LOG"), kOk);
    f.Close();
  }
  Put("shared/KEPT", "x");
  ASSERT_EQ(chmod((shared + "KEPT").c_str(), 0600), 0);
  {
    File f;
    ASSERT_EQ(f.OpenAppend(shared + "KEPT"), kOk);
  }
  umask(old_umask);
  for (const char* name : {"CALPRV.CFG", "CALPRV.NUM", "CALPRV.LOG"}) {
    EXPECT_EQ(mode_of(shared + name), 0660) << name;
    EXPECT_EQ(mode_of(plain + name), 0600) << name;
  }
  EXPECT_EQ(mode_of(shared + "KEPT"), 0600);
}

}  // namespace
}  // namespace platform
