// The sip: device against Asterisk 16 (chan_sip) on loopback: an account
// with a password, over UDP and TCP, with and without ;register. The PBX
// ties each nonce to its dialog, so every answer to its challenges must go
// in the challenged request's dialog.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/asterisk_pbx.h"

namespace {

using sippeers::Duration;
using sippeers::Pbx;
using siptest::Modem;

constexpr const char* kPassword = "Pbx-s3cret";

std::string Secret(rig::TempDir& dir, const std::string& password) {
  std::string path = dir.File("secret");
  rig::WriteFile(path, password + "\n");
  chmod(path.c_str(), 0600);
  return path;
}

std::string Binding(const Pbx& pbx, const std::string& secret, const std::string& extra) {
  return "sip:door@127.0.0.1:" + std::to_string(pbx.port()) + ";secret=" + secret + ";noanswer=3" + extra;
}

// The first line of each SIP message in the PBX's log, with the line
// before it (which way it went), for a failure's message.
std::string Messages(Pbx& pbx) {
  const std::string log = pbx.Log();
  std::string out;
  for (size_t at = log.find("--->\n"); at != std::string::npos; at = log.find("--->\n", at + 5)) {
    size_t from = log.rfind("<---", at);
    out += log.substr(from, at + 5 - from) + log.substr(at + 5, log.find('\n', at + 5) - at - 5) + "\n";
  }
  return out;
}

struct Way {
  const char* transport;  // the binding's ;transport=
  bool do_register;
};

class SipPbx : public ::testing::TestWithParam<Way> {
 protected:
  std::string Extra() const {
    return std::string(";transport=") + GetParam().transport + (GetParam().do_register ? ";register" : "");
  }
  rig::TempDir dir_{"sippbx"};
};

TEST_P(SipPbx, EveryResultOfTheDialplan) {
  Pbx pbx(dir_.path(), kPassword);
  Modem modem(Binding(pbx, Secret(dir_, kPassword), Extra()));
  ASSERT_TRUE(modem.ok()) << fossil::InitializeFailure();
  if (GetParam().do_register) {
    EXPECT_EQ(modem.WaitForNote(), "SIP line registered as door at 127.0.0.1:" + std::to_string(pbx.port()));
    EXPECT_TRUE(pbx.WaitForLog("Registered SIP 'door'", Duration(5000))) << pbx.Log();
  }
  const struct {
    const char* number;
    const char* result;
    const char* note;  // the log line that comes with it ("" none)
  } dials[] = {
      {"486", "BUSY", ""},
      {"180", "NO ANSWER", ""},   // rings out: cancelled at the no-answer time
      {"4801", "NO ANSWER", ""},  // the PBX ends the ring
      {"403", "NO CARRIER", "SIP: 403 Forbidden"},  // after 100 Trying: the PBX refuses the number
      {"999", "NO CARRIER", "SIP: 404 Not Found"},
      {"200", "CONNECT", ""},
  };
  for (const auto& d : dials) {
    SCOPED_TRACE(d.number);
    EXPECT_EQ(modem.Dial(d.number), d.result);
    if (*d.note) {
      EXPECT_EQ(modem.WaitForNote(Duration(2000)), d.note);
    }
  }
  EXPECT_TRUE(pbx.WaitForLog("CANCEL sip:180@", Duration(5000))) << "the ring out was cancelled";
  EXPECT_TRUE(pbx.WaitForLog("BYE sip:", Duration(5000))) << "the answered call was ended";
  EXPECT_EQ(pbx.CountLog("Wrong password"), 0u);
  EXPECT_EQ(pbx.Log().find(kPassword), std::string::npos) << "the password never crosses the wire";
}

TEST_P(SipPbx, WrongPasswordIsNoDialtoneAndTheLogSaysSo) {
  Pbx pbx(dir_.path(), "the-right-one");
  Modem modem(Binding(pbx, Secret(dir_, kPassword), Extra()));
  ASSERT_TRUE(modem.ok());
  if (GetParam().do_register) {
    EXPECT_EQ(modem.WaitForNote(),
              "SIP line not registered: 403 Forbidden after our credentials: check the secret file");
  }
  EXPECT_EQ(modem.Dial("486"), "NO DIALTONE");
  const std::string note = modem.WaitForNote(Duration(2000));
  // chan_sip refuses a wrong digest with 403.
  const std::string want = GetParam().do_register ? "SIP line not registered: 403 Forbidden after our credentials"
                                                  : "SIP: 403 Forbidden after our credentials";
  EXPECT_EQ(note.rfind(want, 0), 0u) << note;
}

// Session timers of 90 s, refreshed by the PBX (uas) or by us (uac): the
// call kept up for a reading lives on past the interval's end.
class SipPbxSessionTimer : public ::testing::TestWithParam<const char*> {
 protected:
  rig::TempDir dir_{"sippbx"};
};

TEST_P(SipPbxSessionTimer, KeepsASeventyFiveSecondCallUp) {
  const std::string refresher = GetParam();
  sippeers::PbxOptions options;
  options.refresher = refresher;
  options.session_expires = 90;
  Pbx pbx(dir_.path(), kPassword, options);
  Modem modem(Binding(pbx, Secret(dir_, kPassword), ""));
  ASSERT_TRUE(modem.ok());
  auto tone = std::make_shared<std::vector<int16_t>>(8000, int16_t(0));
  for (size_t i = 0; i < 4000; ++i) (*tone)[i] = int16_t(8000 * ((i / 10) % 2 ? 1 : -1));
  ASSERT_TRUE(fossil::SetVoicePrompt(siptest::kPort, tone, 90));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(modem.Dial("300"), "CONNECT");
  EXPECT_NE(pbx.Log().find("Session-Expires: 90;refresher=" + refresher), std::string::npos);
  // The refresh: our re-INVITE (after the INVITE and its answered
  // challenge), or the PBX's, each answered 200.
  // (The PBX logs what it reads after "--->", what it sends after ":".)
  const std::string refresh = refresher == "uac" ? "--->\nINVITE sip:300@" : "\nINVITE sip:door@";
  const size_t before = refresher == "uac" ? 2 : 0;
  EXPECT_TRUE(pbx.WaitForLog(refresh, Duration(60000), before + 1)) << "no refresh by 60 s\n" << Messages(pbx);
  const auto refreshed = std::chrono::steady_clock::now() - start;
  if (refresher == "uac") {
    EXPECT_GE(refreshed, std::chrono::seconds(39)) << "refreshed at about half the interval";
    EXPECT_LE(refreshed, std::chrono::seconds(55));
  }
  if (refresher == "uas") {
    EXPECT_TRUE(pbx.WaitForLog("--->\nSIP/2.0 200 OK", Duration(5000))) << "we answered its refresh";
  }
  // Up at 75 s: no line from the device meanwhile.
  const auto left = std::chrono::seconds(75) - (std::chrono::steady_clock::now() - start);
  EXPECT_EQ(modem.Reply(std::chrono::duration_cast<Duration>(left), /*scaled=*/false), "")
      << "the call ended before 75 s";
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_TRUE(pbx.WaitForLog("--->\nBYE sip:", Duration(5000))) << "our BYE ends the call";
  EXPECT_EQ(pbx.CountLog("SIP/2.0 481"), 0u) << "the dialog was there to the end";
  EXPECT_EQ(pbx.CountLog("Session timer expired"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refreshers, SipPbxSessionTimer, ::testing::Values("uas", "uac"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Ways, SipPbx,
                         ::testing::Values(Way{"udp", false}, Way{"tcp", false}, Way{"udp", true},
                                           Way{"tcp", true}),
                         [](const auto& info) {
                           return std::string(info.param.transport) +
                                  (info.param.do_register ? "Registered" : "Unregistered");
                         });

}  // namespace
