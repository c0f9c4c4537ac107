// The door's environment settings checked as the door takes them: each
// CALPRV_* variable the door reads and each FOSSIL_COM<n> value, one rule
// per name, so that the door's start-up and calpcfg's dialogs refuse the
// same values in the same words. A value that is refused is named with the
// variable and what would be accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// A value the door does not take.
struct BadSetting {
  std::string name;      // "CALPRV_INACTIVITY"
  std::string value;     // as set, control bytes shown in caret notation, cut to 80
  std::string accepted;  // "a number of seconds from 1 to 65535"
  // "CALPRV_INACTIVITY=5m is not accepted (accepted: a number of seconds
  // from 1 to 65535)".
  std::string Message() const;
};

// `value` as a message shows it: control bytes in caret notation, cut to 80.
std::string ShownValue(std::string_view value);

// The rule for `name` applied to `value`; nullopt when the value is taken
// (or when no rule here knows the name: the variables read elsewhere with
// their own checks, CALPRV_HOME, CALPRV_VOICE_CODE and CALPRV_VOICE, and
// names the door does not read). An empty value is taken as unset.
std::optional<BadSetting> CheckDoorSetting(std::string_view name, std::string_view value);

// A FOSSIL_COM<n> value as the port layer reads it: a device kind it knows,
// in that kind's form (fd:N and telnet:N with a descriptor number,
// telnet:N,negotiate, a sip: binding that parses); nullopt when it is one.
// Whether the device then opens is for the open to tell.
std::optional<BadSetting> CheckPortSetting(std::string_view name, std::string_view value);

// The port n of "FOSSIL_COM<n>" (1 to 255); 0 for any other name.
int PortOfVariable(std::string_view name);

// Every variable of `environment` (NAME=VALUE strings, as environ) that a
// rule above refuses, in their order.
std::vector<BadSetting> CheckEnvironment(char** environment);

}  // namespace settings
