#include "door/caller_port.h"

#include "door/exits.h"
#include "door/run.h"
#include "door/start_checks.h"
#include "port/fossil.h"
#include "os/system.h"

namespace door {
namespace {

uint8_t ReceiveByte(Run& run) {
  uint16_t r = run.Caller->Receive();
  if (r & fossil::kStatusTimeout) LostCarrier(run);
  return uint8_t(r & 0xFF);
}

}  // namespace

void OpenCallerPort(Run& run) {
  // CallerComPort 0 in MODEM.RA names no port at all.
  const bool no_port = run.Host == HostFiles::kRa && run.ModemRa.CallerComPort() == 0;
  if (no_port) FailStartUpFor(run, "Could not activate FOSSIL driver", "MODEM.RA names no COM port for the caller");
  if (!run.Caller->Open()) FailStartUpFor(run, "Could not activate FOSSIL driver", PortCause(run.CallerPort, *run.Caller));
  run.Caller->Watchdog(false);
  run.CallerCharset = CharsetNamed(platform::GetEnv("CALPRV_CHARSET").value_or(""));
  {
    fossil::TickLock lock;
    TickCounters& t = run.Tick;
    t.TicksPerSecond = run.Caller->TicksPerSecond();
    if (t.TicksPerSecond == 0) t.TicksPerSecond = 1;  // a rate of 0 would never count
    t.TicksPerMinute = uint16_t(t.TicksPerSecond * 60);
    t.TickCount = 0;
  }
  run.Caller->StartTick([&run] { TimerTick(run); });
  if (run.AnsiMode) SendRemote(run, "\x1b[0m");
}

void TimerTick(Run& run) {
  TickCounters& t = run.Tick;
  ++t.TickCount;
  if (t.TickCount % t.TicksPerSecond == 0) ++t.IdleSeconds;
  if (t.TickCount >= t.TicksPerMinute) {
    t.TickCount = 0;
    ExitInfoRecord& e = run.ExitInfo;
    // Stops at 0: a minute passing while no key wait runs must not wrap
    // the caller's time to 65535 (the limit check then fires at the next
    // key wait, and EXITINFO.BBS is never written back with 65535).
    if (e.MinutesLeft() > 0) e.SetMinutesLeft(uint16_t(e.MinutesLeft() - 1));
  }
}

uint16_t IdleSeconds(Run& run) {
  fossil::TickLock lock;
  return run.Tick.IdleSeconds;
}

void ResetIdleSeconds(Run& run) {
  fossil::TickLock lock;
  run.Tick.IdleSeconds = 0;
}

uint16_t MinutesLeft(Run& run) {
  fossil::TickLock lock;
  return run.ExitInfo.MinutesLeft();
}

void SendRemote(Run& run, std::string_view bytes) {
  if (run.LocalMode) return;
  if (run.CallerCharset == Charset::kUtf8) {
    std::string wire;
    for (char c : bytes) AppendUtf8Glyph(uint8_t(c), &wire);
    for (char c : wire) CheckCarrier(run, run.Caller->Send(uint8_t(c)));
    return;
  }
  for (char c : bytes) CheckCarrier(run, run.Caller->Send(uint8_t(c)));
}

bool CallerKeyWaiting(Run& run) {
  if (run.CallerCharset != Charset::kUtf8) return run.Caller->ByteWaiting();
  // At most a slice of bytes that make no key at a time: a caller sending
  // nothing else must not hold the key wait away from its checks.
  for (size_t n = 0; n < kUtf8ReadSlice && run.KeyAhead < 0 && run.Caller->ByteWaiting(); ++n) {
    run.KeyAhead = run.KeyDecoder.Feed(ReceiveByte(run));
  }
  return run.KeyAhead >= 0;
}

uint8_t TakeCallerKey(Run& run) {
  if (run.CallerCharset != Charset::kUtf8) return ReceiveByte(run);
  while (run.KeyAhead < 0) run.KeyAhead = run.KeyDecoder.Feed(ReceiveByte(run));
  const uint8_t key = uint8_t(run.KeyAhead);
  run.KeyAhead = -1;
  return key;
}

void LostCarrier(Run& run) {
  ReportFault(run, "Lost carrier!", "Lost carrier!");
  if (!run.LocalMode) run.Caller->PurgeOutput();
  EndRun(run, ExitCode(run));
}

void CheckCarrier(Run& run, uint16_t status) {
  if ((status & fossil::kStatusTimeout) || !(status & fossil::kStatusCarrier)) LostCarrier(run);
}

void WatchCaller(Run& run) {
  CheckSignals(run);
  if (!run.LocalMode) CheckCarrier(run, run.Caller->Status());
}

void CheckSignals(Run& run) {
  // Once an end has begun, its own waits (a flush, Disconnect's pause) must
  // not start a second one.
  if (run.Ending) return;
  if (platform::HangupRequested()) {
    run.Ending = true;
    LostCarrier(run);
  }
  if (platform::TerminateRequested()) {
    run.Ending = true;
    ReturnToBbs(run);
  }
}

}  // namespace door
