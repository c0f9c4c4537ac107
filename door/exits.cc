#include "door/exits.h"

#include <string>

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

void FailStartUp(std::string_view text, bool log) {
  StatusLine(text);
  StatusLine("Callprover exiting to BBS...");
  if (log) {
    LogEvent(text);
    LogEvent("Callprover exiting to BBS...");
  }
  platform::EndProgram(0);
}

void ReturnToBbs() {
  SetColour(7, 0);
  if (!S().LocalMode) fossil::FlushOutput(S().CallerPort);
  platform::EndProgram(0);
}

void Disconnect() {
  LogEvent("Disconnecting " + UserName() + "...");
  if (!S().LocalMode) {
    fossil::FlushOutput(S().CallerPort);
    fossil::SetDtr(S().CallerPort, false);
    platform::SleepMs(1000);
  }
  platform::EndProgram(0);
}

void ExitRoutine() {
  static bool ran = false;
  if (ran) return;
  ran = true;
  const Session& s = S();
  EndModemReplies();  // a dial cut short (lost carrier, signal) still tells what it left out
  LogEvent("Callprover exiting...");
  platform::Console::SetColour(7, 0);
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
