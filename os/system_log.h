// The system's log (syslog), for what the sysop must learn when the
// program's own log and screen may not reach him: a door started by a
// daemon, with no terminal, that cannot write its log.
#pragma once

#include <string_view>

namespace platform {

// One message to syslog, as "calprv[PID]: text", facility user, priority
// err. In a build with the test hooks, CALPRV_TEST_SYSLOG names a file the
// message is appended to (one line each) instead.
void SystemLog(std::string_view ident, std::string_view text);

// Standard error as a place to tell the sysop: false when it is closed, a
// socket (a host's caller, never a sysop, reads one), the same file as
// standard input or output while a caller is there (FOSSIL_COM<n>=stdio),
// or the terminal the local console draws on.
bool StandardErrorIsTheSysops(bool caller_on_stdio, bool console_on_terminal);

// `text` on standard error, whole or as far as it goes (nothing is retried
// but an interrupted write).
void WriteStandardError(std::string_view text);

}  // namespace platform
