// Run-wide state of the door: one instance, set during start-up by the
// operations that own each part and only read afterwards (but for the
// counters of the timer tick and the in-memory EXITINFO.BBS record).
#pragma once

#include <cstdint>
#include <string>

#include "config/config_record.h"
#include "door/caller_charset.h"
#include "door/host_files.h"

namespace door {

// Which of the host's files gave the caller's record.
enum class HostFiles { kRa, kDoor32Sys, kDoorSys };

// The most characters that HomeDir and BbsDir keep.
constexpr size_t kDirCapacity = 255;

// What the run decided about the caller, for the exit code.
enum class Verdict { kNone, kAccepted, kFailed };

struct Session {
  // Start-up and CALPRV.CFG.
  std::string HomeDir;            // program's directory, trailing '/', <= kDirCapacity
  config::ConfigRecord Config;    // read once, then never changed or written by the door
  uint8_t ModemPort = 0;          // ComPort digit - 1, in 8 bits

  // Host files.
  std::string BbsDir;             // RA + '/', <= kDirCapacity
  bool LocalMode = false;
  bool AnsiMode = false;
  uint8_t CallerPort = 0;
  Charset CallerCharset = Charset::kCp437;  // CALPRV_CHARSET, read with the port
  ConfigRaRecord ConfigRa;
  ExitInfoRecord ExitInfo;        // UserName lives in here
  bool ExitInfoRead = false;      // read whole from EXITINFO.BBS at start-up
  ModemRaRecord ModemRa;
  HostFiles Host = HostFiles::kRa;
  std::string DropFileName;       // the drop file as found (DOOR32.SYS, DOOR.SYS)
  std::string DoorSysText;        // DOOR.SYS as read at start-up, for the write-back

  // Outcome.
  Verdict Outcome = Verdict::kNone;

  // Number entry.
  std::string DialNumber;         // digits only, <= 255
  bool CallerAbroad = false;
};

Session& S();

inline std::string UserName() { return S().ExitInfo.UserName(); }
inline std::string SysopName() { return S().ConfigRa.SysopName(); }

}  // namespace door
