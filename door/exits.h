// The ways the door ends. Every end exits with code 0.
#pragma once

#include <string_view>

namespace door {

// The byte shown before every status line: code page 437 square bullet.
constexpr char kBullet = char(0xFE);

// A message for the sysop on the local screen only: bullet, space, text,
// line end.
void StatusLine(std::string_view text);

// Status lines "<text>" and "Callprover exiting to BBS...", the same two
// texts logged (when `log` is set), then the end of the program. For the
// start-up failures before ExitRoutine is registered and those after it.
[[noreturn]] void FailStartUp(std::string_view text, bool log = true);

// Orderly end with the caller kept: colour reset, caller's output flushed.
[[noreturn]] void ReturnToBbs();
// End that cuts the caller off: logged, output flushed, DTR lowered, 1 s.
[[noreturn]] void Disconnect();
// Registered at step 7 of start-up; runs exactly once at every later end.
void ExitRoutine();
void RegisterExitRoutine();

}  // namespace door
