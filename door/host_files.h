// The host BBS's files: CONFIG.RA, EXITINFO.BBS and MODEM.RA, or in their
// place the drop file DOOR32.SYS or DOOR.SYS (drop_files.h).
//
// The door reads the first record of each and uses only the fields below;
// it writes back only EXITINFO.BBS (keeping every byte it does not own, the
// bytes past the record included) or DOOR.SYS line 15. Each record is held
// as its raw bytes with accessors for its fields; a drop file's values are
// put into the same records in memory.
//
// CONFIG.RA (first 6331 bytes):  1374 SysopName (counted, door takes <= 35)
//                                 1479 InactivityLimit (word, seconds)
// EXITINFO.BBS (2363 bytes):        0 BaudRate (word, 0 = local call)
//                                  241 UserName (counted, capacity 35)
//                                  675 UserAttributes (byte, bit 3 = ANSI)
//                                  691 SecurityLevel (word)
//                                 1293 MinutesLeft (word)
// MODEM.RA (first 1159 bytes):      0 CallerComPort (byte, 1-based)
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "os/bytes.h"

namespace door {

struct Run;

struct ConfigRaRecord {
  static constexpr size_t kSize = 6331;
  static constexpr size_t kSysopName = 1374;
  static constexpr size_t kInactivityLimit = 1479;
  std::array<uint8_t, kSize> raw{};

  std::string SysopName() const { return bytes::GetCounted(raw.data() + kSysopName, 35); }
  void SetSysopName(const std::string& s) { bytes::PutCounted(raw.data() + kSysopName, 35, s); }
  uint16_t InactivityLimit() const { return bytes::GetU16(raw.data() + kInactivityLimit); }
  void SetInactivityLimit(uint16_t v) { bytes::PutU16(raw.data() + kInactivityLimit, v); }
};

struct ExitInfoRecord {
  static constexpr size_t kSize = 2363;
  static constexpr size_t kBaudRate = 0;
  static constexpr size_t kUserName = 241;
  static constexpr size_t kUserAttributes = 675;
  static constexpr size_t kSecurityLevel = 691;
  static constexpr size_t kMinutesLeft = 1293;
  std::array<uint8_t, kSize> raw{};

  uint16_t BaudRate() const { return bytes::GetU16(raw.data() + kBaudRate); }
  void SetBaudRate(uint16_t v) { bytes::PutU16(raw.data() + kBaudRate, v); }
  std::string UserName() const { return bytes::GetCounted(raw.data() + kUserName, 35); }
  void SetUserName(const std::string& s) { bytes::PutCounted(raw.data() + kUserName, 35, s); }
  uint8_t UserAttributes() const { return raw[kUserAttributes]; }
  void SetUserAttributes(uint8_t v) { raw[kUserAttributes] = v; }
  uint16_t SecurityLevel() const { return bytes::GetU16(raw.data() + kSecurityLevel); }
  void SetSecurityLevel(uint16_t v) { bytes::PutU16(raw.data() + kSecurityLevel, v); }
  // The tick thread counts MinutesLeft down; read and write it under
  // fossil::TickLock while the tick runs.
  uint16_t MinutesLeft() const { return bytes::GetU16(raw.data() + kMinutesLeft); }
  void SetMinutesLeft(uint16_t v) { bytes::PutU16(raw.data() + kMinutesLeft, v); }
};

struct ModemRaRecord {
  static constexpr size_t kSize = 1159;
  std::array<uint8_t, kSize> raw{};
  uint8_t CallerComPort() const { return raw[0]; }
};

// BbsDir from the value of RA: cut to 255 characters, '/' appended unless
// empty or already ending in one, cut to 255 again.
std::string BbsDirFromRa(const std::string& ra);

// Step 5 of start-up: CONFIG.RA, the command line, EXITINFO.BBS and (unless
// local) MODEM.RA. Without -L and without EXITINFO.BBS, DOOR32.SYS and then
// DOOR.SYS are looked for the same way; one that is found gives the
// caller's record and line, and CONFIG.RA and MODEM.RA are then not needed
// (the sysop's name from CONFIG.RA, CALPRV_SYSOP or DOOR.SYS line 35; the
// inactivity limit from CONFIG.RA, CALPRV_INACTIVITY or 300 seconds). Without
// -L, CALPRV_DROPFILE names the one drop file to read, in place of all the
// others. Ends the program on the failures that end it.
void ReadHostFiles(Run& run, int argc, char** argv);

// True when the run has a host file to write the security level back into:
// EXITINFO.BBS read whole at start-up, or DOOR.SYS.
bool HostFileWritable(const Run& run);

// Writes the in-memory security level back: the ExitInfoRecord into
// EXITINFO.BBS (current directory first, then BbsDir), or the level into
// line 15 of DOOR.SYS (the file found at start-up). The file is replaced
// under the name it was found by, or written in place where it cannot be
// replaced; a write-back that fails is logged. Does nothing unless
// HostFileWritable().
void WriteBackExitInfo(Run& run);

}  // namespace door
