#include "os/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>
#include <string>

namespace platform {
namespace {

TEST(Clock, FixedForTestsAndRealOtherwise) {
  setenv("CALPRV_TEST_CLOCK", "2026-03-05 07:08:09", 1);
  DateTime t = LocalNow();
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 8);
  EXPECT_EQ(t.second, 9);
  for (const char* bad : {"2026-13-05 07:08:09", "yesterday", "2026-03-05 07:08:09x", ""}) {
    setenv("CALPRV_TEST_CLOCK", bad, 1);
    DateTime r = LocalNow();
    EXPECT_GE(r.year, 2020) << bad;
    EXPECT_TRUE(r.month >= 1 && r.month <= 12) << bad;
  }
  unsetenv("CALPRV_TEST_CLOCK");
  uint64_t a = MonotonicMs();
  SleepMs(20);
  EXPECT_GE(MonotonicMs() - a, 20u);
}

TEST(ProgramDir, IsTheExecutablesDirectory) {
  std::string dir = ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)).rfind(dir, 0), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)).find('/', dir.size()), std::string::npos);
}

// The home: CALPRV_HOME first, then the build's home, then the program's
// directory; a CALPRV_HOME that is relative, missing or no directory is
// refused with a text that names it.
TEST(HomeDir, ChosenFromTheEnvironmentTheBuildOrTheProgram) {
  char tmpl[] = "/tmp/calprv_home_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string file = dir + "/CALPRV.CFG";
  ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  struct Case {
    std::optional<std::string> env;
    std::string built_in;
    std::string want_dir, want_error;
  } cases[] = {
      {std::nullopt, "", "/opt/prog/", ""},
      {std::nullopt, "/var/lib/callprover", "/var/lib/callprover/", ""},
      {std::nullopt, "/var/lib/callprover/", "/var/lib/callprover/", ""},
      {dir, "/var/lib/callprover", dir + "/", ""},
      {dir + "/", "", dir + "/", ""},
      {"bbs2/home", "/var/lib/callprover", "", "CALPRV_HOME=bbs2/home is not an absolute path"},
      {"", "", "", "CALPRV_HOME= is not an absolute path"},
      {dir + "/missing", "", "", "CALPRV_HOME=" + dir + "/missing does not exist"},
      {file, "", "", "CALPRV_HOME=" + file + " is not a directory"},
      {file + "/x", "", "", "CALPRV_HOME=" + file + "/x: Not a directory"},
  };
  for (const Case& c : cases) {
    HomeDirResult r = ChooseHomeDir(c.env, c.built_in, "/opt/prog/");
    EXPECT_EQ(r.dir, c.want_dir) << c.env.value_or("(unset)");
    EXPECT_EQ(r.error, c.want_error) << c.env.value_or("(unset)");
  }
  setenv("CALPRV_HOME", dir.c_str(), 1);
  EXPECT_EQ(FindHomeDir().dir, dir + "/");
  unsetenv("CALPRV_HOME");
  EXPECT_EQ(FindHomeDir().dir, ProgramDir());  // a plain build fixes no home
  unlink(file.c_str());
  rmdir(dir.c_str());
}

// Runs `body` in a child whose stdout is a pipe; gives its output and its
// exit code.
std::pair<std::string, int> InChild(void (*body)()) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    body();
    _exit(99);
  }
  close(p[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

void Say(const char* s) { (void)!write(1, s, strlen(s)); }

TEST(EndProgram, HandlersRunOnceLastRegisteredFirst) {
  auto [out, code] = InChild([] {
    AddExitHandler([] { Say("first "); });
    AddExitHandler([] { Say("second "); });
    EndProgram(0);
  });
  EXPECT_EQ(out, "second first ");
  EXPECT_EQ(code, 0);

  // A handler that itself ends the program: the rest still run, none twice.
  std::tie(out, code) = InChild([] {
    AddExitHandler([] { Say("earlier "); });
    AddExitHandler([] {
      Say("ending ");
      EndProgram(0);
    });
    EndProgram(0);
  });
  EXPECT_EQ(out, "ending earlier ");
  EXPECT_EQ(code, 0);

  // The ordinary ends of a C++ program run them too.
  std::tie(out, code) = InChild([] {
    AddExitHandler([] { Say("atexit "); });
    std::exit(0);
  });
  EXPECT_EQ(out, "atexit ");
  EXPECT_EQ(code, 0);
}

TEST(Signals, OnlySetFlags) {
  auto [out, code] = InChild([] {
    InstallSignalFlags();
    if (HangupRequested() || TerminateRequested()) _exit(1);
    raise(SIGTERM);
    if (!TerminateRequested() || HangupRequested()) _exit(2);
    raise(SIGHUP);
    if (!HangupRequested()) _exit(3);
    raise(SIGPIPE);  // ignored: a vanished caller must not kill the door
    _exit(0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform
