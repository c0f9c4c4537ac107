#include "os/clock.h"

#include <algorithm>

#include "os/system.h"

namespace platform {
namespace {

class Steady final : public Clock {
 public:
  uint64_t NowMs() override { return MonotonicMs(); }
  void SleepMs(unsigned ms) override { platform::SleepMs(ms); }
};

}  // namespace

Clock& SteadyClock() {
  // Never destroyed: threads still running at program end may read it.
  static Clock* clock = new Steady;
  return *clock;
}

void FakeClock::Advance(uint64_t ms) {
  const uint64_t end = now_ + ms;
  for (;;) {
    // The earliest timer due by the end; a timer's function may cancel
    // timers or set new ones, so the list is searched afresh each time.
    auto due = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.next < b.next; });
    if (due == timers_.end() || due->next > end) break;
    now_ = std::max(now_, due->next);
    due->next += due->period;
    std::function<void()> fn = due->fn;
    fn();
  }
  now_ = std::max(now_, end);
}

int FakeClock::Every(unsigned period_ms, std::function<void()> fn) {
  const uint64_t period = std::max(1u, period_ms);
  timers_.push_back({next_id_, period, now_ + period, std::move(fn)});
  return next_id_++;
}

void FakeClock::Cancel(int timer) {
  std::erase_if(timers_, [timer](const Timer& t) { return t.id == timer; });
}

}  // namespace platform
