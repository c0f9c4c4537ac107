#include "door/startup.h"

#include <vector>

#include "door/caller_port.h"
#include "door/colours.h"
#include "door/dial_limits.h"
#include "door/exits.h"
#include "door/host_files.h"
#include "door/line_settings.h"
#include "door/log.h"
#include "door/modem.h"
#include "door/run.h"
#include "door/start_checks.h"
#include "door/sysop_notice.h"
#include "door/voice_code.h"
#include "os/console.h"
#include "os/file.h"
#include "os/clock.h"
#include "port/fossil.h"
#include "os/system.h"
#include "os/version.h"

namespace door {

ProgramRun::ProgramRun() {
  run.Caller = &caller;
  run.Modem = &modem;
  run.Log = &log;
  run.Clock = &platform::SteadyClock();
  // A log that cannot be written is told where the sysop may see it.
  log.OnFailure([this](const std::string& why) { TellSysop(run, why); });
}

std::string HomeDir(Run& run) {
  platform::HomeDirResult home = platform::FindHomeDir();
  // An unusable CALPRV_HOME: nothing is read, and nothing logged, since the
  // log's name would come from the CALPRV.CFG found there.
  if (!home.error.empty()) FailStartUp(run, home.error, {}, StartUpLog::kNothing);
  if (home.dir.size() > kDirCapacity) home.dir.resize(kDirCapacity);
  return home.dir;
}

void ReadConfig(Run& run) {
  const std::string name = run.HomeDir + "CALPRV.CFG";
  std::vector<uint8_t> data;
  const platform::DosError e =
      platform::ReadFirstBytes(name, config::kConfigRecordSize, &data, platform::FileKind::kRegular);
  if (e != platform::kOk) {
    // The log's own name is in the record that failed: nothing is logged.
    FailStartUp(run, "Could not read " + name + "!", {}, StartUpLog::kNothing,
                ConfigFileCause(name, config::kConfigRecordSize, e));
  }
  run.Config.Read(data.data());
  const int64_t size = platform::FileSizeOf(name);

  // Exactly one decimal digit: a length byte other than 1 (a damaged file
  // claiming more than the field holds) is no digit either.
  const std::string port = run.Config.ComPort.str();
  const bool port_ok = run.Config.ComPort.raw[0] == 1 && port[0] >= '0' && port[0] <= '9';
  LogEvent(run, "Callprover activated");
  if (size > int64_t(config::kConfigRecordSize))
    LogEvent(run, name + " is " + std::to_string(size) + " bytes, " + std::to_string(config::kConfigRecordSize) +
                      " expected: only the first " + std::to_string(config::kConfigRecordSize) + " are read");
  if (!port_ok) FailStartUp(run, "Illegal COM port in CALPRV.CFG!  Use CALPCFG to remedy.", "Illegal COM port in CALPRV.CFG");
  run.ModemPort = uint8_t(port[0] - '0' - 1);  // "0" names port 255
}

void StartUp(Run& run, int argc, char** argv) {
  run.BbsDir = BbsDirFromRa(platform::GetEnv("RA").value_or(""));
  platform::Console::SetColour(kLightGrey, kBlack);
  platform::Console::Clear();
  StatusLine(platform::kProductLine);
  run.HomeDir = HomeDir(run);
  ReadConfig(run);
  // The check line's settings kept in the home (CALPRV.LINE).
  ApplyLineFile(run);
  ReadHostFiles(run, argc, argv);
  // Every setting through its rule, once the ports in use are known.
  CheckSettings(run);
  // The console stays off the terminal while a caller may be on standard
  // input and output; a local run has none, so the terminal is the sysop's.
  if (run.LocalMode && !fossil::PortUsesStdio(run.ModemPort)) platform::Console::Attach();
  // A local run is answered at the local keyboard. Without one (standard
  // input or output not a terminal, or the terminal taken by the check
  // modem) no key could ever come, and the node would be held for good.
  if (run.LocalMode && platform::Console::IsHeadless()) FailStartUp(run, "No local keyboard - cannot run in local mode");
  if (!run.LocalMode) OpenCallerPort(run);
  RegisterExitRoutine(run);
  ReadVoiceCodeSettings(run);
  // What the check line may dial and spend.
  ReadDialLimits(run);
  OpenCheckModem(run);
  PrepareVoicePrompt(run);
  LogEvent(run, "Callprovering " + UserName(run));
}

}  // namespace door
