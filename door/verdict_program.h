// The sysop's verdict program: how a host that reads none of the door's
// answers (no security level, no exit code) learns the verdict, for
// instance to lock a rejected caller's account.
//
// CALPRV_ON_VERDICT names it by an absolute path. At the end of the run it
// is started once, directly (no shell), as
//   PROGRAM VERDICT USERNAME NUMBER
// VERDICT being "accepted" (passed the check, or accepted unchecked as a
// number abroad), "rejected", "declined" (the caller said no to the check)
// or "not-checked" (the run ended without a verdict), USERNAME the caller's
// name as the host gave it, NUMBER the digits the door dialled or was to
// dial ("" where none was entered). What it writes is logged (up to the
// limits below); it is killed after kVerdictProgramBoundMs, and whatever it
// started is ended with it, at its own end or at the bound, whatever
// session or process group it moved to. A failure is logged and changes
// nothing else.
#pragma once

#include <cstddef>
#include <string_view>

#include "door/run.h"

namespace door {

constexpr int kVerdictProgramBoundMs = 30000;
// What of its output is logged at most, in bytes and in lines; a line
// after the last says when more was left out.
constexpr size_t kVerdictOutputBytes = 4096;
constexpr size_t kVerdictOutputLines = 64;

// The VERDICT argument for the run's outcome.
std::string_view VerdictWord(Verdict outcome);

// Runs the program when CALPRV_ON_VERDICT is set; only the first call of a
// run does.
// In a build with the test hooks, CALPRV_TEST_VERDICT_WAIT_MS sets another
// bound.
void RunVerdictProgram(Run& run);

}  // namespace door
