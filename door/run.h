// The door's run: what start-up gathers and the verification decides, the
// lines, the log and the clock the run reaches the world through, and the
// flow's own working state. One Run is made by main (ProgramRun in
// startup.h) or by a test (TestRun in test_run.h) and passed to every step.
//
// Start-up fills the first groups; after it the flow changes DialNumber,
// CallerAbroad and Outcome, clears VoiceCode once the code is taken or
// given up (ForgetCode), changes the in-memory EXITINFO.BBS record
// (MinutesLeft, counted down by the timer tick, and the security level
// before its write-back), and keeps the working state at the end: the
// tick's counters, the caller's terminal attributes, the key wait's pacing,
// the check modem's reply counts and the flags of the run's end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "config/config_record.h"
#include "door/bad_number_scan.h"
#include "door/caller_charset.h"
#include "door/dial_limits.h"
#include "door/host_files.h"
#include "door/line.h"
#include "os/clock.h"

namespace door {

class EventLog;
class VoicePromptJob;

// Which of the host's files gave the caller's record.
enum class HostFiles { kRa, kDoor32Sys, kDoorSys };

// The most characters that HomeDir and BbsDir keep.
constexpr size_t kDirCapacity = 255;

// What the run decided about the caller, for the exit code and the verdict
// program: kDeclined when he said no to the check, kNone for every other end
// without a verdict.
enum class Verdict { kNone, kAccepted, kFailed, kDeclined };

// The timer tick's counters. The tick changes them on its own thread under
// fossil::TickLock; the flow reads and resets them under the same lock.
struct TickCounters {
  uint16_t TicksPerSecond = 18;
  uint16_t TicksPerMinute = 18 * 60;
  uint16_t TickCount = 0;
  uint16_t IdleSeconds = 0;
};

struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Start-up and CALPRV.CFG.
  std::string HomeDir;            // program's directory, trailing '/', <= kDirCapacity
  config::ConfigRecord Config;    // read once, then never changed or written by the door
  uint8_t ModemPort = 0;          // ComPort digit - 1, in 8 bits
  // The voice code (CALPRV_VOICE_CODE, CALPRV_VOICE): its length, 0 when
  // off; the voice; the code itself, drawn once at start-up and kept in
  // this run's memory only.
  int VoiceCodeDigits = 0;
  std::string Voice;
  std::string VoiceCode;
  std::shared_ptr<VoicePromptJob> VoicePrompt;  // its reading, made when the check call rings
  // What the check line may dial and spend (dial_limits.h).
  DialLimits Limits;

  // Host files.
  std::string BbsDir;             // RA + '/', <= kDirCapacity
  bool LocalMode = false;
  bool AnsiMode = false;
  uint8_t CallerPort = 0;
  Charset CallerCharset = Charset::kCp437;  // CALPRV_CHARSET, read with the port
  ConfigRaRecord ConfigRa;
  ExitInfoRecord ExitInfo;        // UserName lives in here
  bool ExitInfoRead = false;      // read whole from EXITINFO.BBS at start-up
  ModemRaRecord ModemRa;
  HostFiles Host = HostFiles::kRa;
  std::string DropFileName;       // the drop file as found (DOOR32.SYS, DOOR.SYS) or named
  std::string DoorSysText;        // DOOR.SYS as read at start-up, for the write-back

  // Outcome.
  Verdict Outcome = Verdict::kNone;

  // Number entry.
  std::string DialNumber;         // digits only, <= 255
  bool CallerAbroad = false;
  BadNumberScan BadNumbers;       // CALPRV.NUM as its screening read it

  // What the run reaches the world through; never null once the run is made.
  Line* Caller = nullptr;         // the caller's line (never opened in LocalMode)
  Line* Modem = nullptr;          // the check modem
  EventLog* Log = nullptr;        // the activity log
  platform::Clock* Clock = nullptr;
  // Seconds since 1970 for the budgets' days and hours; unset, the
  // system's (a test build's CALPRV_TEST_CLOCK included).
  std::function<int64_t()> WallSeconds;
  // Where every end of the run goes (EndRun): unset, the program ends; a
  // test sets it to throw, so that an end returns to the test.
  std::function<void(int exit_code)> OnEnd;

  // The flow's working state.
  TickCounters Tick;
  bool BlinkOn = false;           // what the caller's terminal is switched to
  bool BoldOn = false;            //   and not reset since
  int KeyAhead = -1;              // a UTF-8 caller's key decoded ahead (-1: none)
  Utf8KeyDecoder KeyDecoder;      //   and the sequence under way
  uint64_t LimitsCheckedMs = 0;   // when the key wait last checked the limits
  unsigned KeysUnchecked = 0;     //   and the keys it returned since, without a wait
  uint64_t PaceFromMs = 0;        // the tick's window of the key wait's input share
  unsigned PaceKeys = 0;          //   keys returned in it
  unsigned PacePasses = 0;        //   passes of the wait that found no key
  int LoggedModemReplies = 0;     // of the command or dial under way
  uint64_t UnloggedModemReplies = 0;
  bool Ending = false;            // an end has begun: its own waits start no second one
  bool ExitRoutineRegistered = false;
  bool ExitRoutineRan = false;
  bool VerdictProgramRan = false;
  // The check call's voice seconds counted in CALPRV.USE at the dial (0:
  // none), the day they count in, and the reading of the code: from the
  // answer to the hang-up.
  uint32_t VoiceSecondsTaken = 0;
  std::string VoiceSecondsDay;
  std::optional<uint64_t> VoiceReadFromMs;
  std::optional<uint64_t> VoiceReadToMs;
};

inline std::string UserName(const Run& run) { return run.ExitInfo.UserName(); }
inline std::string SysopName(const Run& run) { return run.ConfigRa.SysopName(); }

}  // namespace door
