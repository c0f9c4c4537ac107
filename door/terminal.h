// The caller's terminal and its mirror on the local screen.
//
// Texts carry their colours inline as colour codes: byte 0xAA, then
// 48 + foreground (0..15, +128 to blink), then 48 + background (0..7).
// Show turns them into SetColour calls; bell, form feed and carriage return
// act; every other byte is shown as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

struct Run;

// The first byte of a colour code.
constexpr uint8_t kColourLead = 0xAA;

// The three bytes of a colour code, for building texts.
std::string Colour(int fg, int bg);

void Show(Run& run, std::string_view text);
// Like Show but never takes a byte as a colour code or control: for texts
// from elsewhere (names from the host BBS or a drop file). A control byte
// (below 32, and 127) goes to the caller in the log's caret notation ("^["
// for ESC), never as itself; the local screen shows its glyph.
void ShowPlain(Run& run, std::string_view text);
void SetColour(Run& run, int fg, int bg);
void ClearScreen(Run& run);
void GotoXY(Run& run, int x, int y);
bool InputReady(Run& run);
// Waits for one key from the local keyboard or the caller, watching the
// carrier, the time limit and the inactivity limit on every pass, at least
// once a tick. A key that already waits is returned at once, but keys that
// keep coming without a pause are checked once a tick (and at least every
// kKeysWithoutCheck keys), so no flood of them outlasts a limit.
// It takes a share of input a tick: kKeysPerTick keys, kPassesPerTick
// passes that found bytes but no key (telnet commands, broken UTF-8); past
// it the wait sleeps to the next tick and the rest waits in the line.
uint8_t GetKey(Run& run);
constexpr unsigned kKeysWithoutCheck = 256;
constexpr unsigned kKeysPerTick = 64;
constexpr unsigned kPassesPerTick = 4;
// Reads at most `max` characters (32..122 accepted) with echo; Backspace
// (Ctrl-H or DEL) takes the last one back; ends on CR.
std::string ReadLine(Run& run, uint8_t max);
// Every fixed pause of the door goes through here: its length is `ms`, or
// in a build with the test hooks `ms` times CALPRV_TEST_PAUSE_SCALE (0 to
// 1), so that end-to-end tests run through the pauses quickly.
unsigned PauseLengthMs(unsigned ms);
// Pause on the run's clock with the caller's output still draining.
void Delay(Run& run, unsigned ms);
// A bare pause: sleeps on the run's clock and checks nothing meanwhile
// (start-up before the lines are open, the hang-up in Disconnect).
void Pause(Run& run, unsigned ms);

[[noreturn]] void TimeLimitScreen(Run& run);
[[noreturn]] void InactivityScreen(Run& run);

}  // namespace door
