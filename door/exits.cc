#include "door/exits.h"

#include <string>

#include "door/colours.h"
#include "door/log.h"
#include "door/modem.h"
#include "door/session.h"
#include "door/terminal.h"
#include "platform/console.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {

void StatusLine(std::string_view text) {
  std::string line{kBullet, ' '};
  line.append(text);
  platform::Console::Write(line);
  platform::Console::NewLine();
}

int ExitCode() {
  if (platform::GetEnv("CALPRV_VERDICT_EXIT").value_or("") != "1") return 0;
  switch (S().Outcome) {
    case Verdict::kAccepted: return 0;
    case Verdict::kFailed: return 1;
    case Verdict::kNone: break;
  }
  return 2;
}

void FailStartUp(std::string_view status_text, std::string_view log_text, StartUpLog log) {
  constexpr std::string_view kExiting = "Callprover exiting to BBS...";
  StatusLine(status_text);
  StatusLine(kExiting);
  if (log != StartUpLog::kNothing) {
    const std::string lead = log == StartUpLog::kBulleted ? std::string{kBullet, ' '} : std::string();
    LogEvent(lead + std::string(log_text));
    LogEvent(lead + std::string(kExiting));
  }
  platform::EndProgram(ExitCode());
}

void FailStartUp(std::string_view text) { FailStartUp(text, text); }

void ReportFault(std::string_view status_text, std::string_view log_text) {
  platform::Console::SetColour(kLightGrey, kBlack);
  platform::Console::Clear();
  StatusLine(status_text);
  LogEvent(log_text);
}

void FailAndEnd(std::string_view status_text, std::string_view log_text) {
  ReportFault(status_text, log_text);
  ReturnToBbs();
}

void ReturnToBbs() {
  SetColour(kLightGrey, kBlack);
  if (!S().LocalMode) fossil::FlushOutput(S().CallerPort);
  platform::EndProgram(ExitCode());
}

void Disconnect() {
  LogEvent("Disconnecting " + UserName() + "...");
  if (!S().LocalMode) {
    fossil::FlushOutput(S().CallerPort);
    fossil::SetDtr(S().CallerPort, false);
    platform::SleepMs(1000);
  }
  platform::EndProgram(ExitCode());
}

void ExitRoutine() {
  static bool ran = false;
  if (ran) return;
  ran = true;
  const Session& s = S();
  EndModemReplies();  // a dial cut short (lost carrier, signal) still tells what it left out
  LogEvent("Callprover exiting...");
  platform::Console::SetColour(kLightGrey, kBlack);
  platform::Console::Clear();
  platform::Console::NewLine();
  platform::Console::Write("Returning to the BBS....");
  platform::Console::NewLine();
  // The handlers registered before this one run after it by themselves.
  if (!s.LocalMode) {
    fossil::PurgeInput(s.CallerPort);
    fossil::Deinitialize(s.CallerPort);
    fossil::RestoreTickHandler();
  }
  fossil::Deinitialize(s.ModemPort);  // also when it never opened
}

void RegisterExitRoutine() { platform::AddExitHandler(ExitRoutine); }

}  // namespace door
