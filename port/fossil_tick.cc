// The PC's timer tick as a background thread.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "port/fossil.h"
#include "os/threads.h"
#include "os/test_hooks.h"

namespace fossil {
namespace {

std::mutex g_tick_mutex;            // the handler runs under it; TickLock takes it
std::mutex g_control;               // guards the thread's start and stop
std::condition_variable g_stop_cv;
bool g_stop = false;
std::function<void()> g_handler;
void StopTickThread();

// Joined at program end at the latest, so no thread outlives the program's
// statics.
struct TickThread {
  std::thread thread;
  ~TickThread() { StopTickThread(); }
};
TickThread g_tick;

void StopTickThread() {
  {
    std::lock_guard<std::mutex> lk(g_control);
    g_stop = true;
    g_stop_cv.notify_all();
  }
  if (g_tick.thread.joinable() && g_tick.thread.get_id() != std::this_thread::get_id())
    g_tick.thread.join();
}

// 65536 / 1193182 Hz: the PC timer's period, about 54.9 ms.
std::chrono::nanoseconds TickPeriod() {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kTickMs)) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= 60000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::nanoseconds(54925493);
}

void TickLoop(std::chrono::nanoseconds period) {
  auto next = std::chrono::steady_clock::now() + period;
  std::unique_lock<std::mutex> lk(g_control);
  while (!g_stop) {
    if (g_stop_cv.wait_until(lk, next, [] { return g_stop; })) break;
    next += period;
    // After a long stall (a suspended process) skip the missed ticks
    // instead of firing them in a burst.
    auto now = std::chrono::steady_clock::now();
    if (now > next + 10 * period) next = now + period;
    std::lock_guard<std::mutex> tick(g_tick_mutex);
    if (g_handler) g_handler();
  }
}

}  // namespace

int TickPeriodMs() {
  return int(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(TickPeriod()).count()));
}

uint16_t TimerTickParams() {
  return uint16_t((18 << 8) | 0x1C);  // 18 ticks a second, on interrupt 1Ch
}

void InstallTickHandler(std::function<void()> handler) {
  RestoreTickHandler();
  {
    std::lock_guard<std::mutex> tick(g_tick_mutex);
    g_handler = std::move(handler);
  }
  std::lock_guard<std::mutex> lk(g_control);
  g_stop = false;
  g_tick.thread = platform::StartQuietThread([p = TickPeriod()] { TickLoop(p); });
}

void RestoreTickHandler() {
  StopTickThread();
  std::lock_guard<std::mutex> tick(g_tick_mutex);
  g_handler = nullptr;
}

TickLock::TickLock() { g_tick_mutex.lock(); }
TickLock::~TickLock() { g_tick_mutex.unlock(); }

}  // namespace fossil
