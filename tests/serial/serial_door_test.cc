// The real door on its serial lines: start-up with the check modem, the
// caller's line given as a pseudo-terminal, as stdio or refused, and the
// limits and the carrier watched in the introduction's key wait.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

std::string Join(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// A BBS and the door's own directory under one temporary directory, the
// check modem on COM2.
struct RealDoor {
  // Declared before home and bbs because their initialisers call tmp.path(), and members are built
  // in order of declaration.
  rig::TempDir tmp{"serialdoor"};
  std::string home = tmp.path() + "/door/";
  std::string bbs = tmp.path() + "/bbs/";
  bbsfixture::Layout host;
  rig::ProcessOptions options;

  RealDoor() {
    mkdir(home.c_str(), 0755);
    mkdir(bbs.c_str(), 0755);
    // Both directories must exist by now: the program goes into home, and the door runs with bbs
    // as its working directory.
    options.program = rig::CopyProgram("calprv", home);
    options.workDir = bbs;
    host.config = bbsfixture::DefaultConfig(home);
    // The digit counts from one and FossilEnv from zero, so "2" here pairs with modem.FossilEnv(1)
    // in the tests.
    host.config->ComPort.set("2");
    host.config->ModemInit.set("ATZ");
    host.config->OkResponse.set("OK");
    host.config_dir = home;
    options.env = {{"RA", bbs}, {"CALPRV_TEST_TICK_MS", "5"}};
  }
  // Writes the host's files from `host`, then hands over `options`, so a test must change either
  // of them before this call. EXPECT is used because ASSERT needs a function returning void; after
  // a failed write the door is still started.
  std::unique_ptr<rig::PtyProcess> Start() {
    std::string err;
    EXPECT_TRUE(bbsfixture::WriteBbs(bbs, host, &err)) << err;
    return std::make_unique<rig::PtyProcess>(options);
  }
  Lines Log() const {
    Lines out;
    std::string all = rig::ReadFile(home + "CALPRV.LOG");
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find("\r\n", pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      // Cuts the 23-character stamp. A shorter line is kept whole, since substr(23) would throw on
      // it; one of exactly 23 becomes empty.
      out.push_back(line.size() >= 23 ? line.substr(23) : line);
      pos = end + 2;
    }
    return out;
  }
};

// A failed ASSERT returns from this helper alone; the calling test goes on.
void ExpectExit0(rig::PtyProcess& door) {
  auto st = door.WaitExit();
  ASSERT_TRUE(st) << door.Screen().Dump();
  EXPECT_EQ(st->Str(), "exit 0");
}

TEST(SerialDoor, StartUpInitialisesTheModemAndLosesTheCallerInTheKeyWait) {
  RealDoor d;
  rig::ScriptedCaller caller;
  rig::ScriptedModem modem;  // "\r\nOK\r\n": the third attempt reads OK
  d.options.env.push_back(caller.FossilEnv(0));
  d.options.env.push_back(modem.FossilEnv(1));
  auto door = d.Start();
  ASSERT_TRUE(caller.WaitForText("Do you wish to continue?")) << caller.Screen().Dump();
  EXPECT_EQ(modem.Commands(), (Lines{"ATZ", "ATZ", "ATZ"}));
  caller.HangUp();
  ExpectExit0(*door);
  EXPECT_TRUE(door->WaitForText("Returning to the BBS....")) << door->Screen().Dump();
  // Searched in the raw output because the exit routine has cleared the screen by now.
  EXPECT_NE(door->Raw().find("carrier!"), std::string::npos);
  EXPECT_EQ(d.Log(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Carl Caller",
                            "Lost carrier!", "Callprover exiting..."}));
}

TEST(SerialDoor, TimeUsedUpShowsTheBoxAtTheFirstKeyWait) {
  RealDoor d;
  d.host.exit_info->MinutesLeft = 0;
  rig::SocketCaller caller;
  rig::ScriptedModem modem;
  d.options.passFds = {caller.ChildFd()};
  d.options.env.push_back(caller.FossilEnv(0));
  d.options.env.push_back(modem.FossilEnv(1));
  auto door = d.Start();
  // The door has inherited its own copy of this descriptor. One left open here could hold the
  // socket open and keep WaitForEof from succeeding.
  caller.CloseChildEnd();
  EXPECT_TRUE(caller.WaitForText("session has been used up.")) << caller.Screen().Dump();
  EXPECT_TRUE(caller.WaitForEof());
  ExpectExit0(*door);
  Lines log = d.Log();
  // Without this guard, size() - 3 would wrap round on a shorter log. Counting from the end leaves
  // the start-up lines out of the comparison.
  ASSERT_GE(log.size(), 3u) << Join(log);
  EXPECT_EQ(log[log.size() - 3], "User ran out of session time");
  EXPECT_EQ(log[log.size() - 2], "Disconnecting Carl Caller...");
  EXPECT_EQ(log.back(), "Callprover exiting...");
}

TEST(SerialDoor, CallerComPortZeroNamesNoPort) {
  RealDoor d;
  d.host.modem_ra->CallerComPort = 0;
  rig::ScriptedCaller caller;
  d.options.env.push_back(caller.FossilEnv(0));
  // As a byte, 0 - 1 wraps to 255, which counted from one is COM256. A door that took the wrapped
  // number would find a working modem there and start, failing the checks below.
  d.options.env.push_back({"FOSSIL_COM256", "sim:BUSY"});  // what port 0 - 1 would be
  auto door = d.Start();
  ExpectExit0(*door);
  EXPECT_TRUE(door->WaitForText("\u25A0 Callprover exiting to BBS...")) << door->Screen().Dump();
  EXPECT_TRUE(door->Screen().Contains("\u25A0 Could not activate FOSSIL driver"));
  // The run ends before the closing "Callprover exiting..." line that the other runs log.
  EXPECT_EQ(d.Log(), (Lines{"Callprover activated", "Could not activate FOSSIL driver",
                            "MODEM.RA names no COM port for the caller", "Callprover exiting to BBS..."}));
}

TEST(SerialDoor, CallerOnStdioWithTheSimulatedModem) {
  RealDoor d;
  d.options.env.push_back({"FOSSIL_COM1", "stdio"});
  d.options.env.push_back({"FOSSIL_COM2", "sim:BUSY"});
  d.options.encoding = rig::Encoding::Cp437;
  auto door = d.Start();
  ASSERT_TRUE(door->WaitForText("Do you wish to continue?")) << door->Screen().Dump();
  // The raw output is searched, so a status line drawn and then cleared would be caught too.
  EXPECT_EQ(door->Raw().find("Initialising the Callprover modem"), std::string::npos)
      << "status lines stay off the caller's screen";
  door->HangUp();
  auto st = door->WaitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Str(), "exit 0");
  EXPECT_EQ(d.Log(), (Lines{"Callprover activated", "Modem response = OK", "Callprovering Carl Caller",
                            "Lost carrier!", "Callprover exiting..."}));
}

}  // namespace
