// The ways the door ends. Every end exits with code 0, unless the sysop
// set CALPRV_VERDICT_EXIT=1 for a host that learns the result from it.
#pragma once

#include <string_view>

namespace door {

struct Run;

// The byte shown before every status line: code page 437 square bullet.
constexpr char kBullet = char(0xFE);

// A message for the sysop on the local screen only: bullet, space, text,
// line end.
void StatusLine(std::string_view text);

// How a start-up failure is logged.
enum class StartUpLog {
  kPlain,     // the log text, then "Callprover exiting to BBS..."
  kBulleted,  // the same two lines, each after the bullet and a space
  kNothing,   // no log line (the log's own name may be what failed)
};

// The end of a failed start-up: status lines `status_text` and "Callprover
// exiting to BBS...", the log lines as `log` says with `log_text` first, then
// the end of the program. For the start-up failures before ExitRoutine is
// registered and those after it.
// `cause`, where given, is one more line after the text, on the screen and
// in the log (as the log says), naming what failed. A door without a
// screen (standard input or output not a terminal) also tells the text and
// the cause on standard error, unless that is the caller's line, and to
// syslog (TellSysop).
[[noreturn]] void FailStartUp(Run& run, std::string_view status_text, std::string_view log_text,
                              StartUpLog log = StartUpLog::kPlain, std::string_view cause = {});
// The same with one text for the status line and the log.
[[noreturn]] void FailStartUp(Run& run, std::string_view text);
// The same with the cause after it.
[[noreturn]] void FailStartUpFor(Run& run, std::string_view text, std::string_view cause);

// The end of a fault that is not the caller's, the caller kept: the local
// screen cleared in light grey on black, status line `status_text`, log line
// `log_text`, then ReturnToBbs.
[[noreturn]] void FailAndEnd(Run& run, std::string_view status_text, std::string_view log_text);
// The first part of it alone: local screen cleared, status line, log line.
void ReportFault(Run& run, std::string_view status_text, std::string_view log_text);

// The exit code of every end: 0 without CALPRV_VERDICT_EXIT=1 (unset,
// empty or 0; any other value is taken as 1, and ends the start-up); with it 0
// for a caller accepted (or not checked), 1 for one who failed the check,
// 2 for a run that ended without a verdict (declined, not carried out, no
// dial tone, no reply, lost carrier, time-outs, start-up failures).
int ExitCode(const Run& run);

// Orderly end with the caller kept: colour reset, caller's output flushed.
[[noreturn]] void ReturnToBbs(Run& run);
// End that cuts the caller off: logged, output flushed, DTR lowered, 1 s.
// On a socket (fd:N, telnet:N) lowering DTR shuts the connection down for
// every holder, the host's copy included; on stdio the door cannot, and logs
// so.
[[noreturn]] void Disconnect(Run& run);
// The exit routine: the count of modem replies left out of the log
// (EndModemReplies), the verdict program (verdict_program.h), the log line,
// the local screen's farewell, the caller's port and the check modem closed.
// RegisterExitRoutine makes it run exactly once at every end after it
// (registered by start-up once the caller's port is open, before the check
// modem is).
void ExitRoutine(Run& run);
void RegisterExitRoutine(Run& run);

// Every end of the run: the program's end with `exit_code` (the exit
// routine runs there), or, where the run has OnEnd (a test), the exit
// routine when registered and then OnEnd, which must not return.
[[noreturn]] void EndRun(Run& run, int exit_code);

}  // namespace door
