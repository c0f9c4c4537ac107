// The clock of the door's waits: pauses, time limits and the bounds on a
// device's reply. The program runs on the monotonic clock (SteadyClock); a
// test puts a FakeClock in its place, whose pauses return at once with its
// time advanced, so a flow of minutes runs in milliseconds. The threads
// below the door keep their own time on the monotonic clock directly and are
// not turned by a FakeClock: the FOSSIL layer's transmit time-out
// (port/fossil.cc), the timer tick (port/fossil_tick.cc), and the SIP
// stack's and the RTP session's timers (sip/sip_device.cc,
// media/rtp_session.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes back.
  virtual uint64_t NowMs() = 0;
  // Pauses the calling thread for `ms`.
  virtual void SleepMs(unsigned ms) = 0;
};

// The monotonic clock of the running program (CLOCK_MONOTONIC, nanosleep).
Clock& SteadyClock();

// A clock that moves only when told: by Advance, or by a pause, which
// advances it by the pause's length and returns at once. Timers set with
// Every fire as the time passes over them, on the thread that moves the
// clock (for an in-memory line's timer tick). For one thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t start_ms = 0) : now_(start_ms) {}
  uint64_t NowMs() override { return now_; }
  void SleepMs(unsigned ms) override { Advance(ms); }
  // Moves the clock on by `ms`, firing every timer due on the way in order.
  void Advance(uint64_t ms);
  // Moves the clock to `when` (nothing when that has passed).
  void AdvanceTo(uint64_t when) {
    if (when > now_) Advance(when - now_);
  }
  // Calls `fn` every `period_ms` from now on (period 0 is taken as 1).
  // Returns the timer's number for Cancel.
  int Every(unsigned period_ms, std::function<void()> fn);
  void Cancel(int timer);

 private:
  struct Timer {
    int id;
    uint64_t period;
    uint64_t next;
    std::function<void()> fn;
  };
  uint64_t now_;
  int next_id_ = 1;
  std::vector<Timer> timers_;
};

}  // namespace platform
