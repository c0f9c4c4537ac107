// The check line's limits on a sip: line, on by default: the whole door
// against kamailio (and a baresip line), the calls it makes read from the
// provider's own record.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/verify/door_run.h"
#include "tests/verify/screens.h"
#include "tools/sippeers/sip_peers.h"

namespace {

using Lines = std::vector<std::string>;
using sippeers::Line;
using sippeers::Provider;
using verify_test::DoorRun;

constexpr const char* kPassword = "door-Pa55word";
constexpr const char* kNotAvailable = "The telephone check is not available now.";

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines Startup() { return {"Callprover activated", "Modem response = OK", "Callprovering John Caller"}; }

class SipLimits : public ::testing::Test {
 protected:
  SipLimits() : provider_(peers_dir_.path(), kPassword) {
    secret_ = peers_dir_.File("secret");
    rig::WriteFile(secret_, std::string(kPassword) + "\n");
    chmod(secret_.c_str(), 0600);
  }
  // A door on COM3's sip: line with the limits' defaults, and `env`.
  std::unique_ptr<DoorRun> NewRun(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto run = std::make_unique<DoorRun>();
    run->setup.env.push_back({"FOSSIL_COM3", "sip:door@127.0.0.1:" + std::to_string(provider_.port()) +
                                                 ";secret=" + secret_ + ";noanswer=2"});
    for (const auto& v : env) run->setup.env.push_back(v);
    run->setup.config.FailureAction = 1;
    return run;
  }
  // The caller at home types `typed` and confirms it.
  void Dial(DoorRun& run, const std::string& typed) {
    run.Start();
    ASSERT_TRUE(run.WaitCallerText("Do you wish to continue?")) << run.LogText() << run.door().Screen().Dump();
    ASSERT_TRUE(run.caller().Send("y"));
    ASSERT_TRUE(run.WaitCallerText("Are you calling from within")) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send("y"));
    ASSERT_TRUE(run.WaitCallerText("Your telephone number :")) << run.CallerScreen().Dump();
    ASSERT_TRUE(verify_test::TypeKeys(run.caller(), typed));
    ASSERT_TRUE(run.caller().Send("\r"));
    ASSERT_TRUE(run.WaitCallerText("Did you enter your number correctly?")) << run.CallerScreen().Dump();
    ASSERT_TRUE(run.caller().Send("y"));
  }
  // The INVITEs the provider took from the door for `number`, each once
  // (it challenges the first of each call).
  size_t Invites(const std::string& number) { return provider_.process().Count("AUTHENTICATED INVITE " + number); }

  rig::TempDir peers_dir_{"sip-peers"};
  Provider provider_;
  std::string secret_;
};

TEST_F(SipLimits, APremiumNumberIsNotDialledAndFailsAsABadNumber) {
  auto run = NewRun();
  Dial(*run, "0909 879 0000");
  EXPECT_TRUE(run->WaitCaller([](const rig::ScreenShot& s) { return s.Dump().find("Warning!") != std::string::npos; }))
      << run->CallerScreen().Dump();
  EXPECT_TRUE(run->WaitExit()) << run->door().Screen().Dump();
  EXPECT_EQ(run->LogLines(), (Startup() + Lines{"Number 09098790000 not dialled: premium rate",
                                               "User John Caller has been rejected", "Callprover exiting..."}));
  EXPECT_EQ(run->NumFile(), "09098790000\r\n");
  EXPECT_EQ(provider_.process().Output().find("INVITE"), std::string::npos) << provider_.process().Output();
}

TEST_F(SipLimits, AFixedLineIsDialledWithTheDefaults) {
  const std::string number = "01212345678";
  Line busy(peers_dir_.path(), number, Line::Mode::kBusyWhenInCall, provider_.port());
  Line holder(peers_dir_.path(), "209", Line::Mode::kRing, 0, busy.DirectUri());
  ASSERT_TRUE(busy.process().WaitFor("Call established", sippeers::Duration(10000)));
  auto run = NewRun();
  Dial(*run, "0121 234 5678");
  EXPECT_TRUE(run->WaitExit()) << run->door().Screen().Dump();
  EXPECT_EQ(run->LogLines(), (Startup() + Lines{"Dialling " + number, "Modem response = BUSY",
                                               "User John Caller has been accepted", "Callprover exiting..."}));
  EXPECT_EQ(Invites(number), 1u);
  EXPECT_TRUE(rig::FileExists(run->home() + "/CALPRV.USE"));
}

// Every run counts in the home's CALPRV.USE; each run here has a home of
// its own, so the file goes from one to the next as the nodes of one board
// share it. The provider's 600 answers Busy Everywhere; no country has such
// a number, so the kinds are switched off.
TEST_F(SipLimits, ANumberIsCalledTwiceInAnHourAndNotAThirdTime) {
  std::string use;
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    auto run = NewRun({{"CALPRV_DIAL_KINDS", "any"}});
    if (!use.empty()) rig::WriteFile(run->home() + "/CALPRV.USE", use);
    Dial(*run, "600");
    EXPECT_TRUE(run->WaitExit()) << run->door().Screen().Dump();
    use = rig::ReadFile(run->home() + "/CALPRV.USE");
    if (call < 3) {
      EXPECT_EQ(run->LogLines(), (Startup() + Lines{"Dialling 600", "Modem response = BUSY",
                                                   "User John Caller has been accepted", "Callprover exiting..."}));
      continue;
    }
    EXPECT_EQ(run->LogLines(),
              (Startup() + Lines{"Check call not made: 600 was called 2 times in the last hour (CALPRV_NUMBER_CALLS)",
                                 "Callprover exiting..."}));
    EXPECT_NE(run->CallerScreen().Dump().find(kNotAvailable), std::string::npos) << run->CallerScreen().Dump();
    EXPECT_TRUE(run->ExitInfoNow() == run->ExitInfoBefore()) << "back as he came";
    EXPECT_FALSE(run->NumFileExists());
  }
  EXPECT_EQ(Invites("600"), 2u);
}

// A use file that cannot be counted in makes no call: never a door without
// limits. A FIFO in its place holds no node.
TEST_F(SipLimits, AUseFileThatCannotBeCountedInMakesNoCall) {
  struct Case {
    const char* what;
    std::string log;  // after the home's path
  } const cases[] = {
      {"garbage", "/CALPRV.USE is damaged (not a use file): remove it to count the day's calls anew"},
      {"fifo", "/CALPRV.USE is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = NewRun();
    const std::string path = run->home() + "/CALPRV.USE";
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      rig::WriteFile(path, std::string(500, '\x17'));
    }
    Dial(*run, "0121 234 5678");
    EXPECT_TRUE(run->WaitExit()) << run->door().Screen().Dump();
    EXPECT_EQ(run->LogLines(), (Startup() + Lines{"Check call not made: " + run->home() + c.log,
                                                 "Callprover exiting..."}));
    EXPECT_NE(run->CallerScreen().Dump().find(kNotAvailable), std::string::npos);
    EXPECT_NE(run->door().Raw().find("Check call not made"), std::string::npos) << "the status line";
  }
  EXPECT_EQ(provider_.process().Output().find("INVITE"), std::string::npos);
}

}  // namespace
