// Each rule with the values it takes and those it refuses, in the words the
// door and calpcfg show.
#include "settings/environment_check.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

// Used by both table tests: the first runs its rows through CheckDoorSetting, the second through
// CheckPortSetting.
struct Case {
  const char* name;
  const char* value;
  const char* message;  // "" when taken
};

// The messages are compared whole, so a change to a rule's wording has to be made here as well.
// Rows sit on both sides of the limits: 65535 seconds is taken and 65536 refused, 1000001 is one
// above the largest budget. The ESC row shows that a control byte reaches the message as ^[ and
// not raw, and CALPRV_SYSOP that a name without a rule is taken with any value.
TEST(EnvironmentCheck, EachRuleTakesItsValuesAndNamesWhatItAccepts) {
  const Case cases[] = {
      {"CALPRV_VERDICT_EXIT", "1", ""},
      {"CALPRV_VERDICT_EXIT", "0", ""},
      {"CALPRV_VERDICT_EXIT", "", ""},
      {"CALPRV_VERDICT_EXIT", "yes",
       "CALPRV_VERDICT_EXIT=yes is not accepted (accepted: 1 for exit codes that tell the verdict, 0 or unset for 0 "
       "always)"},
      {"CALPRV_VERDICT_EXIT", "true",
       "CALPRV_VERDICT_EXIT=true is not accepted (accepted: 1 for exit codes that tell the verdict, 0 or unset for 0 "
       "always)"},
      {"CALPRV_INACTIVITY", "300", ""},
      {"CALPRV_INACTIVITY", "65535", ""},
      {"CALPRV_INACTIVITY", "5m",
       "CALPRV_INACTIVITY=5m is not accepted (accepted: a number of seconds from 1 to 65535)"},
      {"CALPRV_INACTIVITY", "0", "CALPRV_INACTIVITY=0 is not accepted (accepted: a number of seconds from 1 to 65535)"},
      {"CALPRV_INACTIVITY", "65536",
       "CALPRV_INACTIVITY=65536 is not accepted (accepted: a number of seconds from 1 to 65535)"},
      {"CALPRV_CHARSET", "UTF-8", ""},
      {"CALPRV_CHARSET", "utf8", ""},
      {"CALPRV_CHARSET", "cp437", ""},
      {"CALPRV_CHARSET", "utf-9",
       "CALPRV_CHARSET=utf-9 is not accepted (accepted: utf-8 (or utf8), or cp437 or unset for code page 437)"},
      {"CALPRV_ON_VERDICT", "/bin/true", ""},
      {"CALPRV_ON_VERDICT", "verdict.sh",
       "CALPRV_ON_VERDICT=verdict.sh is not accepted (accepted: the absolute path of a program this user may run)"},
      {"CALPRV_ON_VERDICT", "/nonexistent/verdict",
       "CALPRV_ON_VERDICT=/nonexistent/verdict (No such file or directory) is not accepted (accepted: the absolute "
       "path of a program this user may run)"},
      {"CALPRV_ON_VERDICT", "/etc/passwd",
       "CALPRV_ON_VERDICT=/etc/passwd (not a program this user may run) is not accepted (accepted: the absolute "
       "path of a program this user may run)"},
      {"CALPRV_INACTIVITY", "\x1b[2J", "CALPRV_INACTIVITY=^[[2J is not accepted (accepted: a number of seconds from 1 to 65535)"},
      {"CALPRV_HOST_CUTS_OFF", "1", ""},
      {"CALPRV_HOST_CUTS_OFF", "yes",
       "CALPRV_HOST_CUTS_OFF=yes is not accepted (accepted: 1 when the host cuts the caller off itself, 0 or unset "
       "when it does not)"},
      {"CALPRV_DECLINE", "stay", ""},
      {"CALPRV_DECLINE", "Stay", "CALPRV_DECLINE=Stay is not accepted (accepted: stay to keep a caller who declines, or unset)"},
      {"CALPRV_STDIO_SOCKET", "7", ""},
      {"CALPRV_STDIO_SOCKET", "%H",
       "CALPRV_STDIO_SOCKET=%H is not accepted (accepted: the descriptor number of the caller's socket)"},
      {"CALPRV_DIAL_KINDS", "any", ""},
      {"CALPRV_DIAL_KINDS", "fixed, mobile", ""},
      {"CALPRV_DIAL_KINDS", "cheap",
       "CALPRV_DIAL_KINDS=cheap is not accepted (accepted: any, or kinds separated by commas: fixed, mobile, "
       "fixed-or-mobile, voip, personal, toll-free, pager, uan, shared-cost, premium, voicemail, unknown)"},
      {"CALPRV_REGION", "de", ""},
      {"CALPRV_REGION", "UK",
       "CALPRV_REGION=UK is not accepted (accepted: an ISO 3166 country code libphonenumber knows, such as GB, DE or "
       "US)"},
      {"CALPRV_DAY_CALLS", "0", ""},
      {"CALPRV_NUMBER_CALLS", "2/h",
       "CALPRV_NUMBER_CALLS=2/h is not accepted (accepted: a whole number from 0 (no limit) to 1000000)"},
      {"CALPRV_DAY_VOICE_SECONDS", "1000001",
       "CALPRV_DAY_VOICE_SECONDS=1000001 is not accepted (accepted: a whole number from 0 (no limit) to 1000000)"},
      {"CALPRV_SYSOP", "anything at all", ""},
  };
  for (const Case& c : cases) {
    // The trace names the row, since every row fails at the same line.
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const std::optional<BadSetting> bad = CheckDoorSetting(c.name, c.value);
    // No refusal is compared as the empty string, so one check covers taken and refused rows
    // alike.
    EXPECT_EQ(bad ? bad->Message() : "", c.message);
  }
}

// Two stages are covered. "stdoi" and "simm:BUSY" match no kind at all and get the list of kinds,
// while "fd:x" and "telnet:5,negotiat" match a kind but break its form and get that form only.
TEST(EnvironmentCheck, PortBindingsAreKindsTheirFormsAndNothingElse) {
  // The full text of the forms, with sip: among them, so this also fails if the SIP kind has not
  // been added by the time the message is built.
  const std::string kinds = "a device, fd:N, stdio, telnet:N, sim:REPLY or sip:USER@HOST";
  const Case cases[] = {
      {"FOSSIL_COM1", "stdio", ""},
      {"FOSSIL_COM3", "sim:BUSY", ""},
      {"FOSSIL_COM2", "/dev/ttyACM9", ""},  // whether it opens is the open's to tell
      {"FOSSIL_COM1", "fd:5", ""},
      {"FOSSIL_COM1", "telnet:5,negotiate", ""},
      {"FOSSIL_COM1", "stdoi", ""},
      {"FOSSIL_COM3", "simm:BUSY", ""},
      {"FOSSIL_COM1", "fd:x", "FOSSIL_COM1=fd:x is not accepted (accepted: fd:N, N a descriptor number)"},
      {"FOSSIL_COM1", "telnet:5,negotiat",
       "FOSSIL_COM1=telnet:5,negotiat is not accepted (accepted: telnet:N or telnet:N,negotiate, N a descriptor "
       "number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const std::optional<BadSetting> bad = CheckPortSetting(c.name, c.value);
    std::string want = c.message;
    // These two rows carry an empty message in the table although they are refused; the expected
    // text is put together here because it contains the list of kinds.
    if (std::string(c.value) == "stdoi" || std::string(c.value) == "simm:BUSY")
      want = std::string(c.name) + "=" + c.value + " is not accepted (accepted: " + kinds + ")";
    EXPECT_EQ(bad ? bad->Message() : "", want);
  }
  // A sip: binding is never quoted: a password may be in it.
  const std::optional<BadSetting> sip = CheckPortSetting("FOSSIL_COM3", "sip:user:secret@");
  // An assertion and not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(sip);
  // The binding has no host after the '@' and is refused, but neither the value nor the reason in
  // the message may repeat what was typed.
  EXPECT_EQ(sip->Message().find("secret"), std::string::npos) << sip->Message();
}

// FOSSIL_COMX has no port number, so it goes to the door's rules, where no name matches, and is
// passed over just like PATH. Of the five entries only the first and the third are refused, and
// they come out in that order.
TEST(EnvironmentCheck, TheEnvironmentIsCheckedNameByName) {
  // Arrays and not literals, because the function takes char** as environ has it, and a string
  // literal does not convert to char*.
  char a[] = "CALPRV_INACTIVITY=5m", b[] = "PATH=/bin", c[] = "FOSSIL_COM3=simm:BUSY", d[] = "FOSSIL_COMX=junk",
       e[] = "CALPRV_CHARSET=utf-8";
  // The null pointer ends the list; the loop in CheckEnvironment has no other way to find its end.
  char* env[] = {a, b, c, d, e, nullptr};
  const std::vector<BadSetting> bad = CheckEnvironment(env);
  // Stops the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].name, "CALPRV_INACTIVITY");
  EXPECT_EQ(bad[1].name, "FOSSIL_COM3");
  // The edges of the port number: 255 is the last port, 256 has the right form but is out of
  // range, and 01 is refused for its leading zero.
  EXPECT_EQ(PortOfVariable("FOSSIL_COM255"), 255);
  EXPECT_EQ(PortOfVariable("FOSSIL_COM256"), 0);
  EXPECT_EQ(PortOfVariable("FOSSIL_COM01"), 0);
}

}  // namespace
}  // namespace settings
