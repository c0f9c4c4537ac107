// CALPCFG: the configuration program. Without arguments the screen program;
// --help, --version, or one of the sysop's commands (subcommands.h).
// CALPRV.CFG is found in the home directory (CALPRV_HOME, the build's home or
// the program's own directory).
#include <cstdio>

#include "cfgapp/config_application.h"
#include "cfgapp/config_store.h"
#include "cfgapp/subcommands.h"
#include "cfgapp/usage.h"
#include "os/program_info.h"
#include "os/system.h"
#include "sip/sip_device.h"
#include "tui/ncurses_terminal.h"

int main(int argc, char** argv) {
  if (platform::AnswerInfoRequest(argc, argv, "calpcfg", cfgapp::UsageText)) return 0;
  // The check line may be a sip: one, as in the door.
  fossil::AddSipDeviceKind();
  if (argc > 1) {
    platform::InstallSignalFlags();
    const platform::HomeDirResult home = platform::FindHomeDir();
    return cfgapp::RunSubcommand(argc, argv, home.dir, home.error, stdout, stderr);
  }
  std::unique_ptr<tui::NcursesTerminal> terminal = tui::NcursesTerminal::Open();
  if (!terminal) {
    std::fprintf(stderr, "calpcfg: the configuration program needs a terminal\n");
    return 1;
  }
  const platform::HomeDirResult home = platform::FindHomeDir();
  {
    cfgapp::FileConfigStore store;
    cfgapp::ConfigApplication app(terminal.get(), &store, home.dir);
    if (!home.error.empty()) {
      app.RefuseHome(home.error);
    } else {
      app.StartUp();
      app.Run();
    }
  }
  terminal.reset();
  return home.error.empty() ? 0 : 1;
}
