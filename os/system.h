// Clock, environment, the program's own directory and the end of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct DateTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// Local date and time. In a build with the test hooks (os/test_hooks.h)
// CALPRV_TEST_CLOCK="YYYY-MM-DD HH:MM:SS" fixes the clock.
DateTime LocalNow();

// Pauses the calling thread.
void SleepMs(unsigned ms);

// Monotonic milliseconds, for time-outs.
uint64_t MonotonicMs();

std::optional<std::string> GetEnv(const char* name);
// Sets an environment variable for the rest of the run (and the programs it
// starts); only while the program has no other thread. False on failure.
bool SetEnv(const char* name, const std::string& value);

// True when descriptor `fd` is open in this process (inherited from the
// program that started it, for instance).
bool DescriptorOpen(int fd);

// Directory of the running executable (/proc/self/exe) with a trailing '/'.
std::string ProgramDir();

// The programs' home: the directory that holds CALPRV.CFG, CALPRV.NUM and
// the default log, with a trailing '/'. The environment variable
// CALPRV_HOME names it when set (a second BBS on the same machine); else
// the home fixed when the programs were built (CALPRV_HOME_DIR, as a package
// sets it); else the program's own directory.
struct HomeDirResult {
  std::string dir;    // with its trailing '/'; empty when `error` is set
  std::string error;  // names the unusable CALPRV_HOME value and why
};
HomeDirResult FindHomeDir();
// The rule itself: `env` is CALPRV_HOME (nullopt when unset), `built_in`
// the build's home ("" for none), `program_dir` the program's directory.
// A value of CALPRV_HOME must be an absolute path of an existing directory:
// a relative one would depend on where the BBS starts the program.
HomeDirResult ChooseHomeDir(const std::optional<std::string>& env, const std::string& built_in,
                            const std::string& program_dir);

// The end of the program. AddExitHandler registers a routine that runs
// exactly once when the program ends through EndProgram (or returns from
// main); routines run last registered first, like atexit. EndProgram never
// returns and always exits with the given code.
void AddExitHandler(std::function<void()> fn);
[[noreturn]] void EndProgram(int code = 0);

// Signals: SIGHUP and SIGTERM set flags that the waiting points test
// (HangupRequested / TerminateRequested); the handlers do nothing else.
void InstallSignalFlags();
bool HangupRequested();
bool TerminateRequested();

}  // namespace platform
