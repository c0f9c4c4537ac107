#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "os/system.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kSliceMs = 50;  // the wait's slice where the kernel has no process descriptor

// Splits what the program writes into lines for `on_output`, passing on at
// most `limit` bytes and `line_limit` lines in all.
class LineSplitter {
 public:
  LineSplitter(const std::function<void(const std::string&)>& out, size_t limit, size_t line_limit)
      : out_(out), left_(limit), lines_left_(line_limit) {}

  void Feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        Emit();
        continue;
      }
      if (left_ == 0 || lines_left_ == 0) {
        cut_ = true;
        continue;
      }
      --left_;
      line_.push_back(data[i]);
    }
  }

  void Finish() { Emit(); }
  bool cut() const { return cut_; }

 private:
  // An empty line is not passed on, nor counted.
  void Emit() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!line_.empty() && lines_left_ > 0) {
      --lines_left_;
      if (out_) out_(line_);
    }
    line_.clear();
  }

  const std::function<void(const std::string&)>& out_;
  size_t left_;
  size_t lines_left_;
  bool cut_ = false;
  std::string line_;
};

// Reads what waits on the non-blocking `fd`; false at its end.
bool ReadAvailable(int fd, LineSplitter* lines) {
  char buf[65536];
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

// The processes whose parent is this one, by /proc.
std::set<pid_t> Children() {
  std::set<pid_t> out;
  const pid_t self = getpid();
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char path[300], buf[512];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the
    // fields are counted from its last ')'.
    const char* close_paren = std::strrchr(buf, ')');
    if (!close_paren) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
      out.insert(pid_t(std::atoi(e->d_name)));
  }
  closedir(d);
  return out;
}

// While the program runs, this process adopts whatever it leaves behind
// (a child that changed its session or process group included), so that
// all of it is found and ended with the program. Children this process had
// before are left alone.
class ChildrenAdopted {
 public:
  ChildrenAdopted() {
    int old = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &old) == 0) was_ = old != 0;
    set_ = !was_ && prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    before_ = Children();
  }
  ~ChildrenAdopted() {
    if (set_) prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  ChildrenAdopted(const ChildrenAdopted&) = delete;
  ChildrenAdopted& operator=(const ChildrenAdopted&) = delete;

  // Kills and reaps every child that was not there before, again and again
  // as the children of those killed come to this process, until none is
  // left.
  void EndLeftBehind() const {
    for (int pass = 0; pass < 10000; ++pass) {
      std::set<pid_t> left;
      for (pid_t p : Children())
        if (!before_.count(p)) left.insert(p);
      if (left.empty()) return;
      for (pid_t p : left) kill(p, SIGKILL);
      for (pid_t p : left) {
        while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }

 private:
  bool was_ = false;
  bool set_ = false;
  std::set<pid_t> before_;
};

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, int bound_ms,
                      const std::function<void(const std::string&)>& on_output, size_t output_limit,
                      size_t line_limit) {
  const ChildSignalsKept child_signals;
  const ChildrenAdopted adopted;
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

  LineSplitter lines(on_output, output_limit, line_limit);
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
  // What it left behind ends with it, whatever session or group it is in.
  adopted.EndLeftBehind();
  // What they all wrote before their end.
  if (output_open) ReadAvailable(out, &lines);
  lines.Finish();
  if (pidfd >= 0) close(pidfd);
  close(out);
  if (!reaped) {
    run.end = ProgramRun::End::kTimedOut;
    run.output_cut = lines.cut();
    return run;
  }
  ProgramRun ended = Ended(wait_status);
  ended.output_cut = lines.cut();
  return ended;
}

}  // namespace platform
