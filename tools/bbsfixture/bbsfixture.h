// Test fixture: a host BBS directory laid out from named field values.
//
// Writes the three host files the door reads and its CALPRV.CFG:
//   CONFIG.RA     6331 bytes: SysopName (offset 1374), InactivityLimit (1479)
//   EXITINFO.BBS  2363 bytes: BaudRate (0), UserName (241), UserAttributes
//                 (675), SecurityLevel (691), MinutesLeft (1293)
//   MODEM.RA      1159 bytes: CallerComPort (0)
//   CALPRV.CFG     596 bytes: a config::ConfigRecord (SetDefaults by default)
// Every byte of the host files that no named field covers holds
// PatternByte(offset), so a test can check that the door kept it.
//
// In their place, or beside them, the drop files of today's packages:
//   DOOR32.SYS    11 lines, CR LF
//   DOOR.SYS      52 lines (or the 31 of the short form), CR LF, the lines
//                 the door does not read filled as a host fills them
//
// Typical use in a test:
//   bbsfixture::Layout bbs;
//   bbs.exit_info->UserName = "Jane Caller";
//   bbs.config = bbsfixture::DefaultConfig(dir);     // log in dir
//   bbs.config->ComPort.set("2");
//   ASSERT_TRUE(bbsfixture::WriteBbs(dir, bbs, &err)) << err;
// Leave a std::optional empty to leave that file out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_record.h"

namespace bbsfixture {

struct ConfigRa {
  std::string SysopName = "Sam Sysop";
  uint16_t InactivityLimit = 300;
};

struct ExitInfo {
  uint16_t BaudRate = 9600;  // 0 = a local call
  std::string UserName = "Carl Caller";
  uint8_t UserAttributes = 8;  // bit 3: ANSI
  uint16_t SecurityLevel = 20;
  uint16_t MinutesLeft = 60;
};

struct ModemRa {
  uint8_t CallerComPort = 1;  // 1-based
};

struct Door32Sys {
  int CommType = 2;  // 0 local, 1 serial, 2 telnet
  int Handle = 0;    // the COM port (1-based) or the socket descriptor
  long Speed = 38400;
  std::string RealName = "Carl Caller";
  std::string Alias = "carl";
  long SecurityLevel = 20;
  long MinutesLeft = 60;
  int Emulation = 1;  // 0 plain text, 1 ANSI
  int Node = 1;
};

struct DoorSys {
  int ComPort = 1;  // line 1 "COM1:"; 0 = "COM0:", a local call
  long Speed = 38400;
  std::string UserName = "Carl Caller";
  long SecurityLevel = 20;
  long MinutesLeft = 60;
  std::string Graphics = "GR";  // "GR" ANSI, "NG" plain
  std::string SysopName = "Sam Sysop";
  bool ShortForm = false;  // the first 31 lines only (no sysop's name)
};

// The drop files as two of today's packages really write them, line for
// line (values the door does not read as they would be for a new user).
struct HostCaller {
  std::string RealName = "Carl Caller";
  std::string UserName = "carl";  // the login name (alias)
  int SecurityLevel = 20;
  int Node = 1;
  std::string SysopName = "Sam Sysop";  // ENiGMA½ writes "N/A" until its sysop account exists
};
// ENiGMA½, dropFileType DOOR: 52 lines, CR LF, line 1 always "COM1:",
// 256 minutes, the sysop's login name in line 35.
std::string EnigmaDoorSys(const HostCaller& c);
// ENiGMA½, dropFileType DOOR32: comm type 2 with handle -1 (its io: stdio
// passes the caller on the door's standard input and output), CR LF.
std::string EnigmaDoor32Sys(const HostCaller& c);
// WWIV on Linux, DOOR.SYS: 52 lines, LF only, line 1 "COM1" (no colon) for a
// telnet caller, line 11 "City, ST".
std::string WwivDoorSys(const HostCaller& c);
// WWIV on Linux, DOOR32.SYS: comm type 0 (local) whatever the caller, the
// socket's number on line 2, line 9 in seconds, LF only.
std::string WwivDoor32Sys(const HostCaller& c, int socket);
// WWIV's node temp directory: door.sys and door32.sys beside chain.txt,
// dorinfo1.def, pcboard.sys and callinfo.bbs, all in lower case. False with
// *err set on failure.
bool WriteWwivTempDir(const std::string& dir, const HostCaller& c, int socket, std::string* err);

// The byte at `offset` of a host file where no field lies.
inline uint8_t PatternByte(size_t offset) { return uint8_t((offset * 7 + 13) % 251); }

std::vector<uint8_t> ConfigRaBytes(const ConfigRa& v);
std::vector<uint8_t> ExitInfoBytes(const ExitInfo& v);
std::vector<uint8_t> ModemRaBytes(const ModemRa& v);
std::vector<uint8_t> ConfigBytes(const config::ConfigRecord& r);
std::string Door32SysText(const Door32Sys& v);
std::string DoorSysText(const DoorSys& v);

// SetDefaults with `home_dir` (trailing '/' added when missing): the log
// then goes to home_dir + "CALPRV.LOG".
config::ConfigRecord DefaultConfig(std::string home_dir);

// Sets a CALPRV.CFG field by its name ("ComPort", "LogFileName",
// "FailureAction", ...): texts as given, words as decimal numbers. False for
// an unknown name or a bad number.
bool SetConfigField(config::ConfigRecord* r, const std::string& field, const std::string& value);

struct Layout {
  std::optional<ConfigRa> config_ra = ConfigRa{};
  std::optional<ExitInfo> exit_info = ExitInfo{};
  std::optional<ModemRa> modem_ra = ModemRa{};
  std::optional<Door32Sys> door32_sys;  // DOOR32.SYS, not written by default
  std::optional<DoorSys> door_sys;      // DOOR.SYS, not written by default
  // CALPRV.CFG, written into `config_dir` (default: the BBS directory).
  std::optional<config::ConfigRecord> config;
  std::string config_dir;
};

// The layout of a package that writes only a drop file: none of CONFIG.RA,
// EXITINFO.BBS and MODEM.RA.
Layout DropFileOnly(std::optional<Door32Sys> door32, std::optional<DoorSys> door);

// Creates `dir` when missing and writes the files of `layout` into it, with
// their names in capitals. False with *err set on any failure.
bool WriteBbs(const std::string& dir, const Layout& layout, std::string* err);

// Small helpers for tests.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err = nullptr);
std::vector<uint8_t> ReadFile(const std::string& path);  // empty when missing
// A new directory under $TMPDIR (or /tmp); aborts the test binary on failure.
std::string MakeTempDir(const std::string& prefix = "calprv_bbs");
// Copies a file keeping its permission bits (for copying build/bin/calprv
// into a test's own directory: HomeDir is where the binary really lies).
bool CopyFile(const std::string& from, const std::string& to);
void RemoveTree(const std::string& dir);

}  // namespace bbsfixture
