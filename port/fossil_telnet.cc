// telnet:N, an inherited socket carrying the telnet protocol (the caller's
// connection as a telnet BBS hands it over). The line itself (non-blocking
// I/O, carrier, hang-up) is the fd:N device; this layer takes the telnet
// commands out of what arrives, doubles 255 in what leaves and, when asked
// to negotiate, answers the client's option requests.
//
// Everything written to the socket goes through `mu_` and leaves the stream
// between two telnet units, so an answer sent from the main flow never lands
// inside a doubled 255 that the drain thread is writing.
//
// Hostile clients: a read takes one slice off the socket and returns, even
// when the slice held only commands (0: no data yet), so a stream of
// commands never holds the door inside a read. Answers that the client does
// not read wait in `pending_`; past kMaxPendingAnswers the client is taken
// for gone and the line reads as a lost carrier from then on, so that a
// client sending requests without reading the answers can neither grow the
// door's memory nor hold the node. (The door's own output is bounded by the
// port's transmit buffer.)
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "port/fossil_device.h"
#include "port/telnet.h"

namespace fossil {
namespace {

constexpr int kPollSliceMs = 50;
// Unsent answers beyond this: the client does not read, the line is lost.
// Far more than any real negotiation sends (a few dozen bytes).
constexpr size_t kMaxPendingAnswers = 4096;

class TelnetDevice : public Device {
 public:
  TelnetDevice(std::unique_ptr<Device> line, bool negotiate)
      : line_(std::move(line)), negotiate_(negotiate) {
    if (negotiate_) {
      std::lock_guard<std::mutex> g(mu_);
      pending_ = options_.Start();
      SendPendingLocked();
    }
  }

  int InputFd() const override { return line_->InputFd(); }
  int OutputFd() const override { return line_->OutputFd(); }

  ssize_t Write(const uint8_t* data, size_t n) override {
    std::unique_lock<std::mutex> lk(mu_);
    if (overrun_ || !SendPendingLocked()) return -1;
    if (!pending_.empty()) return 0;
    const std::string wire = telnet::Encode(data, n);
    ssize_t r = line_->Write(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    if (r <= 0) return r;
    // Count the data bytes whose wire form went out whole; a 255 of which
    // only the first half left is finished here before returning, so the
    // bytes reported taken are all on their way.
    size_t wire_done = size_t(r), taken = 0, pos = 0;
    while (taken < n) {
      const size_t len = data[taken] == telnet::kIac ? 2 : 1;
      if (pos + len > wire_done) break;
      pos += len;
      ++taken;
    }
    if (pos < wire_done) {
      pending_.assign(1, char(telnet::kIac));
      ++taken;
      while (!pending_.empty() && !cancelled_) {
        if (!SendPendingLocked()) return -1;
        if (pending_.empty()) break;
        lk.unlock();
        pollfd p{line_->OutputFd(), POLLOUT, 0};
        poll(&p, 1, kPollSliceMs);
        lk.lock();
      }
    }
    return ssize_t(taken);
  }

  // One slice of at most `n` wire bytes: the data among them, 0 when they
  // held only commands (the next read takes the next slice).
  ssize_t Read(uint8_t* data, size_t n) override {
    if (overrun_) return -1;
    ssize_t r = line_->Read(data, n);
    if (r <= 0) return r;
    std::vector<telnet::OptionRequest> requests;
    std::string decoded;
    decoder_.Decode(data, size_t(r), &decoded, negotiate_ ? &requests : nullptr);
    if (!requests.empty() && !Answer(requests)) return -1;
    decoded.copy(reinterpret_cast<char*>(data), decoded.size());
    return ssize_t(decoded.size());
  }

  bool Carrier() override { return !overrun_ && line_->Carrier(); }
  bool Gone() const override { return overrun_ || line_->Gone(); }
  void SetDtr(bool raise) override { line_->SetDtr(raise); }
  void Cancel() override {
    cancelled_ = true;
    line_->Cancel();
  }
  void Close() override { line_->Close(); }

 private:
  // False when the answers overran what the client leaves unread.
  bool Answer(const std::vector<telnet::OptionRequest>& requests) {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& r : requests) pending_ += options_.Answer(r);
    SendPendingLocked();
    if (pending_.size() > kMaxPendingAnswers) {
      overrun_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      return false;
    }
    return true;
  }

  // Writes what waits in pending_; false when the line is gone. An answer
  // that finds no room now stays for the next read or write.
  bool SendPendingLocked() {
    while (!pending_.empty()) {
      ssize_t r = line_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
      if (r < 0) return false;
      if (r == 0) return true;
      pending_.erase(0, size_t(r));
    }
    return true;
  }

  std::unique_ptr<Device> line_;
  const bool negotiate_;
  telnet::Decoder decoder_;  // main flow only
  std::mutex mu_;            // guards options_, pending_ and every write
  telnet::Options options_;
  std::string pending_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> overrun_{false};  // the client left too many answers unread
};

}  // namespace

std::unique_ptr<Device> TelnetOver(std::unique_ptr<Device> line, bool negotiate) {
  return std::make_unique<TelnetDevice>(std::move(line), negotiate);
}

std::unique_ptr<Device> OpenTelnetDevice(int fd, bool negotiate) {
  auto line = OpenFdDevice(fd);
  if (!line) return nullptr;
  return TelnetOver(std::move(line), negotiate);
}

}  // namespace fossil
