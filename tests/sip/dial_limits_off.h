// The door's check-line limits switched off, for the tests that dial the
// UK's drama range (01632 960xxx) on a sip: line: those numbers are no
// line's by libphonenumber's metadata, and the same number is dialled by
// test after test. And the caller's way from the door's start to that dial.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/verify/door_run.h"

namespace sip_test {

inline std::vector<std::pair<std::string, std::string>> DialLimitsOff() {
  return {{"CALPRV_DIAL_KINDS", "any"},
          {"CALPRV_NUMBER_CALLS", "0"},
          {"CALPRV_USER_CALLS", "0"},
          {"CALPRV_DAY_CALLS", "0"},
          {"CALPRV_DAY_VOICE_SECONDS", "0"}};
}

// Starts the door and answers as a caller within the country who types
// 01632 960731 and confirms it; the door dials next. A step that fails
// fails the test and ends the walk there.
inline void DialDramaNumber(verify_test::DoorRun& run) {
  run.Start();
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?")) << run.LogText() << run.door().Screen().Dump();
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within")) << run.CallerScreen().Dump();
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
  ASSERT_TRUE(verify_test::TypeKeys(run.caller(), "01632 960731"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?")) << run.CallerScreen().Dump();
  ASSERT_TRUE(run.caller().Send("y"));
}

}  // namespace sip_test
