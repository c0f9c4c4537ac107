// The check modem (the run's Modem): opening and initialising it, commands
// and reply lines.
#pragma once

#include <string>
#include <string_view>

namespace door {

struct Run;

// Step 8 of start-up: initialise the port, purge, up to ten attempts at
// ModemInit until a reply equals OkResponse. Ends the program on failure.
void OpenCheckModem(Run& run);

// Sends the bytes unchanged; ends through ReturnToBbs on a transmit
// time-out ("Time-out on Callprover modem!").
void SendModem(Run& run, std::string_view bytes);

// The next reply line: upper case, without CR/LF, at most 255 characters.
// Watches the caller's carrier while it waits. A modem silent for
// `silence_ms` on the run's clock gives what it sent so far (an empty line when nothing); a
// line that runs on without a line end for ten times that is given as it is.
std::string ReadModemLine(Run& run, int silence_ms);
// The same with the modem's silence bound: 3 s, or in a build with the test
// hooks CALPRV_TEST_MODEM_SILENCE_MS.
std::string ReadModemLine(Run& run);
int ModemSilenceMs();

// The reply lines of one command or dial in the log: the first
// kLoggedModemReplies as "Modem response = <reply>", the rest counted, so that
// a babbling modem (RING after RING) cannot flood it. A decisive reply is
// logged whatever the count, after the count line.
constexpr int kLoggedModemReplies = 20;
void LogModemReply(Run& run, const std::string& reply, bool decisive = false);
// Ends the command or dial: "<n> more modem responses not logged" when any
// were left out, and the count starts again.
void EndModemReplies(Run& run);

}  // namespace door
