// The caller's line: opening it, the timer tick that counts the caller's
// minutes and the idle seconds of a key wait, and the end on a lost
// carrier. The line is the run's Caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace door {

struct Run;

// Step 6 of start-up (not in LocalMode): initialise the caller's port, turn
// the watchdog off, take the tick rate, install TimerTick, reset the
// caller's attributes in AnsiMode. The caller's character set is taken
// from CALPRV_CHARSET here. Ends the program when the driver refuses
// the port (CallerComPort 0 names no port and ends the same way).
void OpenCallerPort(Run& run);

// The tick handler: counts TickCount, IdleSeconds and MinutesLeft as one
// step (MinutesLeft stops at 0).
void TimerTick(Run& run);

// Counters for the key wait, each access indivisible against TimerTick.
uint16_t IdleSeconds(Run& run);
void ResetIdleSeconds(Run& run);
uint16_t MinutesLeft(Run& run);

// Sends the bytes to the caller (in his character set: unchanged in code
// page 437); nothing in LocalMode. Ends the program through LostCarrier when
// the caller is gone.
void SendRemote(Run& run, std::string_view bytes);

// A key from the caller waits: a byte in code page 437, a whole character
// in UTF-8 (bytes that make no key are consumed here and dropped, at most
// kUtf8ReadSlice of them a call: false then, though more may wait).
bool CallerKeyWaiting(Run& run);
constexpr size_t kUtf8ReadSlice = 512;
// The caller's next key, waiting for it when none has come; LostCarrier
// when the line is gone.
uint8_t TakeCallerKey(Run& run);

// Local screen cleared, "Lost carrier!" shown and logged, queued output
// discarded, end of the program.
[[noreturn]] void LostCarrier(Run& run);

// The carrier check: LostCarrier when `status`, a status word from the
// caller's port, shows the caller gone (time-out bit set or carrier detect
// clear).
void CheckCarrier(Run& run, uint16_t status);

// The watch of every wait: CheckSignals, then, unless LocalMode, the status
// of the caller's port through CheckCarrier.
void WatchCaller(Run& run);

// The signal check of every wait: after SIGHUP the door ends as on a lost
// carrier, after SIGTERM in order through ReturnToBbs. Returns otherwise.
void CheckSignals(Run& run);

}  // namespace door
