// The whole door with its check line on the sip: device: kamailio as the
// provider, baresip lines as the numbers the callers give.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/host_files.h"
#include "os/bytes.h"
#include "tests/sip/dial_limits_off.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"
#include "tools/sippeers/early_media_callee.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/tone_audio.h"

namespace {

using Lines = std::vector<std::string>;
using sippeers::Line;
using sippeers::Provider;
using verify_test::DoorRun;
using verify_test::ExpectedScreen;

// Digits only, as the door logs and stores the number. The callees register under the same string,
// so what the door dials reaches them.
const std::string kNumber = "01632960731";
constexpr const char* kPassword = "door-Pa55word";

// Takes the left side by value, so the copy can be extended and returned while the caller's list
// stays as it was.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The log of a run that opens its modem and reaches the caller. A run whose start fails shares
// just the first line, so the secret file test spells out its own list.
Lines Startup() { return {"Callprover activated", "Modem response = OK", "Callprovering John Caller"}; }

// Builds the expected exit record by changing two bytes in a copy of the one from before the run.
// Comparing whole records then also catches a change to any other field. The record must reach at
// least two bytes past kSecurityLevel.
std::string WithLevel(std::string record, uint16_t level) {
  bytes::PutU16(reinterpret_cast<uint8_t*>(record.data()) + door::ExitInfoRecord::kSecurityLevel, level);
  return record;
}

::testing::AssertionResult ShowsCaller(const DoorRun& run, const ExpectedScreen& want) {
  // Lives outside the lambda so that the last mismatch outlasts the wait and becomes the failure
  // message; an empty string means the screens match.
  std::string why;
  if (run.WaitCaller([&](const rig::ScreenShot& s) {
        why = want.Compare(s, 1, 25);
        return why.empty();
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

class SipDoor : public ::testing::Test {
 protected:
  // COM3 on the sip: device through `provider`, the secret file with `mode`.
  void BindCheckLine(const Provider& provider, mode_t mode = 0600, int noanswer_s = 2) {
    // Fills in the secret file and run.setup, so it has to be called before the door starts.
    secret_ = peers_dir_.File("secret");
    rig::WriteFile(secret_, std::string(kPassword) + "\n");
    // Sets the mode whatever the umask was when the file was written; the test with 0644 depends
    // on it.
    chmod(secret_.c_str(), mode);
    // noanswer limits how many seconds an unanswered call may last: 2 keeps the ring-out test
    // short, while the early media tests pass 30 so that the tone, not the timeout, decides.
    run.setup.env.push_back({"FOSSIL_COM3", "sip:door@127.0.0.1:" + std::to_string(provider.port()) +
                                                ";secret=" + secret_ + ";noanswer=" + std::to_string(noanswer_s)});
    // The drama range, dialled by test after test.
    for (const auto& v : sip_test::DialLimitsOff()) run.setup.env.push_back(v);
  }
  void ToDialling() { sip_test::DialDramaNumber(run); }

  // Held by the fixture, so it outlives the Provider and Line objects local to each test, which
  // are given its path.
  rig::TempDir peers_dir_{"sip-peers"};
  std::string secret_;
  DoorRun run;
};

TEST_F(SipDoor, NumberRingingALineInACallIsAccepted) {
  Provider provider(peers_dir_.path(), kPassword);
  // The line is busy while it is in another call, so holder first calls it at its direct address.
  // Without the wait for the established call, the door's INVITE could find the line idle and ring
  // it.
  Line busy(peers_dir_.path(), kNumber, Line::Mode::kBusyWhenInCall, provider.port());
  Line holder(peers_dir_.path(), "209", Line::Mode::kRing, 0, busy.DirectUri());
  ASSERT_TRUE(busy.process().WaitFor("Call established", sippeers::Duration(10000)));
  BindCheckLine(provider);
  run.setup.config.LevelChanges = 2;
  run.setup.config.PassLevel.assign_clean("77");
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::ThankYouScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 77));
  EXPECT_FALSE(run.NumFileExists());
  // The provider's own output shows that the call passed through it with accepted credentials,
  // which the door's log alone does not prove.
  EXPECT_TRUE(provider.process().WaitFor("AUTHENTICATED INVITE " + kNumber, sippeers::Duration(5000)));
}

TEST_F(SipDoor, NumberThatRingsOutIsRejected) {
  Provider provider(peers_dir_.path(), kPassword);
  Line ring(peers_dir_.path(), kNumber, Line::Mode::kRing, provider.port());
  // The line rings and does not pick up, so the default noanswer of 2 s ends the call.
  BindCheckLine(provider);
  run.setup.config.FailureAction = 1;
  run.setup.config.LevelChanges = 1;
  run.setup.config.FailLevel.assign_clean("3");
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO ANSWER",
                                              kNumber + " FAILED!", "User John Caller has been rejected",
                                              "Callprover exiting..."}));
  // A failed number is left in the number file, ended by CR LF; an accepted one leaves no file.
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
  EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 3));
  // Giving up must also stop the ringing at the callee. An INVITE without a final response is
  // ended with CANCEL, not BYE.
  EXPECT_TRUE(ring.WaitForRequest("CANCEL", sippeers::Duration(5000)));
}

// A network that plays its tones in early media and sends no final
// response: the door's verdict comes from what the line heard.
TEST_F(SipDoor, BusyToneInEarlyMediaIsAccepted) {
  Provider provider(peers_dir_.path(), kPassword);
  sippeers::CalleeScript script;
  // The script sets no final status, so BUSY has to come from the audio.
  script.audio = sippeers::Cadence(sippeers::TableTone("ITU-T E.180 busy"), 10, -20);
  sippeers::EarlyMediaCallee callee(kNumber, provider.port(), std::move(script));
  BindCheckLine(provider, 0600, 30);
  run.setup.config.LevelChanges = 2;
  run.setup.config.PassLevel.assign_clean("77");
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::ThankYouScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  // The extra note tells a heard tone from a busy response: the call to the line in a call gives
  // the same BUSY without it.
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = BUSY",
                                              "Busy tone heard in early media",
                                              "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 77));
  EXPECT_TRUE(callee.WaitForRequest("CANCEL", sippeers::Duration(5000)));
}

TEST_F(SipDoor, SpecialInformationToneInEarlyMediaIsRejected) {
  Provider provider(peers_dir_.path(), kPassword);
  sippeers::CalleeScript script;
  // One round of the tone and then speech, as networks play it before an announcement. The words
  // that follow must not change the result.
  script.audio = sippeers::Cadence(sippeers::TableTone("special information tone"), 1, -20);
  sippeers::Append(&script.audio, sippeers::Speech("The number you have dialled is not in service."));
  sippeers::EarlyMediaCallee callee(kNumber, provider.port(), std::move(script));
  BindCheckLine(provider, 0600, 30);
  run.setup.config.FailureAction = 1;
  run.setup.config.LevelChanges = 1;
  run.setup.config.FailLevel.assign_clean("3");
  ToDialling();
  EXPECT_TRUE(ShowsCaller(run, verify_test::WarningScreen()));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(), (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO CARRIER",
                                              "Special information tone heard in early media",
                                              kNumber + " FAILED!", "User John Caller has been rejected",
                                              "Callprover exiting..."}));
  EXPECT_EQ(run.NumFile(), kNumber + "\r\n");
  EXPECT_TRUE(run.ExitInfoNow() == WithLevel(run.ExitInfoBefore(), 3));
  EXPECT_TRUE(callee.WaitForRequest("CANCEL", sippeers::Duration(5000)));
}

TEST_F(SipDoor, WrongPasswordIsCannotDialOutWithoutAVerdict) {
  // The secret file still holds kPassword, so the provider refuses the door's credentials. No
  // callee is registered, as the call never gets that far.
  Provider provider(peers_dir_.path(), "not-the-door's-password");
  BindCheckLine(provider);
  run.setup.config.LevelChanges = 3;
  ToDialling();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  EXPECT_EQ(run.LogLines(),
            (Startup() + Lines{"Dialling " + kNumber, "Modem response = NO DIALTONE",
                               "SIP: 407 Proxy Authentication Required after our credentials: check the secret file",
                               "Cannot dial out from modem 2", "Callprover exiting..."}));
  EXPECT_FALSE(run.NumFileExists());
  // Without a verdict the record must stay the same byte for byte, even with LevelChanges at 3.
  EXPECT_TRUE(run.ExitInfoNow() == run.ExitInfoBefore());
  // The log points to the secret file as the cause but must not show what is in it.
  EXPECT_EQ(run.LogText().find(kPassword), std::string::npos);
}

TEST_F(SipDoor, SecretFileOthersMayReadStopsTheStartAndTheLogSaysWhy) {
  Provider provider(peers_dir_.path(), kPassword);
  BindCheckLine(provider, 0644);
  // Starts the door without dialling, because it exits before the caller is asked for a number.
  run.Start();
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  const Lines want{"Callprover activated", "Could not activate Callprover FOSSIL on port 3",
                   "SIP secret file " + secret_ + ": group or others may read or change it (chmod 600 it)",
                   "Callprover exiting to BBS...", "Callprover exiting..."};
  EXPECT_EQ(run.LogLines(), want);
  EXPECT_EQ(run.LogText().find(kPassword), std::string::npos);
  EXPECT_EQ(run.door().Screen().Dump().find(kPassword), std::string::npos);
}

}  // namespace
