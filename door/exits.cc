#include "door/exits.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "door/colours.h"
#include "door/dial_limits.h"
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

namespace {

bool OnStdio(const Run& run) { return !run.LocalMode && fossil::PortUsesStdio(run.CallerPort); }

bool HostCutsOff() { return platform::GetEnv("CALPRV_HOST_CUTS_OFF").value_or("") == "1"; }

// CALPRV_STDIO_SOCKET=N: the caller's socket behind standard input and
// output, where the host leaves the door its descriptor.
std::optional<std::string> StdioSocketSetting() { return platform::GetEnv("CALPRV_STDIO_SOCKET"); }

std::optional<int> StdioSocket() {
  const std::string v = StdioSocketSetting().value_or("");
  if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int fd = std::stoi(v);
  if (!fossil::IsSocketDescriptor(fd)) return std::nullopt;
  return fd;
}

int CutOffExitCode(const Run& run) {
  switch (run.Outcome) {
    case Verdict::kFailed: return kCutOffRejected;
    case Verdict::kDeclined: return kCutOffDeclined;
    case Verdict::kAccepted:
    case Verdict::kNone: break;
  }
  return kCutOffOther;
}

}  // namespace

bool CutOffReachesCaller(const Run& run) { return !OnStdio(run) || HostCutsOff() || StdioSocket(); }

std::string Farewell(const Run& run, int dots) {
  return (CutOffReachesCaller(run) ? "Disconnecting" : "Returning to the BBS") + std::string(size_t(dots), '.');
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
  // leaves the caller connected to it, unless the host cuts him off when
  // asked.
  int exit_code = ExitCode(run);
  const std::optional<int> socket = OnStdio(run) ? StdioSocket() : std::nullopt;
  if (OnStdio(run)) {
    if (HostCutsOff()) {
      exit_code = CutOffExitCode(run);
      LogEvent(run, "Asking the host to cut off the caller (exit code " + std::to_string(exit_code) + ")");
    } else if (!socket) {
      LogEvent(run, "Cannot cut off the caller on stdio: the host must act");
      if (StdioSocketSetting())
        LogEvent(run, "CALPRV_STDIO_SOCKET=" + *StdioSocketSetting() + " is no open socket");
    }
  }
  if (!run.LocalMode) {
    run.Caller->Flush();
    run.Caller->SetDtr(false);
    Pause(run, 1000);
    // After the pause: the host still passes on what the door sent last.
    if (socket) fossil::ShutDownSocket(*socket);
  }
  EndRun(run, exit_code);
}

void ExitRoutine(Run& run) {
  if (run.ExitRoutineRan) return;
  run.ExitRoutineRan = true;
  EndModemReplies(run);  // a dial cut short (lost carrier, signal) still tells what it left out
  SettleCallBudget(run);  // the voice seconds the call did not read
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
