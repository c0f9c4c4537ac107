#include "door/exits.h"

#include <cstdlib>
#include <string>

#include "door/colours.h"
#include "door/log.h"
#include "door/modem.h"
#include "door/run.h"
#include "door/sysop_notice.h"
#include "door/terminal.h"
#include "door/verdict_program.h"
#include "os/console.h"
#include "port/fossil.h"
#include "os/system.h"

namespace door {

void StatusLine(std::string_view text) {
  std::string line{kBullet, ' '};
  line.append(text);
  platform::Console::Write(line);
  platform::Console::NewLine();
}

int ExitCode(const Run& run) {
  // A value other than 1 and 0 ends the start-up (CheckSettings), and ends
  // it as a run without a verdict: never with the 0 a host would take for a
  // caller accepted.
  const std::string setting = platform::GetEnv("CALPRV_VERDICT_EXIT").value_or("");
  if (setting.empty() || setting == "0") return 0;
  switch (run.Outcome) {
    case Verdict::kAccepted: return 0;
    case Verdict::kFailed: return 1;
    case Verdict::kNone:
    case Verdict::kDeclined: break;
  }
  return 2;
}

void FailStartUp(Run& run, std::string_view status_text, std::string_view log_text, StartUpLog log,
                 std::string_view cause) {
  constexpr std::string_view kExiting = "Callprover exiting to BBS...";
  StatusLine(status_text);
  if (!cause.empty()) StatusLine(cause);
  StatusLine(kExiting);
  if (log != StartUpLog::kNothing) {
    const std::string lead = log == StartUpLog::kBulleted ? std::string{kBullet, ' '} : std::string();
    LogEvent(run, lead + std::string(log_text));
    if (!cause.empty()) LogEvent(run, lead + std::string(cause));
    LogEvent(run, lead + std::string(kExiting));
  }
  // Without a screen the status lines reach no one.
  if (platform::Console::IsHeadless()) {
    TellSysop(run, status_text, false);
    if (!cause.empty()) TellSysop(run, cause, false);
  }
  EndRun(run, ExitCode(run));
}

void FailStartUp(Run& run, std::string_view text) { FailStartUp(run, text, text); }

void FailStartUpFor(Run& run, std::string_view text, std::string_view cause) {
  FailStartUp(run, text, text, StartUpLog::kPlain, cause);
}

void ReportFault(Run& run, std::string_view status_text, std::string_view log_text) {
  platform::Console::SetColour(kLightGrey, kBlack);
  platform::Console::Clear();
  StatusLine(status_text);
  LogEvent(run, log_text);
}

void FailAndEnd(Run& run, std::string_view status_text, std::string_view log_text) {
  ReportFault(run, status_text, log_text);
  ReturnToBbs(run);
}

void ReturnToBbs(Run& run) {
  SetColour(run, kLightGrey, kBlack);
  if (!run.LocalMode) run.Caller->Flush();
  EndRun(run, ExitCode(run));
}

void Disconnect(Run& run) {
  LogEvent(run, "Disconnecting " + UserName(run) + "...");
  // The host holds the other end of standard input and output: closing ours
  // leaves the caller connected to it.
  if (!run.LocalMode && fossil::PortUsesStdio(run.CallerPort))
    LogEvent(run, "Cannot cut off the caller on stdio: the host must act");
  if (!run.LocalMode) {
    run.Caller->Flush();
    run.Caller->SetDtr(false);
    Pause(run, 1000);
  }
  EndRun(run, ExitCode(run));
}

void ExitRoutine(Run& run) {
  if (run.ExitRoutineRan) return;
  run.ExitRoutineRan = true;
  EndModemReplies(run);  // a dial cut short (lost carrier, signal) still tells what it left out
  RunVerdictProgram(run);
  LogEvent(run, "Callprover exiting...");
  platform::Console::SetColour(kLightGrey, kBlack);
  platform::Console::Clear();
  platform::Console::NewLine();
  platform::Console::Write("Returning to the BBS....");
  platform::Console::NewLine();
  // The handlers registered before this one run after it by themselves.
  if (!run.LocalMode) {
    run.Caller->PurgeInput();
    run.Caller->Close();
    run.Caller->StopTick();
  }
  run.Modem->Close();  // also when it never opened
}

void RegisterExitRoutine(Run& run) {
  run.ExitRoutineRegistered = true;
  // A run with its own end runs the routine there (EndRun).
  if (!run.OnEnd) platform::AddExitHandler([&run] { ExitRoutine(run); });
}

void EndRun(Run& run, int exit_code) {
  if (run.OnEnd) {
    if (run.ExitRoutineRegistered) ExitRoutine(run);
    run.OnEnd(exit_code);
    std::abort();  // OnEnd returned: the run cannot go on past its end
  }
  platform::EndProgram(exit_code);
}

}  // namespace door
