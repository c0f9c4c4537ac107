// The door's start-up: everything before the verification sequence, and
// the run the program makes for it.
#pragma once

#include <string>

#include "door/line.h"
#include "door/log.h"
#include "door/run.h"

namespace door {

// The program's run: the caller's line and the check modem on their FOSSIL
// ports (numbered by start-up), the log file CALPRV.CFG names, the
// monotonic clock. Made once and never destroyed (the exit routine and the
// timer tick use it at the program's end).
struct ProgramRun {
  ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  Run run;
  FossilLine caller{run.CallerPort};
  FossilLine modem{run.ModemPort};
  FileLog log{run.Config};
};

// BbsDir, the product line, HomeDir, CALPRV.CFG, the host files and the
// command line, the caller's port, ExitRoutine, the check modem, and the
// first line naming the caller. Returns only when the door is ready; every
// failure ends the program.
void StartUp(Run& run, int argc, char** argv);

// CALPRV.CFG from HomeDir into the run's ConfigRecord and ModemPort, or
// the end of the program (nothing logged when the file cannot be read).
void ReadConfig(Run& run);

// The programs' home (platform::FindHomeDir: CALPRV_HOME, the build's home
// or the directory of the running program) with its trailing '/', at most
// 255 characters; empty when the system cannot tell the program's
// directory. An unusable CALPRV_HOME ends the start-up with a status line
// naming it.
std::string HomeDir(Run& run);

}  // namespace door
