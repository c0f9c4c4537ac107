// The drop files of today's BBS packages, DOOR32.SYS and DOOR.SYS: what the
// door takes from them in place of EXITINFO.BBS, and the one line it writes
// back into DOOR.SYS.
//
// DOOR32.SYS (11 lines)              DOOR.SYS (31 lines, or the 52 of the newer form)
//   1 comm type: 0 local,              1 "COMn:", "COM0:" local
//     1 serial, 2 telnet               2 speed
//   2 COM port or socket descriptor   10 caller's name
//     (-1 or out of range: none)
//   3 speed                           15 security level (written back)
//   6 caller's real name              19 minutes left
//   7 his alias (where 6 is empty)    20 "GR" ANSI, "NG" or "7E" plain
//   8 security level                  35 sysop's name (52-line form; "N/A" none)
//   9 minutes left
//  10 emulation: 0 plain, 1 and above ANSI
//
// Lines end at CR LF, LF or CR; a Ctrl-Z ends the text. Spaces and tabs
// around a value are not part of it. Numbers are decimal with an optional
// sign; speed, security level and minutes are held in 0..65535 (a value
// outside is taken as the nearer end). The caller's name is cut to the 35
// characters of the EXITINFO.BBS field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

enum class CallerLine { kLocal, kSerial, kTelnet };

struct DropFileInfo {
  CallerLine line = CallerLine::kLocal;
  int com_port = 0;       // kSerial: 1..255, the FOSSIL port being com_port - 1
  int socket = -1;        // kTelnet: the inherited descriptor; -1 where line 2 names none (-1)
  uint16_t speed = 0;
  std::string user_name;  // never empty, at most 35 characters
  bool ansi = false;
  uint16_t security_level = 0;
  uint16_t minutes_left = 0;
  std::string sysop_name;  // DOOR.SYS line 35 (empty when absent or "N/A"), at most 35
};

// The result of reading a drop file: `ok`, or the line at fault (1-based)
// and what is wrong with it.
struct DropFileParse {
  bool ok = false;
  DropFileInfo info;
  int line = 0;
  std::string problem;
};

DropFileParse ParseDoor32Sys(std::string_view text);
// True when the drop file the sysop named is to be read as DOOR.SYS: its
// name (the last part of `path`) is DOOR.SYS in any case, or, for a name
// that is neither DOOR.SYS nor DOOR32.SYS, its first line starts with "COM"
// as only DOOR.SYS's does.
bool NamedDropFileIsDoorSys(std::string_view path, std::string_view text);
DropFileParse ParseDoorSys(std::string_view text);

// The text of a DOOR.SYS with line 15 replaced by `level` in decimal: every
// other byte, each line end included, as in `text`. `text` unchanged when
// it has fewer than 15 lines.
std::string DoorSysWithSecurityLevel(std::string_view text, uint16_t level);

}  // namespace door
