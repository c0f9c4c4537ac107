// A door built without the test hooks honours none of them: with every hook
// variable set, calprv_nohooks (the door as a Release build, `cmake
// --install` and the package make it) writes every log line, stamps the real
// time and is never killed, and its program file does not even hold the
// variables' names. The test build's own door, run the same way, does obey
// them, so the settings do reach the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "os/test_hooks.h"
#include "tools/bbsfixture/bbsfixture.h"
#include "tools/rig/caller.h"
#include "tools/rig/modem.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/temp_dir.h"

namespace {

const std::vector<std::pair<std::string, std::string>> kEveryHook = {
    {"CALPRV_KILL_AT_WRITE", "1"},
    {"CALPRV_FAIL_WRITES", "CALPRV.LOG:0"},
    {"CALPRV_TEST_CLOCK", "1999-01-01 00:00:00"},
    {"CALPRV_TEST_TICK_MS", "60000"},
    {"CALPRV_TEST_DIAL_WAIT_MS", "1"},
    {"CALPRV_TEST_VERDICT_WAIT_MS", "1"},
    {"CALPRV_TEST_VOICE_ENTRY_MS", "1"},
    {"CALPRV_TEST_SYSLOG", "/dev/null"},
    {"CALPRV_TEST_PAUSE_SCALE", "0"},
    {"CALPRV_TEST_MODEM_SILENCE_MS", "1"},
};

// One door in a pseudo-terminal, with the check modem on COM3 and a caller
// on COM1, in a temporary BBS of its own.
struct DoorRun {
  rig::TempDir tmp{"nohooks"};
  std::string door_dir = tmp.path() + "/door/";
  std::string work = tmp.path() + "/work/";
  rig::ScriptedModem modem;
  rig::ScriptedCaller caller;
  std::unique_ptr<rig::PtyProcess> door;

  DoorRun(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env) {
    mkdir(door_dir.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    std::string err;
    bbsfixture::Layout host;
    host.config = std::nullopt;
    EXPECT_TRUE(bbsfixture::WriteBbs(work, host, &err)) << err;
    EXPECT_TRUE(bbsfixture::WriteFile(door_dir + "CALPRV.CFG",
                                      bbsfixture::ConfigBytes(bbsfixture::DefaultConfig(door_dir)), &err))
        << err;
    rig::ProcessOptions o;
    o.program = rig::CopyProgram(program, door_dir);
    o.workDir = work;
    o.env = env;
    o.env.push_back(modem.FossilEnv(2));
    o.env.push_back(caller.FossilEnv(0));
    door = std::make_unique<rig::PtyProcess>(o);
  }

  std::string Log() const { return rig::ReadFile(door_dir + "CALPRV.LOG"); }

  bool WaitForLog(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + rig::Scaled(rig::Duration(15000));
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log().find(text) != std::string::npos) return true;
      if (!door->Running()) break;
      usleep(20000);
    }
    return Log().find(text) != std::string::npos;
  }
};

TEST(NoHooks, TheSettingsAreNotReadWithoutTheHooks) {
  for (const auto& [name, value] : kEveryHook) setenv(name.c_str(), value.c_str(), 1);
  EXPECT_FALSE(platform::TestHooksBuiltIn());
  for (auto hook : {platform::TestHook::kKillAtWrite, platform::TestHook::kFailWrites, platform::TestHook::kClock,
                    platform::TestHook::kTickMs, platform::TestHook::kDialWaitMs,
                    platform::TestHook::kVerdictWaitMs, platform::TestHook::kVoiceEntryMs,
                    platform::TestHook::kPauseScale, platform::TestHook::kModemSilenceMs, platform::TestHook::kSyslogFile}) {
    EXPECT_EQ(platform::TestHookSetting(hook), nullptr) << int(hook);
  }
  for (const auto& hook : kEveryHook) unsetenv(hook.first.c_str());
}

TEST(NoHooks, TheProgramHoldsNoHookName) {
  const std::string without = rig::ReadFile(rig::ProgramPath("calprv_nohooks"));
  const std::string with = rig::ReadFile(rig::ProgramPath("calprv"));
  ASSERT_FALSE(without.empty());
  for (const auto& hook : kEveryHook) {
    EXPECT_EQ(without.find(hook.first), std::string::npos) << hook.first;
    EXPECT_NE(with.find(hook.first), std::string::npos) << hook.first;
  }
}

// Start-up to the verification, then an orderly end: every write goes down,
// the stamps are today's, and the long tick would have kept the modem's
// reply from ever being read.
TEST(NoHooks, TheDoorRunsAsIfNoHookWereSet) {
  DoorRun run("calprv_nohooks", kEveryHook);
  ASSERT_TRUE(run.WaitForLog("Callprovering Carl Caller")) << run.door->Screen().Dump() << run.Log();
  run.door->Kill(SIGTERM);
  auto st = run.door->WaitExit(rig::Scaled(rig::Duration(20000)));
  ASSERT_TRUE(st) << run.door->Screen().Dump();
  EXPECT_EQ(st->Str(), "exit 0");
  const std::string log = run.Log();
  EXPECT_NE(log.find("Callprover exiting...\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("> 01-Jan 00:00:00"), std::string::npos) << log;
  EXPECT_EQ(log.compare(0, 2, "> "), 0) << log;
}

// The control: the test build's door, given the same kill hook, dies at its
// first write.
TEST(NoHooks, TheTestBuildsDoorObeysThem) {
  DoorRun run("calprv", {{"CALPRV_KILL_AT_WRITE", "1"}});
  auto st = run.door->WaitExit(rig::Scaled(rig::Duration(20000)));
  ASSERT_TRUE(st) << run.door->Screen().Dump();
  EXPECT_EQ(st->Str(), "signal 9") << run.Log();
}

}  // namespace
