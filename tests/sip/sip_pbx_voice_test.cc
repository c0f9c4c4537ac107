// The voice code through Asterisk 16: the real door dials the caller's
// number on its sip: line, the PBX answers and records what it hears with
// its own MixMonitor (and talks back, as a telephone does); the test hears
// the code in that recording and types it as the caller.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/sip/dial_limits_off.h"
#include "tests/sip/voice_heard.h"
#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/asterisk_pbx.h"

namespace {

using sippeers::Duration;
using sippeers::Pbx;
using verify_test::DoorRun;

// Runs one call from both ends: the test starts the PBX, hands the door its port and secret file
// through the environment, and answers the door's questions as the caller. It then reads the PBX's
// recording until the digits can be made out, and types them back. The PBX has to be up before the
// door starts, because the binding carries its port.
const std::string kNumber = "01632960731";
constexpr const char* kPassword = "door-Pa55word";
constexpr size_t kDigits = 6;

TEST(SipPbxVoice, CodeHeardInThePbxsOwnRecordingAndTypedAcceptsTheCaller) {
  rig::TempDir dir("sip-pbx-voice");
  Pbx pbx(dir.path(), kPassword);
  const std::string secret = dir.File("secret");
  rig::WriteFile(secret, std::string(kPassword) + "\n");
  chmod(secret.c_str(), 0600);
  DoorRun run;
  run.setup.env.push_back({"FOSSIL_COM3", "sip:door@127.0.0.1:" + std::to_string(pbx.port()) + ";secret=" + secret +
                                              ";register;noanswer=10"});
  // The same kDigits fills this variable, the count asked of the listener and the size asserted
  // below, so the three change together.
  run.setup.env.push_back({"CALPRV_VOICE_CODE", std::to_string(kDigits)});
  // The drama range, dialled by test after test.
  for (const auto& v : sip_test::DialLimitsOff()) run.setup.env.push_back(v);
  run.setup.config.FailureAction = 1;
  run.setup.config.LevelChanges = 3;
  run.setup.config.PassLevel.assign_clean("77");
  run.setup.config.FailLevel.assign_clean("3");
  run.Start();
  ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?")) << run.LogText();
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Are you calling from within"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Your telephone number :"));
  ASSERT_TRUE(verify_test::TypeKeys(run.caller(), "01632 960731"));
  ASSERT_TRUE(run.caller().Send("\r"));
  ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?"));
  ASSERT_TRUE(run.caller().Send("y"));
  ASSERT_TRUE(run.WaitCallerText("Please type the code you hear:", rig::Scaled(rig::Duration(20000))))
      << run.LogText();

  voice_test::Listener ear("en", true);
  std::string code;
  const auto deadline = std::chrono::steady_clock::now() + sippeers::Scaled(Duration(30000));
  // The recording may still be growing, so every pass reads the file afresh. A file that can't be
  // read yet, or isn't at 8000 Hz, counts as no code so far and is tried again after 200 ms.
  while (code.empty() && std::chrono::steady_clock::now() < deadline) {
    voice_test::Wav w;
    if (voice_test::ReadWav(pbx.RecordingPath(), &w) && w.rate == 8000) code = ear.FirstCode(w.samples, kDigits);
    if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // When the deadline passes, code is still empty, and the test stops here instead of typing
  // nothing at the door.
  ASSERT_EQ(code.size(), kDigits) << "the PBX's recording holds no reading";
  ASSERT_TRUE(verify_test::TypeKeys(run.caller(), code));
  ASSERT_TRUE(run.caller().Send("\r"));
  EXPECT_TRUE(run.WaitExit()) << run.door().Screen().Dump();
  // Read after the wait for the door's exit, so that the lines it writes last are there to be
  // found.
  const std::string log = run.LogText();
  EXPECT_NE(log.find("SIP line registered as door at 127.0.0.1:" + std::to_string(pbx.port())), std::string::npos)
      << log;
  EXPECT_NE(log.find("Voice code entered correctly"), std::string::npos) << log;
  EXPECT_NE(log.find("User John Caller has been accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find(code), std::string::npos) << "the code in the log";
  EXPECT_TRUE(pbx.WaitForLog("--->\nBYE sip:", Duration(10000))) << "the door hung up";
}

}  // namespace
