// CALPRV, the door: started by the host BBS for one connected caller.
#include <unistd.h>

#include <cstring>

#include "door/exits.h"
#include "door/startup.h"
#include "door/verify.h"
#include "platform/console.h"
#include "platform/system.h"

extern char** environ;

namespace {

// A BBS that hands the caller over on the door's own standard input and
// output (FOSSIL_COM<n>=stdio) owns the terminal: the local screen must
// stay silent then.
bool CallerOnStdio() {
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "FOSSIL_COM", 10) != 0) continue;
    const char* eq = std::strchr(*e, '=');
    if (eq && std::strcmp(eq + 1, "stdio") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InstallSignalFlags();
  platform::Console::Init(CallerOnStdio() || !isatty(STDOUT_FILENO));
  door::StartUp(argc, argv);
  door::ShowIntroduction();
  door::EnterNumber();
  door::DialCheck();
  door::ReturnToBbs();
}
