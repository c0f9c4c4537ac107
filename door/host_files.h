// The host BBS's files: CONFIG.RA, EXITINFO.BBS and MODEM.RA.
//
// The door reads the first record of each and uses only the fields below;
// it writes back only EXITINFO.BBS, whole, keeping every byte it does not
// own. Each record is held as its raw bytes with accessors for its fields.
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

#include "platform/bytes.h"

namespace door {

struct ConfigRaRecord {
  static constexpr size_t kSize = 6331;
  static constexpr size_t kSysopName = 1374;
  static constexpr size_t kInactivityLimit = 1479;
  std::array<uint8_t, kSize> raw{};

  std::string SysopName() const { return bytes::GetCounted(raw.data() + kSysopName, 35); }
  uint16_t InactivityLimit() const { return bytes::GetU16(raw.data() + kInactivityLimit); }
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
  std::string UserName() const { return bytes::GetCounted(raw.data() + kUserName, 35); }
  void SetUserName(const std::string& s) { bytes::PutCounted(raw.data() + kUserName, 35, s); }
  uint8_t UserAttributes() const { return raw[kUserAttributes]; }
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
// local) MODEM.RA. Ends the program on the failures that end it.
void ReadHostFiles(int argc, char** argv);

// Writes the in-memory ExitInfoRecord back to EXITINFO.BBS (current
// directory first, then BbsDir), replacing the file atomically under the
// name it was found by. Does nothing unless the record was read whole at
// start-up; reports nothing.
void WriteBackExitInfo();

}  // namespace door
