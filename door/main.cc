// CALPRV, the door: started by the host BBS for one connected caller.
#include "door/dial_check.h"
#include "door/introduction.h"
#include "door/number_entry.h"
#include "door/startup.h"
#include "door/usage.h"
#include "os/console.h"
#include "port/fossil.h"
#include "os/program_info.h"
#include "os/system.h"

int main(int argc, char** argv) {
  // A person at a shell asking what this is; no host starts the door so.
  if (platform::AnswerInfoRequest(argc, argv, "calprv", door::UsageText)) return 0;
  platform::InstallSignalFlags();
  // A BBS that hands the caller over on the door's own standard input and
  // output (FOSSIL_COM<n>=stdio) owns the terminal: the local screen stays
  // off it (start-up brings it back for a local run). The console is also
  // headless by itself when standard input or output is not a terminal.
  platform::Console::Init(fossil::AnyPortUsesStdio());
  // The run lives to the program's very end: the exit routine and the timer
  // tick use it then.
  static door::ProgramRun* const program = new door::ProgramRun;
  door::Run& run = program->run;
  door::StartUp(run, argc, argv);
  door::ShowIntroduction(run);
  door::EnterNumber(run);
  door::DialCheck(run);  // every verdict ends the program
}
