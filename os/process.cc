#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/system.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kSliceMs = 50;  // the wait's slice where the kernel has no process descriptor

// Splits what the program writes into lines for `on_output`, passing on at
// most `limit` bytes in all.
class LineSplitter {
 public:
  LineSplitter(const std::function<void(const std::string&)>& out, size_t limit)
      : out_(out), left_(limit) {}

  void Feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        Emit();
        continue;
      }
      if (left_ == 0) continue;
      --left_;
      line_.push_back(data[i]);
    }
  }

  void Finish() { Emit(); }

 private:
  // An empty line is not passed on.
  void Emit() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!line_.empty() && out_) out_(line_);
    line_.clear();
  }

  const std::function<void(const std::string&)>& out_;
  size_t left_;
  std::string line_;
};

// Reads what waits on the non-blocking `fd`; false at its end.
bool ReadAvailable(int fd, LineSplitter* lines) {
  char buf[1024];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) {
      lines->Feed(buf, size_t(r));
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

ProgramRun Ended(int wait_status) {
  ProgramRun run;
  if (WIFEXITED(wait_status)) {
    run.end = ProgramRun::End::kExited;
    run.status = WEXITSTATUS(wait_status);
  } else {
    run.end = ProgramRun::End::kSignalled;
    run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  }
  return run;
}

// Starts the program; its pid, or -1 with `error` set.
pid_t Spawn(const std::string& path, const std::vector<std::string>& args, int out_fd, int* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, killed whole at the bound
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  *error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : -1;
}

// SIGCHLD at its default while the program runs: a host may have started us
// with it ignored, and then the kernel reaps the program itself, so that
// its end and status never reach waitpid. Put back as it was afterwards.
class ChildSignalsKept {
 public:
  ChildSignalsKept() {
    if (sigaction(SIGCHLD, nullptr, &old_) == 0 && old_.sa_handler == SIG_IGN) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      changed_ = sigaction(SIGCHLD, &dfl, nullptr) == 0;
    }
  }
  ~ChildSignalsKept() {
    if (changed_) sigaction(SIGCHLD, &old_, nullptr);
  }
  ChildSignalsKept(const ChildSignalsKept&) = delete;
  ChildSignalsKept& operator=(const ChildSignalsKept&) = delete;

 private:
  struct sigaction old_ {};
  bool changed_ = false;
};

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, int bound_ms,
                      const std::function<void(const std::string&)>& on_output, size_t output_limit) {
  const ChildSignalsKept child_signals;
  ProgramRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.start_error = std::strerror(errno);
    return run;
  }
  int error = 0;
  const pid_t pid = Spawn(path, args, pipe_fds[1], &error);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    run.start_error = std::strerror(error);
    return run;
  }
  const int out = pipe_fds[0];
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  // Readable when the program ends, so the wait needs no slices.
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));

  LineSplitter lines(on_output, output_limit);
  const uint64_t deadline = MonotonicMs() + uint64_t(std::max(bound_ms, 0));
  bool output_open = true;
  int wait_status = 0;
  bool reaped = false;
  for (;;) {
    pid_t w = waitpid(pid, &wait_status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    const uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    int wait_ms = int(deadline - now);
    pollfd fds[2];
    nfds_t n = 0;
    if (output_open) fds[n++] = {out, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    else wait_ms = std::min(wait_ms, kSliceMs);
    if (poll(fds, n, wait_ms) > 0 && output_open && fds[0].revents) output_open = ReadAvailable(out, &lines);
  }
  if (!reaped) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  // What it wrote before its end; a process it left behind keeps its own.
  if (output_open) ReadAvailable(out, &lines);
  lines.Finish();
  if (pidfd >= 0) close(pidfd);
  close(out);
  if (!reaped) {
    run.end = ProgramRun::End::kTimedOut;
    return run;
  }
  return Ended(wait_status);
}

}  // namespace platform
