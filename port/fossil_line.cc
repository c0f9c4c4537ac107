#include "port/fossil_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/system.h"

namespace fossil {
namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Raw 8-bit mode, leaving speed and the modem-control flags alone apart
// from CLOCAL: the layer reads DCD itself, so the kernel must not hang the
// line up under us when the carrier drops.
bool MakeRaw(int fd, const termios& saved, bool modem_lines) {
  termios t = saved;
  cfmakeraw(&t);
  t.c_cflag |= CREAD;
  if (modem_lines) t.c_cflag |= CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // tcsetattr reports success when any one change took effect: read back.
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  return (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (now.c_cflag & CSIZE) == CS8;
}

}  // namespace

bool PosixLine::Setup(const Options& options) {
  options_ = options;
  in_fd_ = options.in_fd;
  out_fd_ = options.out_fd;
  is_socket_ = IsSocket(in_fd_);
  int bits = 0;
  modem_lines_ = !is_socket_ && ioctl(in_fd_, TIOCMGET, &bits) == 0;

  if (isatty(in_fd_)) {
    if (tcgetattr(in_fd_, &saved_termios_) != 0) return false;
    if (!MakeRaw(in_fd_, saved_termios_, modem_lines_)) {
      tcsetattr(in_fd_, TCSANOW, &saved_termios_);
      return false;
    }
    saved_tty_ = true;
  }
  // Both read before either is changed: standard input and output are
  // often one open terminal, whose flags they share.
  saved_in_flags_ = fcntl(in_fd_, F_GETFL);
  if (out_fd_ != in_fd_) saved_out_flags_ = fcntl(out_fd_, F_GETFL);
  if (saved_in_flags_ >= 0) fcntl(in_fd_, F_SETFL, saved_in_flags_ | O_NONBLOCK);
  if (saved_out_flags_ >= 0) fcntl(out_fd_, F_SETFL, saved_out_flags_ | O_NONBLOCK);

  if (options.hangup_signal) dtr_ = DtrAction::kCloseStdio;
  else if (is_socket_) dtr_ = DtrAction::kShutdown;
  else if (modem_lines_) dtr_ = DtrAction::kModemLines;
  else if (options.close_on_dtr) dtr_ = DtrAction::kCloseFd;
  else dtr_ = DtrAction::kNone;
  return true;
}

ssize_t PosixLine::Write(const uint8_t* data, size_t n) {
  if (gone_) return -1;
  ssize_t r = is_socket_ ? send(out_fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                         : write(out_fd_, data, n);
  if (r >= 0) return r;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  gone_ = true;
  return -1;
}

ssize_t PosixLine::Read(uint8_t* data, size_t n) {
  if (gone_) return -1;
  ssize_t r = read(in_fd_, data, n);
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  gone_ = true;  // end of input, or EIO from a hung-up terminal
  return -1;
}

bool PosixLine::Carrier() {
  if (gone_) return false;
  if (options_.hangup_signal && platform::HangupRequested()) {
    gone_ = true;
    return false;
  }
  pollfd p{in_fd_, short(POLLIN | (is_socket_ ? POLLRDHUP : 0)), 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP))) {
    gone_ = true;
    return false;
  }
  if (modem_lines_) {
    int bits = 0;
    if (ioctl(in_fd_, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  }
  return true;
}

void PosixLine::SetDtr(bool raise) {
  switch (dtr_) {
    case DtrAction::kNone:
      break;
    case DtrAction::kModemLines: {
      int bit = TIOCM_DTR;
      ioctl(in_fd_, raise ? TIOCMBIS : TIOCMBIC, &bit);
      break;
    }
    case DtrAction::kShutdown:
      if (!raise) {
        shutdown(in_fd_, SHUT_RDWR);
        gone_ = true;
      }
      break;
    case DtrAction::kCloseStdio:
    case DtrAction::kCloseFd:
      // The descriptor numbers stay taken (by /dev/null), so nothing else
      // opened later can land on them while the layer still holds them.
      if (!raise && !gone_.exchange(true)) {
        RestoreSettings();
        int null_fd = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_fd >= 0) {
          dup2(null_fd, in_fd_);
          dup2(null_fd, out_fd_);
          if (null_fd != in_fd_ && null_fd != out_fd_) close(null_fd);
        }
      }
      break;
  }
}

void PosixLine::RestoreSettings() {
  if (saved_tty_) {
    tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    saved_tty_ = false;
  }
  if (saved_in_flags_ >= 0) {
    fcntl(in_fd_, F_SETFL, saved_in_flags_);
    saved_in_flags_ = -1;
  }
  if (saved_out_flags_ >= 0) {
    fcntl(out_fd_, F_SETFL, saved_out_flags_);
    saved_out_flags_ = -1;
  }
}

void PosixLine::Close() {
  if (closed_) return;
  closed_ = true;
  RestoreSettings();
  if (options_.owns_fds) {
    close(in_fd_);
    if (out_fd_ != in_fd_) close(out_fd_);
  }
}

bool IsSocketDescriptor(int fd) { return fd >= 0 && IsSocket(fd); }

void ShutDownSocket(int fd) { shutdown(fd, SHUT_RDWR); }

}  // namespace fossil
