// A line on POSIX descriptors: the common body of the terminal, fd:N and
// stdio devices. Non-blocking I/O, raw 8-bit mode on terminals (the line
// speed and framing stay as found), settings restored at Close.
#pragma once

#include <termios.h>

#include <atomic>

#include "port/fossil_device.h"

namespace fossil {

class PosixLine : public Device {
 public:
  // What lowering DTR does on this line.
  enum class DtrAction {
    kNone,          // a pseudo-terminal has no DTR line
    kModemLines,    // TIOCMBIC / TIOCMBIS on the DTR line
    kShutdown,      // a socket: shut the connection down
    kCloseStdio,    // standard input and output are closed (on /dev/null)
    kCloseFd,       // an inherited terminal without modem lines: closed
  };

  struct Options {
    int in_fd = -1;
    int out_fd = -1;
    bool owns_fds = false;    // close them at Close
    bool hangup_signal = false;  // SIGHUP means the carrier is gone (stdio)
    bool close_on_dtr = false;   // lowering DTR must end the line (fd:N)
  };

  // Takes the descriptors over: non-blocking, raw mode when a terminal.
  // False (and nothing changed) when the terminal refuses raw mode.
  bool Setup(const Options& options);

  int InputFd() const override { return in_fd_; }
  int OutputFd() const override { return out_fd_; }
  ssize_t Write(const uint8_t* data, size_t n) override;
  ssize_t Read(uint8_t* data, size_t n) override;
  bool Carrier() override;
  bool Gone() const override { return gone_.load(); }
  void SetDtr(bool raise) override;
  void Close() override;

 private:
  void RestoreSettings();

  int in_fd_ = -1;
  int out_fd_ = -1;
  Options options_;
  bool is_socket_ = false;
  bool modem_lines_ = false;
  DtrAction dtr_ = DtrAction::kNone;
  bool saved_tty_ = false;
  termios saved_termios_{};
  int saved_in_flags_ = -1;
  int saved_out_flags_ = -1;
  bool closed_ = false;
  std::atomic<bool> gone_{false};
};

}  // namespace fossil
