/*
 * Finds the wording for start-up failures and checks the environment's settings. ConfigFileCause
 * and PortCause only return a text for the caller to report, while CheckSettings ends the start-up
 * itself.
 */
#include "door/start_checks.h"

#include <optional>

#include "door/exits.h"
#include "door/line.h"
#include "door/run.h"
#include "os/file.h"
#include "os/system.h"
#include "settings/environment_check.h"

extern char** environ;

namespace door {

namespace {

constexpr const char* kRunCalpcfg = ": run calpcfg to create or convert it";
constexpr size_t kVersion1Size = 315;

// Ports count from 0 and the variables from 1: port 0 is FOSSIL_COM1.
std::string PortVariable(uint8_t port) { return "FOSSIL_COM" + std::to_string(unsigned(port) + 1); }

}  // namespace

std::string ConfigFileCause(const std::string& name, size_t size, uint16_t error) {
  // The failure text before it names the whole path; the cause is kept to
  // one screen line.
  const std::string found = platform::ResolveName(name);
  const int64_t bytes = found.empty() ? -1 : platform::FileSizeOf(found);
  if (bytes < 0) return std::string("CALPRV.CFG does not exist") + kRunCalpcfg;
  if (!platform::FileExists(found)) return std::string("CALPRV.CFG is not a regular file") + kRunCalpcfg;
  // Only a file that is too short is explained by its size: one of 315 bytes gives "315 bytes
  // (1.x), not" and the expected size. A longer one falls through to the read's own error.
  if (uint64_t(bytes) < size) {
    std::string text = "CALPRV.CFG: " + std::to_string(bytes) + " bytes";
    if (uint64_t(bytes) == kVersion1Size) text += " (1.x)";
    return text + ", not " + std::to_string(size) + kRunCalpcfg;
  }
  return "CALPRV.CFG: " + platform::FileErrorText(error) + kRunCalpcfg;
}

void CheckSettings(Run& run) {
  for (const settings::BadSetting& bad : settings::CheckEnvironment(environ)) {
    const int port = settings::PortOfVariable(bad.name);
    if (port > 0 && uint8_t(port - 1) == run.ModemPort) continue;
    // In local mode the caller's port is not opened, so no later step would report its bad binding
    // and it is refused here. ModemPort, CallerPort and LocalMode must therefore be set before
    // this runs.
    if (port > 0 && !run.LocalMode && uint8_t(port - 1) == run.CallerPort) continue;
    FailStartUp(run, bad.Message());
  }
}

std::string PortCause(uint8_t port, Line& line) {
  const std::string variable = PortVariable(port);
  if (const std::optional<std::string> value = platform::GetEnv(variable.c_str())) {
    if (const std::optional<settings::BadSetting> bad = settings::CheckPortSetting(variable, *value))
      return bad->Message();
  }
  return line.OpenFailure();
}

}  // namespace door
