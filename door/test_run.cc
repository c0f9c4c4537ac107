/*
 * Simulates the caller's line and the check modem on a fake clock, so that a wait costs no real
 * time. Scheduled bytes sit in one queue sorted by arrival time, and a receive or wait moves the
 * clock on to the next arrival, the hang-up or the end of its timeout. Sent bytes are kept and
 * passed to a hook, through which the modem gathers its commands and schedules replies onto its
 * own queue. TestRun joins both lines, the log and the clock to one Run, whose end travels as an
 * exception from OnEnd to RunUntilEnd.
 */
#include "door/test_run.h"

#include <algorithm>

#include "door/caller_port.h"
#include "port/fossil.h"

namespace door {
namespace {

// What a live line reports; Send and Status clear the carrier bit from it once the hang-up time is
// reached.
constexpr uint16_t kStatusUp = fossil::kStatusCarrier | 0x0008 | 0x2000 | 0x4000;

}  // namespace

// Bytes due at the same moment keep the order of the calls: the search passes over equal times and
// stops at the first later one.
void MemoryLine::Arrive(std::string_view bytes, uint64_t after_ms) {
  const uint64_t at = clock_.NowMs() + after_ms;
  // Kept in order of arrival: later bytes already scheduled stay after.
  auto pos = std::find_if(input_.begin(), input_.end(), [at](const auto& b) { return b.first > at; });
  std::deque<std::pair<uint64_t, uint8_t>> add;
  for (char c : bytes) add.emplace_back(at, uint8_t(c));
  input_.insert(pos, add.begin(), add.end());
}

void MemoryLine::HangUp(uint64_t after_ms) { hang_up_at_ = clock_.NowMs() + after_ms; }

std::string MemoryLine::TakeSent() { return std::exchange(sent_, {}); }

bool MemoryLine::Gone() const { return hang_up_at_ && clock_.NowMs() >= *hang_up_at_; }

std::optional<uint64_t> MemoryLine::NextArrival() const {
  if (input_.empty()) return std::nullopt;
  return input_.front().first;
}

bool MemoryLine::Open() {
  if (refuse_open) return false;
  opened = true;
  return true;
}

// After the hang-up the byte is dropped: neither kept nor shown to the scripted peer.
uint16_t MemoryLine::Send(uint8_t byte) {
  if (Gone()) return uint16_t(kStatusUp & ~fossil::kStatusCarrier);
  sent_ += char(byte);
  all_sent_ += char(byte);
  Sent(byte);
  return kStatusUp;
}

// A byte due at or after the hang-up is lost. With both at 5000 the clock goes to 5000 and the
// result is kStatusTimeout.
uint16_t MemoryLine::Receive() {
  const std::optional<uint64_t> next = NextArrival();
  if (Gone() || !next || (hang_up_at_ && *next >= *hang_up_at_)) {
    if (hang_up_at_) clock_.AdvanceTo(*hang_up_at_);
    return fossil::kStatusTimeout;
  }
  clock_.AdvanceTo(*next);
  const uint8_t b = input_.front().second;
  input_.pop_front();
  return b;
}

// A byte due exactly when the timeout ends still counts as received; a failed wait costs the whole
// timeout.
bool MemoryLine::ReceiveTimed(uint8_t* byte, int timeout_ms) {
  const std::optional<uint64_t> next = NextArrival();
  if (next && *next <= clock_.NowMs() + uint64_t(timeout_ms)) {
    clock_.AdvanceTo(*next);
    *byte = input_.front().second;
    input_.pop_front();
    return true;
  }
  clock_.Advance(uint64_t(timeout_ms));
  return false;
}

bool MemoryLine::ByteWaiting() {
  const std::optional<uint64_t> next = NextArrival();
  return next && *next <= clock_.NowMs();
}

uint16_t MemoryLine::Status() {
  uint16_t s = Gone() ? uint16_t(kStatusUp & ~fossil::kStatusCarrier) : kStatusUp;
  if (ByteWaiting()) s |= 0x0100;
  return s;
}

void MemoryLine::WaitForInput(int, int timeout_ms) {
  if (ByteWaiting()) return;
  uint64_t until = clock_.NowMs() + uint64_t(std::max(timeout_ms, 0));
  if (const std::optional<uint64_t> next = NextArrival()) until = std::min(until, *next);
  // A coming hang-up ends the wait too, so the waiting code can see the carrier drop on time.
  if (hang_up_at_ && *hang_up_at_ > clock_.NowMs()) until = std::min(until, *hang_up_at_);
  clock_.AdvanceTo(until);
}

void MemoryLine::PurgeInput() {
  ++purged_input;
  while (ByteWaiting()) input_.pop_front();
}

// An earlier tick is cancelled first, or two handlers would count the same time twice.
void MemoryLine::StartTick(std::function<void()> handler) {
  StopTick();
  tick_timer_ = clock_.Every(kTickMs, std::move(handler));
}

void MemoryLine::StopTick() {
  if (tick_timer_ != 0) clock_.Cancel(tick_timer_);
  tick_timer_ = 0;
}

void MemoryModem::Sent(uint8_t byte) {
  if (byte == '\n') return;
  if (byte != '\r') {
    line_ += char(byte);
    return;
  }
  const std::string line = std::exchange(line_, {});
  commands.push_back(line);
  // Setting bit 0x20 folds the letters to lower case, so "ATD" and "atd" both dial.
  const bool dial = line.size() >= 3 && (line[0] | 0x20) == 'a' && (line[1] | 0x20) == 't' && (line[2] | 0x20) == 'd';
  if (dial) {
    if (!dial_reply_.empty()) Arrive(dial_reply_ + "\r\n", dial_after_ms_);
  } else if (!command_reply.empty()) {
    Arrive(command_reply + "\r\n");
  }
}

bool MemoryLog::Has(std::string_view text) const {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TestRun::TestRun(const std::string& home_dir) {
  run.Caller = &caller;
  run.Modem = &modem;
  run.Log = &log;
  run.Clock = &clock;
  run.OnEnd = [](int code) { throw RunEnded{code}; };
  config::SetDefaults(&run.Config, home_dir);
  run.Config.LogFileName.set("");
  run.HomeDir = home_dir;
  run.AnsiMode = true;
  run.ExitInfo.SetUserName("Test Caller");
  run.ExitInfo.SetBaudRate(33600);
  run.ExitInfo.SetMinutesLeft(60);
  run.ExitInfoRead = false;
  run.ConfigRa.SetSysopName("The Sysop");
  run.ConfigRa.SetInactivityLimit(300);
  // The handler holds this object's address, so the TestRun must stay where it was built.
  caller.StartTick([this] { TimerTick(run); });
}

// Other exceptions than RunEnded pass through to the test.
std::optional<int> TestRun::RunUntilEnd(const std::function<void(Run&)>& step) {
  try {
    step(run);
  } catch (const RunEnded& end) {
    return end.exit_code;
  }
  return std::nullopt;
}

}  // namespace door
