/*
 * Copies the line file's settings into the process environment in two passes, the first checking
 * port names, the second setting what is still unset.
 */
#include "door/line_settings.h"

#include <string>

#include "door/exits.h"
#include "door/log.h"
#include "door/run.h"
#include "os/system.h"
#include "settings/line_file.h"
#include "settings/setting_check.h"

namespace door {

void ApplyLineFile(Run& run) {
  const std::string path = run.HomeDir + settings::kLineFileName;
  const settings::LineFile file = settings::ReadLineFile(path);
  if (!file.present) return;
  if (!file.error.empty()) FailStartUp(run, file.error);
  // ModemPort counts from 0, the names from 1: 1 gives FOSSIL_COM2, of which substr(7) leaves
  // COM2.
  const std::string check_port = "FOSSIL_COM" + std::to_string(unsigned(run.ModemPort) + 1);
  // A pass of its own, so that a wrong port ends start-up before any variable is set.
  for (const settings::LineSetting& s : file.settings) {
    if (settings::FossilPortNumber(s.name) > 0 && s.name != check_port)
      FailStartUp(run, std::string(settings::kLineFileName) + " binds " + s.name + ", but the check port of CALPRV.CFG is " +
                           check_port.substr(7));
  }
  for (const settings::LineSetting& s : file.settings) {
    if (platform::GetEnv(s.name.c_str())) {
      LogEvent(run, s.name + " from the environment; " + settings::kLineFileName + "'s value not used");
      continue;
    }
    if (!platform::SetEnv(s.name.c_str(), s.value)) FailStartUp(run, "Could not take " + s.name + " from " + path);
    LogEvent(run, s.name + " from " + settings::kLineFileName);
  }
}

}  // namespace door
