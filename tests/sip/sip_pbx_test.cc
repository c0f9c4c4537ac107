// The sip: device against Asterisk 16 (chan_sip) on loopback: an account
// with a password, over UDP and TCP, with and without ;register. The PBX
// ties each nonce to its dialog, so every answer to its challenges must go
// in the challenged request's dialog.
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

INSTANTIATE_TEST_SUITE_P(Ways, SipPbx,
                         ::testing::Values(Way{"udp", false}, Way{"tcp", false}, Way{"udp", true},
                                           Way{"tcp", true}),
                         [](const auto& info) {
                           return std::string(info.param.transport) +
                                  (info.param.do_register ? "Registered" : "Unregistered");
                         });

}  // namespace
