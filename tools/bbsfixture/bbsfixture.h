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

// The byte at `offset` of a host file where no field lies.
inline uint8_t PatternByte(size_t offset) { return uint8_t((offset * 7 + 13) % 251); }

std::vector<uint8_t> ConfigRaBytes(const ConfigRa& v);
std::vector<uint8_t> ExitInfoBytes(const ExitInfo& v);
std::vector<uint8_t> ModemRaBytes(const ModemRa& v);
std::vector<uint8_t> ConfigBytes(const config::ConfigRecord& r);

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
  // CALPRV.CFG, written into `config_dir` (default: the BBS directory).
  std::optional<config::ConfigRecord> config;
  std::string config_dir;
};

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
