// The one place the test hooks' settings are read. Without CALPRV_TEST_HOOKS
// this file compiles to two functions that report nothing.
#include "os/test_hooks.h"

#include <cstdlib>

namespace platform {

#if defined(CALPRV_TEST_HOOKS) && CALPRV_TEST_HOOKS

bool TestHooksBuiltIn() { return true; }

const char* TestHookSetting(TestHook hook) {
  // Stays null when `hook` holds no listed enumerator, since the switch has no default; the check
  // below it then reports no setting.
  const char* name = nullptr;
  switch (hook) {
    case TestHook::kKillAtWrite:
      name = "CALPRV_KILL_AT_WRITE";
      break;
    case TestHook::kFailWrites:
      name = "CALPRV_FAIL_WRITES";
      break;
    case TestHook::kClock:
      name = "CALPRV_TEST_CLOCK";
      break;
    case TestHook::kTickMs:
      name = "CALPRV_TEST_TICK_MS";
      break;
    case TestHook::kDialWaitMs:
      name = "CALPRV_TEST_DIAL_WAIT_MS";
      break;
    case TestHook::kVerdictWaitMs:
      name = "CALPRV_TEST_VERDICT_WAIT_MS";
      break;
    case TestHook::kRecordFileOps:
      name = "CALPRV_RECORD_FILE_OPS";
      break;
    case TestHook::kVoiceEntryMs:
      name = "CALPRV_TEST_VOICE_ENTRY_MS";
      break;
    case TestHook::kSyslogFile:
      name = "CALPRV_TEST_SYSLOG";
      break;
    case TestHook::kPauseScale:
      name = "CALPRV_TEST_PAUSE_SCALE";
      break;
    case TestHook::kModemSilenceMs:
      name = "CALPRV_TEST_MODEM_SILENCE_MS";
      break;
  }
  if (!name) return nullptr;
  // getenv points into the environment itself, so a later setenv or unsetenv of this name may
  // invalidate the result; use or copy it before then.
  const char* v = std::getenv(name);
  // Only the empty string counts as unset; "0" is returned as a setting like any other.
  return v && *v ? v : nullptr;
}

#else

bool TestHooksBuiltIn() { return false; }

// Keeps the same signature, so callers compile unchanged and take their null branch: LocalNow
// reads the real clock, SystemLog goes to syslog.
const char* TestHookSetting(TestHook) { return nullptr; }

#endif

}  // namespace platform
