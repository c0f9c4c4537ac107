/*
 * Gets messages to the sysop by two separate ways. SystemLog makes one line of the text and hands
 * it to syslog or, under the test hook, to a file. WriteStandardError sends raw bytes to
 * descriptor 2 without checking who reads it, so StandardErrorIsTheSysops has to be asked first.
 */
#include "os/system_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/test_hooks.h"

namespace platform {

void SystemLog(std::string_view ident, std::string_view text) {
  std::string line(text);
  // One message must stay one record: "a\nb" is logged as "a b".
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  if (const char* file = TestHookSetting(TestHook::kSyslogFile)) {
    const std::string record = std::string(ident) + "[" + std::to_string(getpid()) + "]: " + line + "\n";
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, record.data(), record.size());
      close(fd);
    }
    return;
  }
  static std::string kept_ident;  // openlog keeps the pointer
  // The first non-empty ident stays for the whole run; a different one passed later has no effect
  // on syslog.
  if (kept_ident.empty()) {
    kept_ident = ident;
    openlog(kept_ident.c_str(), LOG_PID, LOG_USER);
  }
  syslog(LOG_ERR, "%s", line.c_str());
}

namespace {

bool SameFile(int a, int b) {
  struct stat sa, sb;
  // Device and inode together identify a file, so descriptors opened separately on it match too.
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool StandardErrorIsTheSysops(bool caller_on_stdio, bool console_on_terminal) {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0 || S_ISSOCK(st.st_mode)) return false;
  if (caller_on_stdio && (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO)))
    return false;
  if (console_on_terminal && isatty(STDERR_FILENO)) return false;
  return true;
}

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

}  // namespace platform
