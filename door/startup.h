// The door's start-up: everything before the verification sequence.
#pragma once

#include <string>

namespace door {

// BbsDir, the product line, HomeDir, CALPRV.CFG, the host files and the
// command line, the caller's port, ExitRoutine, the check modem, and the
// first line naming the caller. Returns only when the door is ready; every
// failure ends the program.
void StartUp(int argc, char** argv);

// CALPRV.CFG from HomeDir into the session's ConfigRecord and ModemPort, or
// the end of the program (nothing logged when the file cannot be read).
void ReadConfig();

// The programs' home (platform::FindHomeDir: CALPRV_HOME, the build's home
// or the directory of the running program) with its trailing '/', at most
// 255 characters; empty when the system cannot tell the program's
// directory. An unusable CALPRV_HOME ends the start-up with a status line
// naming it.
std::string HomeDir();

}  // namespace door
