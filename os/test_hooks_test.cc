/*
 * Checks first that the build holds the hooks, then takes a table of hooks and variable names
 * through three states: unset, empty and set. The environment changes between the calls within one
 * process, so a value cached by TestHookSetting would show. A wrong name in its switch would show
 * as well, because the table spells the names out again.
 */
#include "os/test_hooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

using platform::TestHook;

// The suite drives the fault and time hooks: a build of it without them
// cannot show what it claims, so this says so first.
TEST(TestHooks, BuiltIntoTheTestBuild) {
  ASSERT_TRUE(platform::TestHooksBuiltIn())
      << "configure the tests' build with -DCALPRV_TEST_HOOKS=ON (tools/run_tests.sh does)";
}

TEST(TestHooks, EachSettingIsReadAnewAndAnEmptyOneIsUnset) {
  const struct {
    TestHook hook;
    const char* name;
  } hooks[] = {{TestHook::kKillAtWrite, "CALPRV_KILL_AT_WRITE"},
               {TestHook::kFailWrites, "CALPRV_FAIL_WRITES"},
               {TestHook::kClock, "CALPRV_TEST_CLOCK"},
               {TestHook::kTickMs, "CALPRV_TEST_TICK_MS"},
               {TestHook::kDialWaitMs, "CALPRV_TEST_DIAL_WAIT_MS"},
               {TestHook::kVerdictWaitMs, "CALPRV_TEST_VERDICT_WAIT_MS"},
               {TestHook::kVoiceEntryMs, "CALPRV_TEST_VOICE_ENTRY_MS"},
               {TestHook::kSyslogFile, "CALPRV_TEST_SYSLOG"},
               {TestHook::kPauseScale, "CALPRV_TEST_PAUSE_SCALE"},
               {TestHook::kModemSilenceMs, "CALPRV_TEST_MODEM_SILENCE_MS"}};
  // Without the hooks the value "7" could not come back; the test above already reports such a
  // build.
  if (!platform::TestHooksBuiltIn()) GTEST_SKIP() << "a build without the test hooks";
  for (const auto& h : hooks) {
    SCOPED_TRACE(h.name);
    // Clears whatever the shell that started the tests may have exported.
    unsetenv(h.name);
    EXPECT_EQ(platform::TestHookSetting(h.hook), nullptr);
    setenv(h.name, "", 1);
    EXPECT_EQ(platform::TestHookSetting(h.hook), nullptr);
    setenv(h.name, "7", 1);
    ASSERT_NE(platform::TestHookSetting(h.hook), nullptr);
    EXPECT_STREQ(platform::TestHookSetting(h.hook), "7");
    // Keeps the setting from reaching tests that run later in this process.
    unsetenv(h.name);
  }
}

}  // namespace
