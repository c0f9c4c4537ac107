/*
 * Hands the run's verdict to an outside program and logs what comes of it. RunVerdictProgram takes
 * the path from the environment, passes VerdictWord's text with the caller's name and number, and
 * forwards the program's output to the log line by line through a callback. A bad end becomes one
 * failure line in the log and is not returned, so run.Outcome must be settled before the call.
 */
#include "door/verdict_program.h"

#include <cstdlib>
#include <string>

#include "door/log.h"
#include "os/process.h"
#include "os/system.h"
#include "os/test_hooks.h"

namespace door {

namespace {

// The test hook can only shorten the wait: the whole text must be a number from 1 to
// kVerdictProgramBoundMs. "1500" gives 1500, while "15x", "0" and "40000" fall back to 30000.
int BoundMs() {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kVerdictWaitMs)) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= kVerdictProgramBoundMs) return int(ms);
  }
  return kVerdictProgramBoundMs;
}

void LogFailure(Run& run, const std::string& why) { LogEvent(run, "Verdict program failed: " + why); }

}  // namespace

std::string_view VerdictWord(Verdict outcome) {
  switch (outcome) {
    case Verdict::kAccepted: return "accepted";
    case Verdict::kFailed: return "rejected";
    case Verdict::kDeclined: return "declined";
    case Verdict::kNone: break;
  }
  return "not-checked";
}

void RunVerdictProgram(Run& run) {
  if (run.VerdictProgramRan) return;
  // Set before the path is looked at, so an unset or relative path uses up the run's one attempt
  // as well.
  run.VerdictProgramRan = true;
  const std::string program = platform::GetEnv("CALPRV_ON_VERDICT").value_or("");
  if (program.empty()) return;
  // A bare name would be looked up wherever the host's PATH points.
  if (program[0] != '/') {
    LogFailure(run, program + " is not an absolute path (CALPRV_ON_VERDICT)");
    return;
  }
  const platform::ProgramRun ran = platform::RunProgram(
      program, {std::string(VerdictWord(run.Outcome)), UserName(run), run.DialNumber}, BoundMs(),
      [&run](const std::string& line) { LogEvent(run, "Verdict program: " + line); }, kVerdictOutputBytes,
      kVerdictOutputLines);
  if (ran.output_cut)
    LogEvent(run, "Verdict program: more output left out (at most " + std::to_string(kVerdictOutputBytes) +
                      " bytes and " + std::to_string(kVerdictOutputLines) + " lines are logged)");
  switch (ran.end) {
    case platform::ProgramRun::End::kNotStarted:
      LogFailure(run, program + " could not be started (" + ran.start_error + ")");
      break;
    case platform::ProgramRun::End::kExited:
      if (ran.status != 0) LogFailure(run, program + " ended with status " + std::to_string(ran.status));
      break;
    case platform::ProgramRun::End::kSignalled:
      LogFailure(run, program + " was ended by signal " + std::to_string(ran.signal));
      break;
    case platform::ProgramRun::End::kTimedOut:
      LogFailure(run, program + " still running after " + std::to_string(kVerdictProgramBoundMs / 1000) +
                 " seconds, killed");
      break;
  }
}

}  // namespace door
