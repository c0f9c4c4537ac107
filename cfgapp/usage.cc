/*
 * Builds the text that calpcfg --help prints, joining fixed wording with two parts worked out at
 * run time: the subcommand lines from SubcommandUsage and the settings path from HomeFile.
 */
#include "cfgapp/usage.h"

#include "cfgapp/subcommands.h"
#include "os/system.h"

namespace cfgapp {
namespace {

// When the home directory lookup fails, its error text takes the place of the path, so the help
// still prints and shows the reason. The file name is appended without a separator, so dir has to
// end in one.
std::string HomeFile() {
  platform::HomeDirResult home = platform::FindHomeDir();
  return home.error.empty() ? home.dir + "CALPRV.CFG" : home.error;
}

}  // namespace

std::string UsageText() {
  return "Usage: calpcfg\n" + SubcommandUsage() +
         "       calpcfg --help | --version\n"
         "\n"
         "The Callprover configuration program: edits CALPRV.CFG, the door's settings,\n"
         "in full-screen dialogs (a terminal of at least 80 x 25). The file lives in\n"
         "the home directory, which calprv shares and CALPRV_HOME=DIR overrides:\n"
         "  " + HomeFile() + "\n"
         "It is created with default values when it is missing.\n"
         "\n"
         "The commands do from a shell what the Tools menu does: history lists the\n"
         "verifications of CALPRV.LOG, unbar and bar edit CALPRV.NUM, test-call dials a\n"
         "number on the check line as the door would; calpcfg COMMAND --help tells more.\n"
         "\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Keys: F10 the menu bar, Alt-S Settings, Alt-T Tools, Alt-X exit. See calpcfg(1).\n";
}

}  // namespace cfgapp
