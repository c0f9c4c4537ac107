/*
 * Holds the table of settings a line file may contain and the check behind each. CheckSetting
 * finds the row through RuleOf and calls its function, which returns an empty string for a value
 * that is taken and otherwise the reason in words. The small wrappers give the parsers the common
 * signature that the table needs. RuleOf, KnownSettingNames and SettingRules read the same table,
 * so a new row is at once accepted, checked and listed in messages.
 */
#include "settings/setting_check.h"

#include <algorithm>

#include "media/speech.h"
#include "settings/dial_limit_settings.h"
#include "settings/environment_check.h"
#include "port/fossil_kinds.h"
#include "sip/sip_binding.h"
#include "sip/sip_device.h"

namespace settings {
namespace {

std::string CheckVoiceCode(std::string_view, std::string_view value) {
  return ParseVoiceCodeSetting(std::string(value)).error;
}

std::string CheckVoice(std::string_view, std::string_view value) { return CheckVoiceName(std::string(value)); }

// The check line's limits (dial_limit_settings.h); empty is the default.
std::string CheckDialKinds(std::string_view, std::string_view value) {
  // Empty has to be caught before the parser is called, since here it stands for the default and
  // is not a list to be parsed.
  return value.empty() ? "" : ParseDialKinds(value).error;
}
std::string CheckRegionSetting(std::string_view, std::string_view value) {
  return value.empty() ? "" : CheckRegion(value);
}
std::string CheckBudget(std::string_view name, std::string_view value) {
  std::string error;
  // Only the message is wanted, so the parsed number is dropped. For an empty value the parser is
  // not called and the error stays empty.
  if (!value.empty()) ParseBudget(name, value, &error);
  return error;
}

// The order of the rows is the order in which messages list the known names. In a numbered row the
// name is a prefix to be followed by a port number; the others must match in full, so CALPRV_VOICE
// does not catch CALPRV_VOICE_CODE.
constexpr SettingRule kRules[] = {
    {"FOSSIL_COM", true, &CheckPortBinding},
    {"CALPRV_VOICE_CODE", false, &CheckVoiceCode},
    {"CALPRV_VOICE", false, &CheckVoice},
    {"CALPRV_DIAL_KINDS", false, &CheckDialKinds},
    {"CALPRV_REGION", false, &CheckRegionSetting},
    {"CALPRV_NUMBER_CALLS", false, &CheckBudget},
    {"CALPRV_USER_CALLS", false, &CheckBudget},
    {"CALPRV_DAY_CALLS", false, &CheckBudget},
    {"CALPRV_DAY_VOICE_SECONDS", false, &CheckBudget},
};

}  // namespace

std::span<const SettingRule> SettingRules() { return kRules; }

int FossilPortNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "FOSSIL_COM";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12. Three digits at most
    // were let in, so n cannot pass 999.
    n = n * 10 + (c - '0');
  }
  return n <= 255 ? n : 0;
}

const SettingRule* RuleOf(std::string_view name) {
  for (const SettingRule& r : kRules) {
    if (r.numbered ? FossilPortNumber(name) > 0 && name.substr(0, r.name.size()) == r.name : name == r.name)
      return &r;
  }
  return nullptr;
}

std::string KnownSettingNames() {
  std::string out;
  for (const SettingRule& r : kRules) {
    if (!out.empty()) out += ", ";
    out += std::string(r.name) + (r.numbered ? "<n>" : "");
  }
  return out;
}

std::string CheckSetting(std::string_view name, std::string_view value) {
  const SettingRule* rule = RuleOf(name);
  // The message repeats the name but not the value.
  if (!rule) return "unknown setting " + std::string(name) + " (known: " + KnownSettingNames() + ")";
  return rule->check(name, value);
}

// Unset and empty both return the setting as it is by default, without an error. The value is the
// count of digits the code shall have, not a code: "6" is taken, while "12" is refused for its
// second character.
VoiceCodeSetting ParseVoiceCodeSetting(const std::optional<std::string>& value) {
  VoiceCodeSetting s;
  if (!value || value->empty()) return s;
  const std::string& v = *value;
  const bool one_digit = v.size() == 1 && v[0] >= '0' && v[0] <= '9';
  if (!one_digit || v[0] - '0' < kVoiceCodeMinDigits || v[0] - '0' > kVoiceCodeMaxDigits) {
    s.error = "CALPRV_VOICE_CODE must be a number of digits from 4 to 8, not \"" + ShownValue(v) + "\"";
    return s;
  }
  s.digits = v[0] - '0';
  return s;
}

std::string CheckVoiceName(const std::string& value) {
  // An empty value is checked as the default voice, so a system that lacks this voice gives an
  // error for it too.
  const std::string voice = value.empty() ? kDefaultVoice : value;
  // A name is letters, digits and - + _ only; anything else is no voice.
  const bool plain = voice.size() <= 40 && std::all_of(voice.begin(), voice.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '+' || c == '_';
                     });
  // Names with other characters stop here and are never passed on to the speech layer.
  if (!plain)
    return "CALPRV_VOICE is not the name of a voice: \"" + ShownValue(voice) + "\" (a name is letters, digits, - + and _)";
  if (const std::string why = platform::CheckSpeechVoice(voice); !why.empty()) return "CALPRV_VOICE: " + why;
  return "";
}

// A sip: binding is parsed in full and its secret file, if it names one, is read, so that a
// missing or refused file shows up now and not when the line is opened. Any other value has only
// to match a device kind.
std::string CheckPortBinding(std::string_view name, std::string_view value) {
  const std::string n(name);
  fossil::AddSipDeviceKind();
  if (value.empty()) return n + " is empty (accepted: " + fossil::DeviceKindForms() + ")";
  if (value.substr(0, 4) == "sip:") {
    std::string err;
    std::optional<fossil::sip::Binding> b = fossil::sip::ParseBinding(value.substr(4), &err);
    if (!b) return n + ": " + err;
    if (!b->secret_file.empty()) {
      std::string password;
      const bool ok = fossil::sip::ReadSecret(b->secret_file, &password, &err);
      // The password was read only to see whether it can be; it is overwritten before either
      // return.
      std::fill(password.begin(), password.end(), '\0');
      if (!ok) return n + ": " + err;
    }
    return "";
  }
  if (!fossil::KindOf(value)) return n + " names no device (accepted: " + fossil::DeviceKindForms() + ")";
  return "";
}

}  // namespace settings
