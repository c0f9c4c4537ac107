// Clock, environment, program directory, signals and the end of the program.
#include "os/system.h"

#include "os/test_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// "YYYY-MM-DD HH:MM:SS"; false when the text is not such a moment.
bool ParseTestClock(const std::string& text, DateTime* t) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  *t = DateTime{y, mo, d, h, mi, s};
  return true;
}

}  // namespace

DateTime LocalNow() {
  DateTime t;
  if (const char* fixed = TestHookSetting(TestHook::kClock); fixed && ParseTestClock(fixed, &t)) return t;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
  return t;
}

void SleepMs(unsigned ms) {
  struct timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = long(ms % 1000) * 1000000L;
  // A signal only sets a flag; the pause still lasts as long as asked.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool SetEnv(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1) == 0; }

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

std::string ProgramDir() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (size_t(n) < buf.size()) {
      std::string path(buf.data(), size_t(n));
      size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

#ifndef CALPRV_HOME_DIR
#define CALPRV_HOME_DIR ""
#endif

namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

HomeDirResult ChooseHomeDir(const std::optional<std::string>& env, const std::string& built_in,
                            const std::string& program_dir) {
  if (!env) return {built_in.empty() ? program_dir : WithSlash(built_in), {}};
  const std::string named = "CALPRV_HOME=" + *env;
  if (env->empty() || (*env)[0] != '/') return {{}, named + " is not an absolute path"};
  struct stat st;
  if (stat(env->c_str(), &st) != 0) {
    if (errno == ENOENT) return {{}, named + " does not exist"};
    return {{}, named + ": " + std::strerror(errno)};
  }
  if (!S_ISDIR(st.st_mode)) return {{}, named + " is not a directory"};
  return {WithSlash(*env), {}};
}

HomeDirResult FindHomeDir() {
  return ChooseHomeDir(GetEnv("CALPRV_HOME"), CALPRV_HOME_DIR, ProgramDir());
}

// ---------------------------------------------------------------------------
// The end of the program. The handlers live on a stack of our own, run by a
// single atexit hook; each is taken off the stack before it runs, so none
// runs twice even when a handler itself ends the program.

namespace {

// Never destroyed: the atexit hook runs after static destructors of
// objects made later than its registration.
std::vector<std::function<void()>>& Handlers() {
  static auto* handlers = new std::vector<std::function<void()>>;
  return *handlers;
}
bool g_hook_installed = false;
bool g_ending = false;

void RunHandlers() {
  g_ending = true;
  auto& h = Handlers();
  while (!h.empty()) {
    std::function<void()> fn = std::move(h.back());
    h.pop_back();
    fn();
  }
}

void AtExitHook() { RunHandlers(); }

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminate = 0;

void OnSignal(int sig) {
  if (sig == SIGHUP) g_hangup = 1;
  if (sig == SIGTERM) g_terminate = 1;
}

}  // namespace

void AddExitHandler(std::function<void()> fn) {
  if (!g_hook_installed) {
    g_hook_installed = true;
    std::atexit(AtExitHook);
  }
  Handlers().push_back(std::move(fn));
}

void EndProgram(int code) {
  if (g_ending) {
    // Called from inside a handler: std::exit may not be entered twice.
    // Finish the remaining handlers here and leave.
    RunHandlers();
    std::fflush(nullptr);
    _exit(code);
  }
  std::exit(code);
}

void InstallSignalFlags() {
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait in poll wakes up to see the flag
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A caller's socket that goes away must show as a lost carrier, not kill
  // the door before its exit routine has run.
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

bool HangupRequested() { return g_hangup != 0; }
bool TerminateRequested() { return g_terminate != 0; }

}  // namespace platform
