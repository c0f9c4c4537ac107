// The check line's settings from CALPRV.LINE in the home (settings/line_file.h),
// taken at start-up beside the environment.
#pragma once

namespace door {

struct Run;

// Start-up, once CALPRV.CFG has named the check port and before any port is
// opened: every setting of CALPRV.LINE that the environment does not set is
// set from the file, so that the port layer and the voice code read it as
// they read the environment. One log line per setting says where its value
// came from ("FOSSIL_COM2 from CALPRV.LINE", "CALPRV_VOICE from the
// environment; CALPRV.LINE's value not used"); values never go into the
// log. No file: nothing happens. A file that cannot be read, a line the
// door does not take or a FOSSIL_COM<n> of another port than the check
// port ends the start-up with a status and log line that says so.
void ApplyLineFile(Run& run);

}  // namespace door
