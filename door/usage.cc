/*
 * Builds the help text from fixed wording and two parts found at run time: where the configuration
 * file lies, and which device kinds a port can be bound to. The SIP kind is added before the list
 * is asked for, so that it is among the forms shown. The paragraph with the list is wrapped here
 * because its length changes with the kinds.
 */
#include "door/usage.h"

#include "os/system.h"
#include "port/fossil_kinds.h"
#include "sip/sip_device.h"

namespace door {
namespace {

// `text` broken into lines of at most 77 characters at its spaces, each
// ended by a newline.
std::string Wrapped(const std::string& text) {
  constexpr size_t kWidth = 77;
  std::string out, line;
  size_t from = 0;
  // An empty text still passes once and gives a single newline.
  while (from <= text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    // The 1 is the joining space: a line of 70 takes a word of 6 (77) but not one of 7 (78). A
    // word longer than the width is not split but gets a line to itself.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) out += line + "\n", line.clear();
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return out + line + "\n";
}

// When no home directory is found, the reason stands in place of the path, so the help still
// appears.
std::string HomeFile() {
  platform::HomeDirResult home = platform::FindHomeDir();
  return home.error.empty() ? home.dir + "CALPRV.CFG" : home.error;
}

}  // namespace

std::string UsageText() {
  fossil::AddSipDeviceKind();
  return "Usage: calprv [-L]\n"
         "       calprv --help | --version\n"
         "\n"
         "The Callprover door, started by the BBS for one connected caller: it checks\n"
         "the telephone number the caller gives by dialling it on a second modem, the\n"
         "check modem; a true number answers BUSY. The verdict goes back to the BBS as\n"
         "the caller's new security level.\n"
         "\n"
         "  -L         local mode: the sysop is the caller, at the local keyboard\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "CALPRV.CFG, edited with calpcfg, is read from the home directory, which\n"
         "CALPRV_HOME=DIR overrides:\n"
         "  " + HomeFile() + "\n"
         "The BBS's files are looked for in the current directory, then in $RA.\n"
         + Wrapped("FOSSIL_COM<n> binds COM port n: " + fossil::DeviceKindForms() +
                   ". CALPRV_VERDICT_EXIT=1 makes the exit code tell the verdict; "
                   "CALPRV_HOST_CUTS_OFF=1 says a host on stdio cuts the caller off when the exit "
                   "code asks.") +
         "See calprv(1) for the environment, the files and the exit codes.\n";
}

}  // namespace door
