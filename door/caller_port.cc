#include "door/caller_port.h"

#include "door/exits.h"
#include "door/session.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {
namespace {

// Timer state; TickCount and IdleSeconds belong to the tick, MinutesLeft
// is counted down inside the in-memory ExitInfoRecord. The tick thread
// changes them under fossil's tick mutex; the main flow reads them under
// TickLock.
uint16_t g_ticks_per_second = 18;
uint16_t g_ticks_per_minute = 18 * 60;
uint16_t g_tick_count = 0;
uint16_t g_idle_seconds = 0;

// A UTF-8 caller's key decoded ahead (-1: none), and the sequence under way.
int g_key_ahead = -1;
Utf8KeyDecoder g_key_decoder;

uint8_t ReceiveByte(uint8_t port) {
  uint16_t r = fossil::ReceiveWait(port);
  if (r & fossil::kStatusTimeout) LostCarrier();
  return uint8_t(r & 0xFF);
}

}  // namespace

void OpenCallerPort() {
  Session& s = S();
  // CallerComPort 0 in MODEM.RA names no port at all.
  const bool no_port = s.Host == HostFiles::kRa && s.ModemRa.CallerComPort() == 0;
  if (no_port || fossil::Initialize(s.CallerPort) != fossil::kInitOk) {
    FailStartUp("Could not activate FOSSIL driver");
  }
  fossil::Watchdog(s.CallerPort, false);
  s.CallerCharset = CharsetNamed(platform::GetEnv("CALPRV_CHARSET").value_or(""));
  {
    fossil::TickLock lock;
    g_ticks_per_second = uint16_t(fossil::TimerTickParams() >> 8);
    if (g_ticks_per_second == 0) g_ticks_per_second = 1;  // a rate of 0 would never count
    g_ticks_per_minute = uint16_t(g_ticks_per_second * 60);
    g_tick_count = 0;
  }
  fossil::InstallTickHandler(TimerTick);
  if (s.AnsiMode) SendRemote("\x1b[0m");
}

void TimerTick() {
  ++g_tick_count;
  if (g_tick_count % g_ticks_per_second == 0) ++g_idle_seconds;
  if (g_tick_count >= g_ticks_per_minute) {
    g_tick_count = 0;
    ExitInfoRecord& e = S().ExitInfo;
    // Stops at 0: a minute passing while no key wait runs must not wrap
    // the caller's time to 65535 (the limit check then fires at the next
    // key wait, and EXITINFO.BBS is never written back with 65535).
    if (e.MinutesLeft() > 0) e.SetMinutesLeft(uint16_t(e.MinutesLeft() - 1));
  }
}

uint16_t IdleSeconds() {
  fossil::TickLock lock;
  return g_idle_seconds;
}

void ResetIdleSeconds() {
  fossil::TickLock lock;
  g_idle_seconds = 0;
}

uint16_t MinutesLeft() {
  fossil::TickLock lock;
  return S().ExitInfo.MinutesLeft();
}

void SendRemote(std::string_view bytes) {
  const Session& s = S();
  if (s.LocalMode) return;
  if (s.CallerCharset == Charset::kUtf8) {
    std::string wire;
    for (char c : bytes) AppendUtf8Glyph(uint8_t(c), &wire);
    for (char c : wire) CheckCarrier(fossil::TransmitWait(s.CallerPort, uint8_t(c)));
    return;
  }
  for (char c : bytes) CheckCarrier(fossil::TransmitWait(s.CallerPort, uint8_t(c)));
}

bool CallerKeyWaiting() {
  const Session& s = S();
  if (s.CallerCharset != Charset::kUtf8) return (fossil::PeekAhead(s.CallerPort) >> 8) == 0;
  while (g_key_ahead < 0 && (fossil::PeekAhead(s.CallerPort) >> 8) == 0) {
    g_key_ahead = g_key_decoder.Feed(ReceiveByte(s.CallerPort));
  }
  return g_key_ahead >= 0;
}

uint8_t TakeCallerKey() {
  const Session& s = S();
  if (s.CallerCharset != Charset::kUtf8) return ReceiveByte(s.CallerPort);
  while (g_key_ahead < 0) g_key_ahead = g_key_decoder.Feed(ReceiveByte(s.CallerPort));
  const uint8_t key = uint8_t(g_key_ahead);
  g_key_ahead = -1;
  return key;
}

void LostCarrier() {
  ReportFault("Lost carrier!", "Lost carrier!");
  if (!S().LocalMode) fossil::PurgeOutput(S().CallerPort);
  platform::EndProgram(ExitCode());
}

void CheckCarrier(uint16_t status) {
  if ((status & fossil::kStatusTimeout) || !(status & fossil::kStatusCarrier)) LostCarrier();
}

void WatchCaller() {
  CheckSignals();
  const Session& s = S();
  if (!s.LocalMode) CheckCarrier(fossil::Status(s.CallerPort));
}

void CheckSignals() {
  // Once an end has begun, its own waits (a flush, Disconnect's pause) must
  // not start a second one.
  static bool ending = false;
  if (ending) return;
  if (platform::HangupRequested()) {
    ending = true;
    LostCarrier();
  }
  if (platform::TerminateRequested()) {
    ending = true;
    ReturnToBbs();
  }
}

}  // namespace door
