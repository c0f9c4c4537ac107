// What the sysop must learn even when the log does not reach him: a log
// or CALPRV.NUM that cannot be written, and, on a door without a screen
// (standard input or output not a terminal, as when a BBS daemon starts
// it), why the start-up ended.
#pragma once

#include <string_view>

namespace door {

struct Run;

// Where the sysop may read `text` besides the log: as a status line on the
// local screen (when `on_screen`), on standard error unless that is the
// caller's line or the terminal the local screen is drawn on, and in
// syslog (as "calprv[PID]: text").
void TellSysop(Run& run, std::string_view text, bool on_screen = true);

}  // namespace door
