// Eight processes writing 200 messages each into one Hudson base and into
// one JAM base at the same time, as the nodes of a busy BBS might. Prints
// messages per second and the longest time one writer waited for the
// base's lock.
//
//   msgbase_writers_bench [directory]   (default: /dev/shm, else /tmp)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/shared_file.h"
#include "os/system.h"

namespace {

constexpr int kWriters = 8;
constexpr int kMessagesEach = 200;

struct Result {
  double seconds = 0;
  uint64_t longest_wait_ms = 0;
  bool ok = true;
};

// The parent forks the writers, waits for them all, then collects one lock wait from each through
// a pipe. Base needs a default constructor and the message calls used here.
template <typename Base>
Result Run(const std::string& path) {
  int report[2];
  if (pipe(report) != 0) return {0, 0, false};
  uint64_t start = platform::MonotonicMs();
  std::vector<pid_t> children;
  for (int k = 0; k < kWriters; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      // A forked child starts with a copy of the parent's counters, so they are cleared to leave
      // only this writer's waits.
      msgbase::ResetLockWaitStats();
      Base b;
      int failures = 0;
      b.SetPath(path);
      // A writer that stops here reports no wait; its exit status alone marks the run as failed.
      if (b.OpenBase() != 0) _exit(1);
      for (int i = 0; i < kMessagesEach; ++i) {
        b.StartMessage();
        b.SetFrom("Writer " + std::to_string(k));
        b.SetTo("Sysop");
        b.SetSubject("Message " + std::to_string(i));
        b.SetLocal(true);
        b.SetPrivate(true);
        for (int line = 0; line < 4; ++line) b.AddLine(std::string(70, char('a' + line)));
        if (b.WriteMessage() != 0) ++failures;
      }
      b.CloseBase();
      uint64_t wait = msgbase::LongestLockWaitMs();
      (void)!write(report[1], &wait, sizeof wait);
      // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
      // the parent.
      _exit(failures == 0 ? 0 : 2);
    }
    children.push_back(pid);
  }
  // The parent's own write end must be closed, or the read loop below would never see end of file.
  close(report[1]);
  Result r;
  // Waiting before reading cannot block the writers: eight reports of 8 bytes, 64 in all, fit in
  // the pipe.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
  }
  // The time spans forking, opening and closing as well as the writes.
  r.seconds = double(platform::MonotonicMs() - start) / 1000.0;
  uint64_t wait = 0;
  while (read(report[0], &wait, sizeof wait) == sizeof wait) r.longest_wait_ms = std::max(r.longest_wait_ms, wait);
  close(report[0]);
  return r;
}

void Print(const char* kind, const std::string& where, const Result& r) {
  // 8 x 200 = 1600 messages, so a run of 4 s prints 400 messages/s; a run of 0 ms prints 0.
  const int total = kWriters * kMessagesEach;
  std::printf("%-6s %-24s %d writers x %d messages: %.2f s, %.0f messages/s, longest lock wait %llu ms%s\n",
              kind, where.c_str(), kWriters, kMessagesEach, r.seconds, r.seconds > 0 ? total / r.seconds : 0.0,
              static_cast<unsigned long long>(r.longest_wait_ms), r.ok ? "" : "  (SOME WRITES FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = argc > 1 ? argv[1] : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  std::string tmpl = root + "/msgbase-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;

  {
    msgbase::HudsonMessageBase b;
    b.SetPath("001" + dir);
    if (b.OpenBase() != 0) return 1;
  }
  // Run returns once its writers have ended, so the Hudson and JAM runs don't compete with each
  // other.
  Result hudson = Run<msgbase::HudsonMessageBase>("001" + dir);
  {
    msgbase::JamMessageBase b;
    b.SetPath(dir + "/area");
    // The JAM base is created once here, since the writers only open it.
    if (b.CreateBase(0, 0) != 0) return 1;
  }
  Result jam = Run<msgbase::JamMessageBase>(dir + "/area");
  Print("Hudson", root, hudson);
  Print("JAM", root, jam);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return hudson.ok && jam.ok ? 0 : 1;
}
