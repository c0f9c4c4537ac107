// The door's check-line limits switched off, for the tests that dial the
// UK's drama range (01632 960xxx) on a sip: line: those numbers are no
// line's by libphonenumber's metadata, and the same number is dialled by
// test after test.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sip_test {

inline std::vector<std::pair<std::string, std::string>> DialLimitsOff() {
  return {{"CALPRV_DIAL_KINDS", "any"},
          {"CALPRV_NUMBER_CALLS", "0"},
          {"CALPRV_USER_CALLS", "0"},
          {"CALPRV_DAY_CALLS", "0"},
          {"CALPRV_DAY_VOICE_SECONDS", "0"}};
}

}  // namespace sip_test
