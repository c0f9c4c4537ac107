/*
 * Runs a program on a pseudo-terminal of its own and follows it until it is reaped. The
 * constructor opens the pair, builds environment and arguments, forks, and passes the master to
 * Peer through Attach only once the exec is known to have worked. Running is the polling step
 * beneath WaitExit, and Reap records the result in status_. Once status_ is set the pid is no
 * longer signalled, waited for or looked up in /proc, since the kernel may reuse the number.
 */
#include "tools/rig/pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace rig {
namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

// The name is cut at the first '=', so "LC_ALL=C" is tested as LC_ALL. rfind(prefix, 0) can match
// only at position 0, which makes it a starts-with test.
bool Dropped(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('='));
  return name == "COLUMNS" || name == "LINES" || name == "LANG" || name == "TERM" ||
         name.rfind("LC_", 0) == 0 || name.rfind("FOSSIL_COM", 0) == 0;
}

}  // namespace

std::string ExitStatus::Str() const {
  return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

PtyProcess::PtyProcess(const ProcessOptions& o)
    : Peer(o.cols, o.rows, o.encoding, o.answerQueries) {
  master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error(Errno("open /dev/ptmx"));
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    throw std::runtime_error(Errno("pty setup"));
  }
  // O_NOCTTY keeps the terminal from becoming the test's own; the child claims it after fork.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master_);
    throw std::runtime_error(Errno("open pty slave"));
  }
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(o.cols);
  ws.ws_row = static_cast<unsigned short>(o.rows);
  // Set before fork, so the program finds the right size at its first look.
  ioctl(slave, TIOCSWINSZ, &ws);

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (!Dropped(*e)) env_strings.emplace_back(*e);
  std::vector<std::pair<std::string, std::string>> add = {
      {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  if (!getenv("CALPRV_TEST_PAUSE_SCALE")) add.push_back({"CALPRV_TEST_PAUSE_SCALE", kPauseScale});
  for (const auto& kv : o.env) add.push_back(kv);
  // Each pair replaces an earlier one of the same name, so o.env, appended last, wins. The '=' in
  // the prefix matters: adding TERM must not erase TERMINFO.
  for (const auto& kv : add) {
    const std::string prefix = kv.first + "=";
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    env_strings.push_back(prefix + kv.second);
  }
  // envp and argv point into the strings' own buffers, so env_strings and arg_strings must not
  // change from here to execve.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {o.program};
  arg_strings.insert(arg_strings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* dir = o.workDir.empty() ? nullptr : o.workDir.c_str();
  std::vector<int> pass = o.passFds;

  // Tells the parent how exec went: success closes the close-on-exec write end and the parent
  // reads end-of-file, failure sends the errno as one int.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(slave);
    close(master_);
    throw std::runtime_error(Errno("pipe2"));
  }

  pid_ = fork();
  if (pid_ < 0) {
    close(slave);
    close(master_);
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(Errno("fork"));
  }
  if (pid_ == 0) {
    // The signal mask and ignored signals survive exec, so whatever the test had set would
    // otherwise reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGCHLD, SIGTTOU, SIGTTIN})
      sigaction(sig, &dfl, nullptr);
    // Only a session leader without a controlling terminal can take one, so setsid has to precede
    // TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    // Close-on-exec for all but the standard three and the passed ones.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Has to follow the blanket marking above, which would set the flag again.
    for (int p : pass)
      if (p > 2) fcntl(p, F_SETFD, 0);
    if (dir && chdir(dir) != 0) {
      const int err = errno;
      (void)!write(report[1], &err, sizeof err);
      // _exit skips the exit handlers and stdio buffers copied from the test.
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(slave);
  // While the parent holds a write end, the read below would never see end-of-file after a
  // successful exec.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole int means chdir or execve failed. The destructor does not run when a constructor
  // throws, so the child is reaped and the master closed here; errno is set last because those
  // calls may change it.
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(master_);
    errno = err;
    throw std::runtime_error(Errno(("cannot start " + o.program).c_str()));
  }
  Attach(master_);
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    if (waitpid(pid_, &status, 0) == pid_) Reap(status);
  }
  Detach();
  if (master_ >= 0) close(master_);
}

// Exit status 3 gives exited, code 3, signal 0; a SIGKILL gives not exited, code -1, signal 9.
void PtyProcess::Reap(int status) {
  ExitStatus s;
  s.exited = WIFEXITED(status);
  s.code = s.exited ? WEXITSTATUS(status) : -1;
  s.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  status_ = s;
}

bool PtyProcess::Running() {
  if (status_) return false;
  int status;
  // With WNOHANG, waitpid gives 0 while the child runs.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    Reap(status);
    return false;
  }
  return true;
}

std::optional<ExitStatus> PtyProcess::WaitExit(Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a zero time-out still polls once.
    if (!Running()) return status_;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PtyProcess::Kill(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void PtyProcess::HangUp() {
  Detach();
  if (master_ >= 0) close(master_);
  // Marks the master as gone for Resize, the destructor and a second HangUp.
  master_ = -1;
}

void PtyProcess::Resize(int cols, int rows) {
  ResizeScreen(cols, rows);
  if (master_ < 0) return;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

double PtyProcess::CpuSeconds() const {
  if (status_) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // Fields after the command name, which is in parentheses and may hold
  // blanks: state is field 3, utime 14, stime 15.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Counting starts at 3 because the text left after the name begins with the state field. With
  // 100 ticks a second, utime 150 and stime 50 give 2.0 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PtyProcess::WriteCalls() const {
  if (status_) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
  std::string key;
  long value;
  // Extraction stops at blanks, so the key keeps its colon.
  while (in >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

}  // namespace rig
