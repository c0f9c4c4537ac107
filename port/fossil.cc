// The FOSSIL ports: device choice, transmit buffer with its drain thread,
// read-ahead buffer, and the driver functions on top.
//
// Only the main flow calls the driver functions; each open port has one
// drain thread that moves the transmit buffer to the device. The drain
// thread gathers what the main flow queues for a moment before it writes,
// so a screen leaves in a few large writes; a command line to a device that
// takes them leaves as soon as its CR is queued.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "port/fossil.h"
#include "port/fossil_device.h"
#include "port/fossil_kinds.h"
#include "os/threads.h"
#include "os/system.h"

namespace fossil {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTransmitCapacity = 8192;
constexpr size_t kReceiveCapacity = 4096;
constexpr size_t kGatherBytes = 2048;                      // write at once from here
constexpr auto kGatherTime = std::chrono::milliseconds(3);  // or after this long
constexpr auto kStuckTime = std::chrono::seconds(5);       // no progress: time-out
constexpr int kWaitSliceMs = 100;  // waits re-check the signal flags this often

// Extra FOSSIL status bits besides the two the door reads.
constexpr uint16_t kStatusInputReady = 0x0100;
constexpr uint16_t kStatusRoom = 0x2000;
constexpr uint16_t kStatusEmpty = 0x4000;
constexpr uint16_t kStatusAlwaysSet = 0x0008;

bool SignalRaised() { return platform::HangupRequested() || platform::TerminateRequested(); }

struct Port {
  std::unique_ptr<Device> dev;

  std::mutex mu;
  std::condition_variable work_cv;      // drain thread: bytes queued, flush, stop
  std::condition_variable progress_cv;  // main flow: room made, buffer empty, line gone
  std::deque<uint8_t> tx;
  size_t in_flight = 0;  // taken by the drain thread, not yet written
  bool stop = false;
  bool flushing = false;
  bool line_ended = false;  // a CR queued for a device that takes command lines
  bool command_lines = false;
  uint64_t purges = 0;
  Clock::time_point last_progress = Clock::now();
  std::atomic<bool> write_failed{false};
  std::atomic<uint64_t> writes{0};
  std::thread drain;

  std::deque<uint8_t> rx;  // main flow only

  bool LineGone() const { return write_failed.load() || dev->Gone(); }

  // Also reached at program end for a port still open (an end before the
  // door's exit routine was registered): the drain thread is joined and
  // the device's settings restored either way.
  ~Port() {
    {
      std::lock_guard<std::mutex> g(mu);
      stop = true;
      work_cv.notify_all();
    }
    if (dev) dev->Cancel();
    if (drain.joinable()) drain.join();
    if (dev) dev->Close();
  }
};

std::array<std::unique_ptr<Port>, 256> g_ports;
std::string g_init_failure;

Port* Get(uint8_t port) { return g_ports[port].get(); }

void WaitWritable(Port& p) {
  int fd = p.dev->OutputFd();
  if (fd < 0) return;
  pollfd pf{fd, POLLOUT, 0};
  poll(&pf, 1, 50);
}

void DrainLoop(Port* p) {
  std::vector<uint8_t> chunk;
  std::unique_lock<std::mutex> lk(p->mu);
  for (;;) {
    p->work_cv.wait(lk, [&] { return p->stop || !p->tx.empty(); });
    if (p->stop) return;
    p->work_cv.wait_for(lk, kGatherTime, [&] {
      return p->stop || p->flushing || p->line_ended || p->tx.size() >= kGatherBytes;
    });
    if (p->stop) return;
    p->line_ended = false;
    chunk.assign(p->tx.begin(), p->tx.end());
    p->tx.clear();
    p->in_flight = chunk.size();
    uint64_t purges = p->purges;
    lk.unlock();

    size_t off = 0;
    bool failed = false;
    while (off < chunk.size()) {
      ssize_t r = p->dev->Write(chunk.data() + off, chunk.size() - off);
      if (r < 0) {
        failed = true;
        break;
      }
      if (r > 0) {
        p->writes++;
        off += size_t(r);
        std::lock_guard<std::mutex> g(p->mu);
        if (p->purges != purges || p->stop) break;
        p->in_flight = chunk.size() - off;
        p->last_progress = Clock::now();
        p->progress_cv.notify_all();
        continue;
      }
      {
        std::lock_guard<std::mutex> g(p->mu);
        if (p->purges != purges || p->stop) break;
      }
      WaitWritable(*p);
    }

    lk.lock();
    p->in_flight = 0;
    if (failed) {
      p->write_failed = true;
      p->tx.clear();
    }
    p->last_progress = Clock::now();
    p->progress_cv.notify_all();
  }
}

// Moves what the device has into the read-ahead buffer.
void Pump(Port& p) {
  uint8_t buf[512];
  while (p.rx.size() < kReceiveCapacity) {
    size_t want = std::min(sizeof buf, kReceiveCapacity - p.rx.size());
    ssize_t r = p.dev->Read(buf, want);
    if (r <= 0) break;
    p.rx.insert(p.rx.end(), buf, buf + r);
  }
}

uint16_t StatusOf(Port& p) {
  Pump(p);
  uint16_t s = kStatusAlwaysSet;
  if (!p.LineGone() && p.dev->Carrier()) s |= kStatusCarrier;
  if (!p.rx.empty()) s |= kStatusInputReady;
  std::lock_guard<std::mutex> g(p.mu);
  size_t queued = p.tx.size() + p.in_flight;
  if (queued < kTransmitCapacity) s |= kStatusRoom;
  if (queued == 0) s |= kStatusEmpty;
  return s;
}

// Sleeps on the port's input and `extra_fd` for at most `ms`.
void PollInput(Port* p, int extra_fd, int ms) {
  pollfd fds[2];
  int n = 0;
  if (p && !p->dev->Gone() && p->dev->InputFd() >= 0) fds[n++] = {p->dev->InputFd(), POLLIN, 0};
  if (extra_fd >= 0) fds[n++] = {extra_fd, POLLIN, 0};
  uint64_t start = platform::MonotonicMs();
  if (poll(fds, nfds_t(n), ms) <= 0 || extra_fd < 0) return;
  // A keyboard descriptor at its end reports itself ready for ever; sleep
  // the rest of the slice on the line alone rather than spin.
  pollfd& kb = fds[n - 1];
  if ((kb.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(kb.revents & POLLIN)) {
    int left = ms - int(platform::MonotonicMs() - start);
    if (left > 0) poll(fds, nfds_t(n - 1), left);
  }
}

std::array<std::string, 256> g_default_bindings;

const char* SysopValue(uint8_t port) {
  std::string name = "FOSSIL_COM" + std::to_string(unsigned(port) + 1);
  return std::getenv(name.c_str());
}

std::string DeviceBinding(uint8_t port) {
  if (const char* v = SysopValue(port)) return v;
  if (!g_default_bindings[port].empty()) return g_default_bindings[port];
  return "/dev/ttyS" + std::to_string(unsigned(port));
}

}  // namespace

std::unique_ptr<Device> OpenDevice(const std::string& binding) {
  const DeviceKind* kind = KindOf(binding);
  return kind ? kind->open(binding.substr(kind->prefix.size())) : nullptr;
}

void SetDefaultBinding(uint8_t port, const std::string& binding) { g_default_bindings[port] = binding; }

bool SysopBinding(uint8_t port) { return SysopValue(port) != nullptr; }

bool PortUsesStdio(uint8_t port) { return DeviceBinding(port) == "stdio"; }

bool AnyPortUsesStdio() {
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("FOSSIL_COM", 0) == 0 && v.size() > 6 && v.substr(v.find('=') + 1) == "stdio")
      return true;
  }
  return false;
}

uint16_t Initialize(uint8_t port) {
  if (Get(port)) return kInitOk;
  const std::string binding = DeviceBinding(port);
  g_init_failure.clear();
  errno = 0;
  auto dev = OpenDevice(binding);
  if (!dev) {
    const int err = errno;
    const DeviceKind* kind = KindOf(binding);
    if (kind && kind->failure) g_init_failure = kind->failure();
    if (g_init_failure.empty()) {
      // The binding as the port has it (a sip: one never shown: a password
      // may have been put in it) and the system's reason.
      const std::string variable = "FOSSIL_COM" + std::to_string(unsigned(port) + 1);
      const std::string shown = binding.rfind("sip:", 0) == 0 ? "sip:..." : binding;
      const std::string where = SysopValue(port) ? variable + "=" + shown : variable + " not set, so " + shown;
      if (!kind)
        g_init_failure = where + ": no such kind of device (accepted: " + DeviceKindForms() + ")";
      else
        g_init_failure = where + ": " + (err != 0 ? std::strerror(err) : "cannot be opened");
    }
    return 0;
  }
  auto p = std::make_unique<Port>();
  p->dev = std::move(dev);
  p->command_lines = p->dev->TakesCommandLines();
  Port* raw = p.get();
  p->drain = platform::StartQuietThread([raw] { DrainLoop(raw); });
  g_ports[port] = std::move(p);
  return kInitOk;
}

const std::string& InitializeFailure() { return g_init_failure; }

void Deinitialize(uint8_t port) { g_ports[port].reset(); }

uint16_t TransmitWait(uint8_t port, uint8_t ch) {
  Port* p = Get(port);
  if (!p) return kStatusTimeout;
  {
    std::unique_lock<std::mutex> lk(p->mu);
    if (p->tx.size() + p->in_flight >= kTransmitCapacity) {
      // Wait while the device keeps taking bytes; give up once it has taken
      // nothing for kStuckTime or the line is gone.
      p->last_progress = Clock::now();
      while (p->tx.size() + p->in_flight >= kTransmitCapacity && !p->LineGone()) {
        if (Clock::now() - p->last_progress >= kStuckTime) break;
        p->progress_cv.wait_for(lk, std::chrono::milliseconds(kWaitSliceMs));
      }
    }
    if (p->LineGone() || p->tx.size() + p->in_flight >= kTransmitCapacity) {
      lk.unlock();
      return uint16_t(kStatusTimeout | StatusOf(*p));
    }
    p->tx.push_back(ch);
    const bool line_end = ch == '\r' && p->command_lines;
    if (line_end) p->line_ended = true;
    if (p->tx.size() == 1 || p->tx.size() >= kGatherBytes || line_end) p->work_cv.notify_one();
  }
  return StatusOf(*p);
}

uint16_t ReceiveWait(uint8_t port) {
  Port* p = Get(port);
  if (!p) return kStatusTimeout;
  for (;;) {
    Pump(*p);
    if (!p->rx.empty()) {
      uint8_t c = p->rx.front();
      p->rx.pop_front();
      return c;
    }
    if (p->dev->Gone() || SignalRaised()) return kStatusTimeout;
    PollInput(p, -1, kWaitSliceMs);
  }
}

bool ReceiveTimed(uint8_t port, uint8_t* ch, int timeout_ms) {
  Port* p = Get(port);
  if (!p) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    Pump(*p);
    if (!p->rx.empty()) {
      *ch = p->rx.front();
      p->rx.pop_front();
      return true;
    }
    if (p->dev->Gone() || SignalRaised()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    PollInput(p, -1, int(std::min<long>(left.count(), kWaitSliceMs)));
  }
}

uint16_t Status(uint8_t port) {
  Port* p = Get(port);
  return p ? StatusOf(*p) : 0;
}

void SetDtr(uint8_t port, bool raise) {
  if (Port* p = Get(port)) p->dev->SetDtr(raise);
}

void FlushOutput(uint8_t port) {
  Port* p = Get(port);
  if (!p) return;
  std::unique_lock<std::mutex> lk(p->mu);
  p->flushing = true;
  p->work_cv.notify_all();
  p->last_progress = Clock::now();
  while ((!p->tx.empty() || p->in_flight > 0) && !p->LineGone()) {
    if (Clock::now() - p->last_progress >= kStuckTime) break;
    p->progress_cv.wait_for(lk, std::chrono::milliseconds(kWaitSliceMs));
  }
  p->flushing = false;
}

void PurgeOutput(uint8_t port) {
  Port* p = Get(port);
  if (!p) return;
  std::lock_guard<std::mutex> g(p->mu);
  p->tx.clear();
  p->purges++;
  p->progress_cv.notify_all();
}

void PurgeInput(uint8_t port) {
  Port* p = Get(port);
  if (!p) return;
  Pump(*p);
  p->rx.clear();
}

uint16_t PeekAhead(uint8_t port) {
  Port* p = Get(port);
  if (!p) return kPeekNone;
  Pump(*p);
  return p->rx.empty() ? kPeekNone : p->rx.front();
}

void Watchdog(uint8_t, bool) {
  // The layer never drops a line on its own; the door watches the carrier.
}

void WaitForInput(uint8_t port, int extra_fd, int timeout_ms) {
  Port* p = Get(port);
  if (p) {
    Pump(*p);
    if (!p->rx.empty()) return;
  }
  if (SignalRaised()) return;
  PollInput(p, extra_fd, std::max(timeout_ms, 0));
}

void WaitForLocalInput(int fd, int timeout_ms) {
  if (SignalRaised()) return;
  PollInput(nullptr, fd, std::max(timeout_ms, 0));
}

bool SetVoicePrompt(uint8_t port, std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds) {
  Port* p = Get(port);
  return p && p->dev->SetVoicePrompt(std::move(pcm8k), max_seconds);
}

bool SetVoicePromptMaker(uint8_t port, VoicePromptMaker maker, int max_seconds) {
  Port* p = Get(port);
  return p && p->dev->SetVoicePromptMaker(std::move(maker), max_seconds);
}

std::vector<std::string> TakeLineNotes(uint8_t port) {
  Port* p = Get(port);
  return p ? p->dev->TakeNotes() : std::vector<std::string>{};
}

uint64_t DeviceWrites(uint8_t port) {
  Port* p = Get(port);
  return p ? p->writes.load() : 0;
}

}  // namespace fossil
