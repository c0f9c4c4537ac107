// The fault and time hooks the tests drive: settings read from the
// environment, compiled in only by a build configured with
// -DCALPRV_TEST_HOOKS=ON (tools/run_tests.sh configures both its builds so).
// Any other build -- Release, `cmake --install`, the Debian package --
// holds neither the code nor the variables' names, and a variable left in a
// BBS's door settings changes nothing.
#pragma once

namespace platform {

enum class TestHook {
  kKillAtWrite,  // CALPRV_KILL_AT_WRITE: the n-th File::Write dies of SIGKILL
  kFailWrites,   // CALPRV_FAIL_WRITES: writes to some files fail as a full disk
  kClock,        // CALPRV_TEST_CLOCK: a fixed local date and time
  kTickMs,       // CALPRV_TEST_TICK_MS: another period for the FOSSIL tick
  kDialWaitMs,   // CALPRV_TEST_DIAL_WAIT_MS: another wait for the modem's reply
  kVerdictWaitMs,  // CALPRV_TEST_VERDICT_WAIT_MS: another bound for the verdict program
  kRecordFileOps,  // CALPRV_RECORD_FILE_OPS: the file layer logs its writes and syncs
  kVoiceEntryMs,   // CALPRV_TEST_VOICE_ENTRY_MS: another time for typing the voice code
  kSyslogFile,     // CALPRV_TEST_SYSLOG: messages for syslog appended to this file instead
  kPauseScale,     // CALPRV_TEST_PAUSE_SCALE: the door's fixed pauses shortened by this factor
  kModemSilenceMs,  // CALPRV_TEST_MODEM_SILENCE_MS: another bound for the modem's silence
};

// True in a build made with the hooks.
bool TestHooksBuiltIn();

// The hook's setting as the environment holds it now (a unit test may set
// it with setenv between two calls), or nullptr when it is unset, empty, or
// the build has no hooks.
const char* TestHookSetting(TestHook hook);

}  // namespace platform
