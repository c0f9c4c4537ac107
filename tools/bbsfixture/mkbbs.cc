// mkbbs: lays out a host BBS directory for trying the door by hand.
//
//   mkbbs DIR [--sysop NAME] [--inactivity SECONDS]
//             [--user NAME] [--baud N] [--local] [--no-ansi] [--security N]
//             [--minutes N] [--com N] [--no-exitinfo] [--no-modem]
//             [--no-config-ra] [--cfg-dir DIR] [--no-cfg] [--set FIELD=VALUE]...
//
// --com is the caller's COM port in MODEM.RA (1-based); --local writes
// BaudRate 0. CALPRV.CFG gets the values of a new file with its log in the
// CALPRV.CFG directory; --set changes one of its fields by name
// (e.g. --set ComPort=2 --set "ModemInit=ATZ").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/bbsfixture/bbsfixture.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mkbbs DIR [--sysop NAME] [--inactivity S] [--user NAME] [--baud N] [--local]\n"
               "             [--no-ansi] [--security N] [--minutes N] [--com N] [--no-exitinfo]\n"
               "             [--no-modem] [--no-config-ra] [--cfg-dir DIR] [--no-cfg] [--set FIELD=VALUE]...\n");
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
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    unsigned long n = 0;
    const char* v = nullptr;
    if (a == "--local") {
      l.exit_info->BaudRate = 0;
    } else if (a == "--no-ansi") {
      l.exit_info->UserAttributes = uint8_t(l.exit_info->UserAttributes & ~8);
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
      l.config_ra->SysopName = v;
    } else if (a == "--user") {
      if (!l.exit_info) return Usage();
      l.exit_info->UserName = v;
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
    } else if (a == "--security" && l.exit_info) {
      l.exit_info->SecurityLevel = uint16_t(n);
    } else if (a == "--minutes" && l.exit_info) {
      l.exit_info->MinutesLeft = uint16_t(n);
    } else if (a == "--com" && l.modem_ra && n <= 255) {
      l.modem_ra->CallerComPort = uint8_t(n);
    } else {
      return Usage();
    }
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
