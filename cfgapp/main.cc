// CALPCFG: the configuration program. Takes no arguments but --help and
// --version and reads no environment variable of its own; CALPRV.CFG is
// found in the program's own directory.
#include <cstdio>

#include "cfgapp/config_application.h"
#include "cfgapp/config_store.h"
#include "cfgapp/usage.h"
#include "platform/program_info.h"
#include "platform/system.h"
#include "tui/ncurses_terminal.h"

int main(int argc, char** argv) {
  if (platform::AnswerInfoRequest(argc, argv, "calpcfg", cfgapp::UsageText)) return 0;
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
