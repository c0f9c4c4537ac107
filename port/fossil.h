// The FOSSIL serial driver, on Linux.
//
// Exactly the driver functions the door uses, by their function numbers.
// Port n (0 = COM1) is bound to a device by FOSSIL_COM<n+1>: a terminal
// device's path, fd:N, telnet:N[,negotiate], stdio, sim:REPLY (the built-in
// simulated Hayes modem) or sip:USER@HOST... (a SIP user agent that answers
// as a Hayes check modem). The kinds are listed once, in fossil_kinds.cc;
// calprv(1) describes each.
// Without the variable the device is the port's default binding where the
// program gave one (SetDefaultBinding), else /dev/ttyS<n>.
//
// Transmitted bytes go into a per-port buffer that drains to the device in
// the background, so a screen leaves in a few writes.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace fossil {

constexpr uint16_t kInitOk = 0x1954;          // function 04h: driver has the port
constexpr uint16_t kStatusTimeout = 0x8000;   // status word: bit 7 of the high byte
constexpr uint16_t kStatusCarrier = 0x0080;   // status word: bit 7 of the low byte
constexpr uint16_t kPeekNone = 0xFFFF;        // function 0Ch: nothing waiting

uint16_t TransmitWait(uint8_t port, uint8_t ch);  // 01h: status after queueing
uint16_t ReceiveWait(uint8_t port);               // 02h: low byte = character
uint16_t Status(uint8_t port);                    // 03h
uint16_t Initialize(uint8_t port);                // 04h: kInitOk when taken
void Deinitialize(uint8_t port);                  // 05h: settings restored
// Why the last Initialize that failed could not open its device, where the
// device can say (a SIP binding or its secret file); "" otherwise.
const std::string& InitializeFailure();
void SetDtr(uint8_t port, bool raise);            // 06h
uint16_t TimerTickParams();                       // 07h: high byte = ticks/second (18)
void FlushOutput(uint8_t port);                   // 08h: waits until all sent
void PurgeOutput(uint8_t port);                   // 09h
void PurgeInput(uint8_t port);                    // 0Ah
uint16_t PeekAhead(uint8_t port);                 // 0Ch: high byte 0 when a char waits
void Watchdog(uint8_t port, bool enable);         // 14h

// Receive with a bound: like 02h, but gives up after timeout_ms and returns
// false. Used where the door must not hang on a silent device.
bool ReceiveTimed(uint8_t port, uint8_t* ch, int timeout_ms);

// Sleeps until a byte waits on `port` (or carrier changes), the descriptor
// `extra_fd` (the local keyboard; -1 for none) is readable, a signal flag is
// raised, or timeout_ms passes. Never spins.
void WaitForInput(uint8_t port, int extra_fd, int timeout_ms);

// Like WaitForInput without a port: for the key wait in local mode.
void WaitForLocalInput(int fd, int timeout_ms);

// The timer tick: a background thread at the PC's rate (about 18.2 a
// second; in a build with the test hooks, CALPRV_TEST_TICK_MS in the
// environment sets another period). The handler runs on that thread under the tick mutex; the main
// flow takes the same mutex (TickLock) for its reads and resets.
void InstallTickHandler(std::function<void()> handler);
void RestoreTickHandler();  // stops the thread; safe when not installed
// Milliseconds between two ticks (54 normally; the test setting otherwise).
int TickPeriodMs();

// Gives port `port` a binding (a FOSSIL_COM<n> value, e.g. "telnet:5") for
// when FOSSIL_COM<port+1> is not set; the sysop's variable still wins. Call
// before Initialize.
void SetDefaultBinding(uint8_t port, const std::string& binding);
// True when FOSSIL_COM<port+1> is set (the sysop bound the port himself).
bool SysopBinding(uint8_t port);

// True when port `port` is bound to "stdio" (the caller on the program's
// own standard input and output); AnyPortUsesStdio tests every
// FOSSIL_COM<n>. The local console must then be headless: main asks before
// it sets the console up, when the caller's port is not known yet.
bool PortUsesStdio(uint8_t port);
bool AnyPortUsesStdio();

// A host that pumps the caller's socket to a door's standard input and
// output may leave the door the socket's descriptor: whether `fd` is an
// open socket, and shutting it down (both ways), which ends the connection
// for every holder, the host included.
bool IsSocketDescriptor(int fd);
void ShutDownSocket(int fd);

// The voice prompt of a sip: line, for the calls it dials from now on:
// `pcm8k` is one reading (8 kHz linear samples, its trailing pause
// included). When a call is answered the line sends it at once (the first
// packet within 50 ms of the 200 OK), looped whole while a reading still
// ends within `max_seconds` of the answer, then silence, and keeps the
// call up after CONNECT until the door hangs up (ATH, DTR low: BYE); the
// callee's hanging up gives the line "NO CARRIER". A null `pcm8k` takes
// the prompt away: an answered call is then ended at once, as without one.
// The samples go nowhere but into the call. False when `port` is not open
// on a sip: line.
bool SetVoicePrompt(uint8_t port, std::shared_ptr<const std::vector<int16_t>> pcm8k, int max_seconds);

// A voice prompt that is made only for a call that needs it: each call asks
// its maker for it once, when the callee's telephone rings (180), or at the
// answer when no ringing came before; the maker starts making it on a
// thread of its own and returns at once. At the answer the line waits for
// the prompt and sends it as SetVoicePrompt's. A call that ends without
// ringing or an answer (busy, failed) never asks. A null prompt from the
// future: the call is ended at once, as without one.
using VoicePromptFuture = std::shared_future<std::shared_ptr<const std::vector<int16_t>>>;
using VoicePromptMaker = std::function<VoicePromptFuture()>;
bool SetVoicePromptMaker(uint8_t port, VoicePromptMaker maker, int max_seconds);

// Lines the device of `port` has for the door's log beside its result
// lines, oldest first, each given once: the sip: line says when a tone in
// the call's early media decided it ("Busy tone heard in early media"),
// before it sends that result. Empty for every other device.
std::vector<std::string> TakeLineNotes(uint8_t port);

// Write system calls made to the device of `port` since it was initialised
// (0 when not open); for the benchmarks.
uint64_t DeviceWrites(uint8_t port);

class TickLock {
 public:
  TickLock();
  ~TickLock();
  TickLock(const TickLock&) = delete;
  TickLock& operator=(const TickLock&) = delete;
};

}  // namespace fossil
