#include "door/usage.h"

#include "platform/system.h"

namespace door {

std::string UsageText() {
  return "Usage: calprv [-L]\n"
         "       calprv --help | --version\n"
         "\n"
         "The Callprover door, started by the BBS for one connected caller: it checks\n"
         "the telephone number the caller gives by dialling it on a second modem, the\n"
         "check modem; a true number answers BUSY. The verdict goes back to the BBS as\n"
         "the caller's new security level.\n"
         "\n"
         "  -L         local mode: the sysop is the caller, at the local keyboard\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "CALPRV.CFG, edited with calpcfg, is read from the program's directory:\n"
         "  " + platform::ProgramDir() + "CALPRV.CFG\n"
         "The BBS's files are looked for in the current directory, then in $RA.\n"
         "FOSSIL_COM<n> binds COM port n: a device, fd:N, stdio, telnet:N, sim:REPLY\n"
         "or sip:USER@HOST. CALPRV_VERDICT_EXIT=1 makes the exit code tell the verdict.\n"
         "See calprv(1) for the environment, the files and the exit codes.\n";
}

}  // namespace door
