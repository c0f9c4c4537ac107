// The door's settings, each checked as the door checks it: one rule per
// name, so that the door at start-up and calpcfg's dialogs refuse the same
// values with the same reasons. A new setting is a row of the table in
// setting_check.cc.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings {

constexpr int kVoiceCodeMinDigits = 4;
constexpr int kVoiceCodeMaxDigits = 8;
// The voice when CALPRV_VOICE is unset or empty.
constexpr const char* kDefaultVoice = "en";

struct SettingRule {
  std::string_view name;  // "CALPRV_VOICE"; a numbered one ends before its number ("FOSSIL_COM")
  bool numbered;          // FOSSIL_COM1 to FOSSIL_COM255
  // "" when the door takes `value`; else why not, naming the setting.
  std::string (*check)(std::string_view name, std::string_view value);
};

// Every setting the rules know, in the order the guide lists them.
std::span<const SettingRule> SettingRules();

// The rule of `name` ("FOSSIL_COM3" finds FOSSIL_COM's); nullptr for none.
const SettingRule* RuleOf(std::string_view name);

// "" when the door takes `value` for `name`; else the door's reason. A name
// without a rule is refused with the names that are known.
std::string CheckSetting(std::string_view name, std::string_view value);

// The known names, for messages: "FOSSIL_COM<n>, CALPRV_VOICE_CODE, ...".
std::string KnownSettingNames();

// The port number n of "FOSSIL_COM<n>" (1 to 255); 0 for any other name.
int FossilPortNumber(std::string_view name);

// CALPRV_VOICE_CODE as the door reads it: the code's length, 0 when the
// variable is unset or empty (no voice code), or what is wrong with it.
struct VoiceCodeSetting {
  int digits = 0;
  std::string error;  // the start-up message, naming the variable
};
VoiceCodeSetting ParseVoiceCodeSetting(const std::optional<std::string>& value);

// CALPRV_VOICE (empty: kDefaultVoice): "" when it names a voice espeak-ng
// has; else the start-up message.
std::string CheckVoiceName(const std::string& voice);

// A FOSSIL_COM<n> value as the port layer opens it: the device kinds'
// forms, and for sip: the binding's options and its secret file. "" when
// it may be opened (whether the device answers is for the open to tell).
std::string CheckPortBinding(std::string_view name, std::string_view value);

}  // namespace settings
