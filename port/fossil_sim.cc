// sim:REPLY, the built-in simulated Hayes modem, for trying the door
// without hardware. Command lines end at CR (LF is ignored); every line is
// answered "OK", a line starting ATD (any case) is answered REPLY about a
// second later instead (on the device's clock). Replies end with CR LF.
// Nothing is echoed. The replies travel through a pipe, so waiting for them
// is an ordinary poll.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "os/clock.h"
#include "port/fossil_device.h"

namespace fossil {
namespace {

constexpr uint64_t kDialDelayMs = 1000;
constexpr uint64_t kCancelCheckMs = 10;  // a pending dial sees Cancel this soon

class SimModem : public Device {
 public:
  SimModem(std::string reply, platform::Clock& clock) : reply_(std::move(reply)), clock_(clock) {}

  bool Setup() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    return true;
  }

  int InputFd() const override { return read_fd_; }
  int OutputFd() const override { return -1; }

  // Called by the drain thread: taking a dial command's reply time here
  // keeps the main flow free, like a real modem working on its own.
  ssize_t Write(const uint8_t* data, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = data[i];
      if (c == '\n') continue;
      if (c != '\r') {
        if (line_.size() < 255) line_.push_back(char(c));
        continue;
      }
      bool dial = line_.size() >= 3 && (line_[0] | 0x20) == 'a' && (line_[1] | 0x20) == 't' &&
                  (line_[2] | 0x20) == 'd';
      line_.clear();
      if (dial) {
        if (!WaitDialDelay()) return ssize_t(i + 1);
        Answer(reply_);
      } else {
        Answer("OK");
      }
    }
    return ssize_t(n);
  }

  ssize_t Read(uint8_t* data, size_t n) override {
    ssize_t r = read(read_fd_, data, n);
    return r > 0 ? r : 0;
  }

  bool Carrier() override { return true; }
  bool Gone() const override { return false; }
  void SetDtr(bool) override {}

  void Cancel() override { cancelled_ = true; }

  void Close() override {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
    read_fd_ = write_fd_ = -1;
  }

 private:
  // The time a dial takes; false when cancelled meanwhile.
  bool WaitDialDelay() {
    const uint64_t due = clock_.NowMs() + kDialDelayMs;
    for (;;) {
      if (cancelled_) return false;
      const uint64_t now = clock_.NowMs();
      if (now >= due) return true;
      clock_.SleepMs(unsigned(std::min(due - now, kCancelCheckMs)));
    }
  }

  void Answer(const std::string& text) {
    std::string out = text + "\r\n";
    // A pipe holds 64 KB; replies nobody reads are dropped past that.
    if (write(write_fd_, out.data(), out.size()) < 0) return;
  }

  std::string reply_;
  std::string line_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  platform::Clock& clock_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<Device> OpenSimDevice(const std::string& reply, platform::Clock& clock) {
  auto sim = std::make_unique<SimModem>(reply, clock);
  if (!sim->Setup()) return nullptr;
  return sim;
}

std::unique_ptr<Device> OpenSimDevice(const std::string& reply) { return OpenSimDevice(reply, platform::SteadyClock()); }

}  // namespace fossil
