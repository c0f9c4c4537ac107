// mkbbs: lays out a host BBS directory for trying the door by hand.
//
//   mkbbs DIR [--sysop NAME] [--inactivity SECONDS]
//             [--user NAME] [--baud N] [--local] [--no-ansi] [--security N]
//             [--minutes N] [--com N] [--no-exitinfo] [--no-modem]
//             [--no-config-ra] [--cfg-dir DIR] [--no-cfg] [--set FIELD=VALUE]...
//             [--door32 TYPE,HANDLE] [--doorsys COM] [--doorsys-short COM] [--drop-only]
//
// --com is the caller's COM port in MODEM.RA (1-based); --local writes
// BaudRate 0. --door32 writes DOOR32.SYS (comm type 0 local, 1 serial with
// HANDLE the COM port, 2 telnet with HANDLE the socket descriptor);
// --doorsys writes the 52-line DOOR.SYS naming "COM<n>:" (0 local),
// --doorsys-short its 31-line form; --drop-only leaves out CONFIG.RA,
// EXITINFO.BBS and MODEM.RA, as today's packages do. --user, --security,
// --minutes, --sysop and --no-ansi go into the drop files as well. CALPRV.CFG gets the values of a new file with its log in the
// CALPRV.CFG directory; --set changes one of its fields by name
// (e.g. --set ComPort=2 --set "ModemInit=ATZ").
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tools/bbsfixture/bbsfixture.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mkbbs DIR [--sysop NAME] [--inactivity S] [--user NAME] [--baud N] [--local]\n"
               "             [--no-ansi] [--security N] [--minutes N] [--com N] [--no-exitinfo]\n"
               "             [--no-modem] [--no-config-ra] [--cfg-dir DIR] [--no-cfg] [--set FIELD=VALUE]...\n"
               "             [--door32 TYPE,HANDLE] [--doorsys COM] [--doorsys-short COM] [--drop-only]\n");
  return 2;
}

bool Number(const char* s, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  *out = std::strtoul(s, &end, 10);
  return *s && !*end && *out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  std::string dir = argv[1];
  bbsfixture::Layout l;
  bool cfg = true;
  bool drop_only = false;
  std::optional<std::string> user, sysop;
  std::optional<unsigned long> security, minutes;
  bool no_ansi = false;
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    unsigned long n = 0;
    const char* v = nullptr;
    if (a == "--drop-only") {
      drop_only = true;
    } else if (a == "--local") {
      l.exit_info->BaudRate = 0;
    } else if (a == "--no-ansi") {
      no_ansi = true;
    } else if (a == "--no-exitinfo") {
      l.exit_info.reset();
    } else if (a == "--no-modem") {
      l.modem_ra.reset();
    } else if (a == "--no-config-ra") {
      l.config_ra.reset();
    } else if (a == "--no-cfg") {
      cfg = false;
    } else if (!(v = next())) {
      return Usage();
    } else if (a == "--sysop") {
      sysop = v;
    } else if (a == "--user") {
      user = v;
    } else if (a == "--door32") {
      bbsfixture::Door32Sys d;
      unsigned long type = 0, handle = 0;
      std::string s = v;
      size_t comma = s.find(',');
      if (comma == std::string::npos || !Number(s.substr(0, comma).c_str(), 2, &type) ||
          !Number(s.substr(comma + 1).c_str(), 0x7FFFFFFF, &handle))
        return Usage();
      d.CommType = int(type);
      d.Handle = int(handle);
      l.door32_sys = d;
    } else if (a == "--doorsys" || a == "--doorsys-short") {
      bbsfixture::DoorSys d;
      if (!Number(v, 255, &n)) return Usage();
      d.ComPort = int(n);
      d.ShortForm = a == "--doorsys-short";
      l.door_sys = d;
    } else if (a == "--cfg-dir") {
      l.config_dir = v;
    } else if (a == "--set") {
      std::string s = v;
      size_t eq = s.find('=');
      if (eq == std::string::npos) return Usage();
      sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    } else if (!Number(v, 0xFFFF, &n)) {
      std::fprintf(stderr, "mkbbs: %s needs a number\n", a.c_str());
      return 2;
    } else if (a == "--inactivity") {
      l.config_ra->InactivityLimit = uint16_t(n);
    } else if (a == "--baud" && l.exit_info) {
      l.exit_info->BaudRate = uint16_t(n);
    } else if (a == "--security") {
      security = n;
    } else if (a == "--minutes") {
      minutes = n;
    } else if (a == "--com" && l.modem_ra && n <= 255) {
      l.modem_ra->CallerComPort = uint8_t(n);
    } else {
      return Usage();
    }
  }
  if (l.config_ra && sysop) l.config_ra->SysopName = *sysop;
  if (l.exit_info) {
    if (user) l.exit_info->UserName = *user;
    if (security) l.exit_info->SecurityLevel = uint16_t(*security);
    if (minutes) l.exit_info->MinutesLeft = uint16_t(*minutes);
    if (no_ansi) l.exit_info->UserAttributes = uint8_t(l.exit_info->UserAttributes & ~8);
  }
  if (l.door32_sys) {
    if (user) l.door32_sys->RealName = *user;
    if (security) l.door32_sys->SecurityLevel = long(*security);
    if (minutes) l.door32_sys->MinutesLeft = long(*minutes);
    if (no_ansi) l.door32_sys->Emulation = 0;
  }
  if (l.door_sys) {
    if (user) l.door_sys->UserName = *user;
    if (sysop) l.door_sys->SysopName = *sysop;
    if (security) l.door_sys->SecurityLevel = long(*security);
    if (minutes) l.door_sys->MinutesLeft = long(*minutes);
    if (no_ansi) l.door_sys->Graphics = "NG";
  }
  if (drop_only) {
    l.config_ra.reset();
    l.exit_info.reset();
    l.modem_ra.reset();
  }
  if (cfg) {
    l.config = bbsfixture::DefaultConfig(l.config_dir.empty() ? dir : l.config_dir);
    for (auto& [field, value] : sets) {
      if (!bbsfixture::SetConfigField(&*l.config, field, value)) {
        std::fprintf(stderr, "mkbbs: cannot set %s to \"%s\"\n", field.c_str(), value.c_str());
        return 2;
      }
    }
  }
  std::string err;
  if (!bbsfixture::WriteBbs(dir, l, &err)) {
    std::fprintf(stderr, "mkbbs: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
