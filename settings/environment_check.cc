/*
 * Checks environment settings one NAME=VALUE at a time and describes each refused value in a
 * BadSetting. CheckEnvironment splits the entries and sends FOSSIL_COM names with a port from 1 to
 * 255 to CheckPortSetting, all others to CheckDoorSetting. Both return nullopt for a value that is
 * taken and build refusals through Bad, which passes the value through ShownValue before it is
 * stored. The number formats share AllDigits, and the limits of the check line are left to the
 * parsers of dial_limit_settings.h.
 */
#include "settings/environment_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/fossil_kinds.h"
#include "settings/dial_limit_settings.h"
#include "sip/sip_binding.h"
#include "sip/sip_device.h"

namespace settings {

std::string ShownValue(std::string_view value) {
  std::string out;
  for (char ch : value) {
    // The cast matters where char is signed: a byte of 128 or more would be negative, pass the c <
    // 32 test and be taken for a control byte. As it is, such bytes go through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    // Length is counted in output characters, so a control byte uses up two of them.
    if (out.size() >= 80) {
      out += "...";
      break;
    }
    if (c < 32 || c == 127) {
      out += '^';
      // Adding 64 gives the caret letter: ESC is 27, 27 + 64 = 91, so it shows as ^[. DEL has no
      // such letter and shows as ^?.
      out += c == 127 ? '?' : char(c + 64);
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// Takes the raw value, since the caret notation is applied here; a caller that used ShownValue
// first would cut the text twice. The accepted text is stored as given.
std::optional<BadSetting> Bad(std::string_view name, std::string_view value, std::string accepted) {
  return BadSetting{std::string(name), ShownValue(value), std::move(accepted)};
}

bool AllDigits(std::string_view v) {
  return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view v) {
  std::string out;
  for (char c : v) out.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
  return out;
}

// A descriptor number as fd:N and telnet:N take it.
bool DescriptorNumber(std::string_view v) { return AllDigits(v) && v.size() <= 9; }

}  // namespace

std::string BadSetting::Message() const {
  return name + "=" + value + " is not accepted (accepted: " + accepted + ")";
}

// The rules compare exactly, apart from the charset, which is lowered first. A name that matches
// no branch falls through to nullopt, so a new variable goes unchecked until it has a branch here.
std::optional<BadSetting> CheckDoorSetting(std::string_view name, std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (name == "CALPRV_VERDICT_EXIT") {
    if (value == "0" || value == "1") return std::nullopt;
    return Bad(name, value, "1 for exit codes that tell the verdict, 0 or unset for 0 always");
  }
  if (name == "CALPRV_INACTIVITY") {
    // At most five digits reach std::stoul, so it can neither throw nor overflow; 99999 still
    // converts and is then refused by the range.
    if (AllDigits(value) && value.size() <= 5) {
      const unsigned long n = std::stoul(std::string(value));
      if (n >= 1 && n <= 65535) return std::nullopt;
    }
    return Bad(name, value, "a number of seconds from 1 to 65535");
  }
  if (name == "CALPRV_CHARSET") {
    const std::string v = Lower(value);
    if (v == "utf-8" || v == "utf8" || v == "cp437") return std::nullopt;
    return Bad(name, value, "utf-8 (or utf8), or cp437 or unset for code page 437");
  }
  if (name == "CALPRV_HOST_CUTS_OFF") {
    if (value == "0" || value == "1") return std::nullopt;
    return Bad(name, value, "1 when the host cuts the caller off itself, 0 or unset when it does not");
  }
  if (name == "CALPRV_DECLINE") {
    if (value == "stay") return std::nullopt;
    return Bad(name, value, "stay to keep a caller who declines, or unset");
  }
  if (name == "CALPRV_STDIO_SOCKET") {
    if (DescriptorNumber(value)) return std::nullopt;
    return Bad(name, value, "the descriptor number of the caller's socket");
  }
  if (name == "CALPRV_ON_VERDICT") {
    const std::string path(value);
    const std::string accepted = "the absolute path of a program this user may run";
    // path[0] exists because empty values have already returned at the top.
    if (path[0] != '/') return Bad(name, value, accepted);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Bad(name, std::string(value) + " (" + std::strerror(errno) + ")", accepted);
    // The regular file test is needed beside access(), since a directory commonly carries execute
    // permission too.
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
      return Bad(name, std::string(value) + " (not a program this user may run)", accepted);
    return std::nullopt;
  }
  // The check line's limits (dial_limit_settings.h).
  if (name == "CALPRV_DIAL_KINDS") {
    if (ParseDialKinds(value).error.empty()) return std::nullopt;
    return Bad(name, value,
               "any, or kinds separated by commas: fixed, mobile, fixed-or-mobile, voip, personal, toll-free, pager, "
               "uan, shared-cost, premium, voicemail, unknown");
  }
  if (name == "CALPRV_REGION") {
    if (KnownRegion(value)) return std::nullopt;
    return Bad(name, value, "an ISO 3166 country code libphonenumber knows, such as GB, DE or US");
  }
  if (name == "CALPRV_NUMBER_CALLS" || name == "CALPRV_USER_CALLS" || name == "CALPRV_DAY_CALLS" ||
      name == "CALPRV_DAY_VOICE_SECONDS") {
    std::string error;
    // The optional is tested, not the number in it, so a budget of 0 is taken. The parser's own
    // message is dropped in favour of the common form.
    if (ParseBudget(name, value, &error)) return std::nullopt;
    return Bad(name, value, "a whole number from 0 (no limit) to " + std::to_string(kMaxBudget));
  }
  return std::nullopt;
}

int PortOfVariable(std::string_view name) {
  constexpr std::string_view kPrefix = "FOSSIL_COM";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  const std::string_view digits = name.substr(kPrefix.size());
  // Refusing a leading zero gives each port a single spelling and rules out port 0. Three digits
  // at most keep std::stoi within 999, and the last line then drops 256 to 999.
  if (digits.empty() || digits.size() > 3 || digits[0] == '0' || !AllDigits(digits)) return 0;
  const int n = std::stoi(std::string(digits));
  return n <= 255 ? n : 0;
}

std::optional<BadSetting> CheckPortSetting(std::string_view name, std::string_view value) {
  // Comes before both the forms text and the lookup, so that the SIP kind is there for each of
  // them.
  fossil::AddSipDeviceKind();
  const std::string forms = fossil::DeviceKindForms();
  const fossil::DeviceKind* kind = fossil::KindOf(value);
  if (value.empty() || !kind) return Bad(name, value, forms);
  const std::string_view rest = value.substr(kind->prefix.size());
  if (kind->prefix == "fd:" && !DescriptorNumber(rest)) return Bad(name, value, "fd:N, N a descriptor number");
  if (kind->prefix == "telnet:") {
    const size_t comma = rest.find(',');
    // Without a comma, substr(0, npos) is the whole rest. For "5,negotiate" the comma is at 1,
    // which leaves "5" as the number and "negotiate" as the option.
    const bool ok = DescriptorNumber(rest.substr(0, comma)) &&
                    (comma == std::string_view::npos || rest.substr(comma + 1) == "negotiate");
    if (!ok) return Bad(name, value, "telnet:N or telnet:N,negotiate, N a descriptor number");
  }
  if (kind->prefix == "sip:") {
    std::string err;
    // The binding is never shown: a password may have been put in it.
    if (!fossil::sip::ParseBinding(rest, &err)) return Bad(name, "sip:... (" + err + ")", "sip:USER@HOST with its options");
  }
  return std::nullopt;
}

std::vector<BadSetting> CheckEnvironment(char** environment) {
  std::vector<BadSetting> out;
  for (char** e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    // The first '=' ends the name, so a value may contain more of them, as the options of a sip:
    // binding do.
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    std::optional<BadSetting> bad =
        PortOfVariable(name) > 0 ? CheckPortSetting(name, value) : CheckDoorSetting(name, value);
    if (bad) out.push_back(std::move(*bad));
  }
  return out;
}

}  // namespace settings
