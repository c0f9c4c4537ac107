// CALPCFG: the configuration program. Takes no arguments and reads no
// environment variable; CALPRV.CFG is found in the program's own directory.
#include <cstdio>

#include "cfgapp/config_application.h"
#include "cfgapp/config_store.h"
#include "platform/system.h"
#include "tui/ncurses_terminal.h"

int main() {
  std::unique_ptr<tui::NcursesTerminal> terminal = tui::NcursesTerminal::Open();
  if (!terminal) {
    std::fprintf(stderr, "calpcfg: the configuration program needs a terminal\n");
    return 1;
  }
  {
    cfgapp::FileConfigStore store;
    cfgapp::ConfigApplication app(terminal.get(), &store, platform::ProgramDir());
    app.StartUp();
    app.Run();
  }
  terminal.reset();
  return 0;
}
