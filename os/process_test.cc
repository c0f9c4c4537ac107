#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::ProgramRun;
using platform::RunProgram;

struct Output {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

// Runs a shell script as the program (the shell is the program here, the
// script its first argument), with `args` after it as $1...
ProgramRun Script(const std::string& script, const std::vector<std::string>& args, Output* out,
                  int bound_ms = 10000) {
  std::vector<std::string> all = {"-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all, bound_ms, out->sink());
}

TEST(Process, ArgumentsArriveAsGivenAndNothingInThemRuns) {
  const std::string marker = ::testing::TempDir() + "process_marker";
  unlink(marker.c_str());
  const std::vector<std::string> args = {"rejected", "Jo \"Q\" O'Neil; touch " + marker + " $(touch " + marker + ")",
                                         "", "0163 29"};
  Output out;
  ProgramRun run = Script("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo $#", args, &out);
  ASSERT_EQ(run.end, ProgramRun::End::kExited);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(out.lines.size(), 5u);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(out.lines[i], "[" + args[i] + "]");
  EXPECT_EQ(out.lines[4], "4");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran part of an argument";
}

TEST(Process, InputIsAtItsEndAndOnlyTheStandardDescriptorsAreOpen) {
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec, as an inherited socket is
  ASSERT_GE(fd, 3);
  Output out;
  ProgramRun run = Script("cat; echo read-all; [ -e /dev/fd/$1 ] && echo open || echo closed",
                          {std::to_string(fd)}, &out);
  close(fd);
  EXPECT_EQ(run.end, ProgramRun::End::kExited);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"read-all", "closed"}));
}

TEST(Process, EndsAreToldApart) {
  Output out;
  ProgramRun failed = Script("echo to-stderr >&2; exit 3", {}, &out);
  EXPECT_EQ(failed.end, ProgramRun::End::kExited);
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(out.lines, std::vector<std::string>{"to-stderr"});

  ProgramRun killed = Script("kill -KILL $$", {}, &out);
  EXPECT_EQ(killed.end, ProgramRun::End::kSignalled);
  EXPECT_EQ(killed.signal, SIGKILL);

  ProgramRun missing = RunProgram("/nonexistent/verdict", {}, 1000, nullptr);
  EXPECT_EQ(missing.end, ProgramRun::End::kNotStarted);
  EXPECT_EQ(missing.start_error, "No such file or directory");

  const std::string plain = ::testing::TempDir() + "process_plain_file";
  close(open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  chmod(plain.c_str(), 0644);
  ProgramRun not_a_program = RunProgram(plain, {}, 1000, nullptr);
  EXPECT_EQ(not_a_program.end, ProgramRun::End::kNotStarted);
  EXPECT_EQ(not_a_program.start_error, "Permission denied");
}

TEST(Process, SignalsThisProgramIgnoresAreAtTheirDefaultsThere) {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);  // as the door ignores it
  Output out;
  ProgramRun run = Script("kill -PIPE $$; echo survived", {}, &out);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(run.end, ProgramRun::End::kSignalled);
  EXPECT_EQ(run.signal, SIGPIPE);
}

// A host may start the door with SIGCHLD ignored, which the door inherits:
// the kernel would then reap the program itself, and its end and status
// would be lost (the wait running to the bound, a finished program reported
// as still running).
TEST(Process, AnEndIsSeenWhenTheHostLeftChildSignalsIgnored) {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  Output out;
  ProgramRun run = Script("echo done; exit 3", {}, &out, 20000);
  struct sigaction after {};
  sigaction(SIGCHLD, &old, &after);
  EXPECT_EQ(run.end, ProgramRun::End::kExited);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(out.lines, std::vector<std::string>{"done"});
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // left as the host set it
}

TEST(Process, AProgramStillRunningAtTheBoundIsKilledWithWhatItStarted) {
  Output out;
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run = Script("sleep 600 & echo $!; wait", {}, &out, 300);
  EXPECT_EQ(run.end, ProgramRun::End::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(out.lines.size(), 1u);
  const pid_t sleeper = pid_t(std::atoi(out.lines[0].c_str()));
  ASSERT_GT(sleeper, 1);
  // The sleeper, orphaned, is reaped by whoever adopted it: wait for that.
  for (int i = 0; i < 600 && kill(sleeper, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(kill(sleeper, 0), 0) << "the program's child outlived the bound";
}

TEST(Process, OutputIsPassedOnRawInLinesUpToTheLimit) {
  Output out;
  ProgramRun run = RunProgram("/bin/sh", {"-c", "printf 'a\\033[2Jb\\r\\n\\n\\rc\\nlast'; head -c 10000 /dev/zero"},
                              10000, out.sink(), 20);
  EXPECT_EQ(run.end, ProgramRun::End::kExited);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0], "a\033[2Jb");
  EXPECT_EQ(out.lines[1], "\rc");
  EXPECT_EQ(out.lines[2].substr(0, 4), "last");
  EXPECT_EQ(out.lines[2].size(), 20u - 7u - 2u);  // the limit counts every byte read, CRs too
}

// A child that leaves the program's session (setsid) is still ended with
// the program: when the program ends by itself and when the bound kills it.
TEST(Process, AChildInASessionOfItsOwnEndsWithTheProgram) {
  for (const bool at_bound : {false, true}) {
    SCOPED_TRACE(at_bound ? "at the bound" : "at the program's end");
    Output out;
    ProgramRun run = Script(std::string("setsid sleep 301 & echo $!") + (at_bound ? "; sleep 600" : ""), {}, &out,
                            at_bound ? 300 : 10000);
    EXPECT_EQ(run.end, at_bound ? ProgramRun::End::kTimedOut : ProgramRun::End::kExited);
    ASSERT_EQ(out.lines.size(), 1u);
    const pid_t sleeper = pid_t(std::atoi(out.lines[0].c_str()));
    ASSERT_GT(sleeper, 1);
    // Killed and reaped before RunProgram returned: no such process now.
    EXPECT_NE(kill(sleeper, 0), 0) << "the setsid child outlived the program";
  }
}

// 100 MB of short lines: what is passed on stops at the byte limit and at
// the line limit, whichever comes first, and the rest is told as cut.
TEST(Process, ShortLinesAreCappedByCountAsWellAsBytes) {
  Output out;
  ProgramRun run = RunProgram("/bin/sh", {"-c", "yes a | head -c 100000000"}, 60000, out.sink(), 4096, 64);
  EXPECT_EQ(run.end, ProgramRun::End::kExited);
  EXPECT_EQ(out.lines.size(), 64u);
  EXPECT_TRUE(run.output_cut);
  Output few;
  run = RunProgram("/bin/sh", {"-c", "echo one; echo two"}, 10000, few.sink(), 4096, 64);
  EXPECT_EQ(few.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(run.output_cut);
}

}  // namespace
