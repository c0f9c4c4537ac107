// CALPRV.USE: the check calls of the day for every node of the board
// together, and the budgets that bound them (calls to one number in an
// hour, calls for one user name in a day, calls in a day, seconds of the
// voice code read in a day).
//
// The file holds two copies of the day's use, each in a slot of its own:
//   slot 0 at offset 0, slot 1 at offset kUseSlotSize; each slot is
//   magic "CPRVUSE1" (8 bytes), sequence number (32-bit), payload length
//   (32-bit), CRC-32 of those two fields and the payload (32-bit), all
//   little-endian, then the payload: text lines, each ending in LF:
//     day YYYY-MM-DD              the local date the counts are of
//     calls N                     check calls made that day
//     voice N                     seconds of voice code read that day
//     noted [calls] [voice]       the day's budgets the sysop was told of
//     user N NAME                 check calls for a user name that day
//     number DIGITS T1 T2 ...     the times (seconds since 1970) of the calls
//                                 to a number within the last hour
// A write goes into the slot that does not hold the newest whole copy, with
// the next sequence number, under a byte-range lock that every node takes,
// and is synced (with the directory when the file is new) before the lock
// is released; so a write cut short by a crash or a full disk leaves the
// copy before it, and the newest whole copy is always the count. An empty
// file is a creation whose first write never reached the disk. A file in
// which neither slot holds a whole copy is damaged: nothing can tell how
// many calls were made, so none is made until the sysop removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/clock.h"

namespace door {

constexpr uint64_t kUseSlotSize = 65536;
constexpr size_t kUseHeaderSize = 20;

// A moment as the budgets count it: seconds since 1970, and the local date
// of that moment ("2027-01-03"), which the day's budgets run by.
struct UseTime {
  int64_t seconds = 0;
  std::string day;
};
// The moment `seconds`, its date in the local time zone (TZ).
UseTime UseTimeAt(int64_t seconds);

struct DayUse {
  struct User {
    std::string name;
    uint32_t calls = 0;
    bool operator==(const User&) const = default;
  };
  struct Number {
    std::string digits;
    std::vector<int64_t> calls;  // seconds since 1970, oldest first
    bool operator==(const Number&) const = default;
  };
  std::string day;
  uint32_t calls = 0;
  uint32_t voice_seconds = 0;
  bool calls_noted = false;
  bool voice_noted = false;
  std::vector<User> users;
  std::vector<Number> numbers;

  bool operator==(const DayUse&) const = default;
};

// The budgets; 0 is no limit.
struct Budgets {
  uint32_t number_calls = 0;       // calls to one number in any hour
  uint32_t user_calls = 0;         // check calls for one user name in a day
  uint32_t day_calls = 0;          // check calls in a day
  uint32_t day_voice_seconds = 0;  // seconds of voice code read in a day
  bool Any() const { return number_calls || user_calls || day_calls || day_voice_seconds; }
};

enum class Budget { kNone, kDayCalls, kDayVoice, kUserCalls, kNumberCalls };

// The variable that sets a budget ("CALPRV_DAY_CALLS").
std::string_view BudgetVariable(Budget budget);

// The day's use as it stands at `now`: a use of another day begins anew
// (the per-number times are kept, since an hour may span midnight), and
// call times an hour old or more are dropped.
void StartDay(DayUse* use, const UseTime& now);
// The calls to `digits` within the hour before `now`.
uint32_t CallsInHour(const DayUse& use, std::string_view digits, const UseTime& now);
// The check calls for `user` today (user names compare without ASCII case).
uint32_t UserCalls(const DayUse& use, std::string_view user);
// The first budget that one more call (reading `voice_seconds` of voice
// code at most) would pass, or kNone; the day's budgets are looked at first.
Budget SpentBudget(const DayUse& use, const Budgets& budgets, const UseTime& now, std::string_view user,
                   std::string_view digits, uint32_t voice_seconds);
// One more call counted. The user and the number are kept only when their
// budget is set, so that the file holds no more than the budgets need.
void CountCall(DayUse* use, const Budgets& budgets, const UseTime& now, std::string_view user,
               std::string_view digits, uint32_t voice_seconds);

// The payload's text and its strict reading (nothing for anything else).
std::string EncodeDayUse(const DayUse& use);
std::optional<DayUse> DecodeDayUse(std::string_view text);
// A slot: header and payload.
std::string EncodeUseSlot(uint32_t sequence, std::string_view payload);

// What the bytes of a CALPRV.USE hold.
struct UseFileState {
  enum class Kind { kEmpty, kWhole, kDamaged } kind = Kind::kEmpty;
  DayUse use;             // kWhole: the newest whole copy
  uint32_t sequence = 0;  //   its sequence number
  int slot = -1;          //   and slot
  std::string damage;     // kDamaged: what is wrong
};
UseFileState ReadUseBytes(std::string_view bytes);

// The check call's step in the file at `path`, for all nodes at once.
struct TakeResult {
  enum class Status {
    kTaken,   // counted: the call may be made
    kSpent,   // a budget would be passed: no call
    kFailed,  // the file cannot be read or written: no call
  } status = Status::kFailed;
  Budget spent = Budget::kNone;
  // kSpent by a day's budget for the first time this day: the sysop is to
  // be told (the file remembers it, so that one node tells him once).
  bool first_today = false;
  DayUse use;         // as the file holds it after the step
  std::string error;  // kFailed: what is wrong with the file, for the log
};
// Under the lock: the day's use read, the budgets applied at `now`, and the
// call counted (reading `voice_seconds` of voice code at most, given back
// with ReturnVoiceSeconds for what the call did not read). Lock waits are
// taken on `clock`.
TakeResult TakeCall(const std::string& path, const Budgets& budgets, const UseTime& now, std::string_view user,
                    std::string_view digits, uint32_t voice_seconds, platform::Clock& clock);
// Gives back `seconds` of the voice seconds counted for a call of `day`
// (nothing when the day has changed since). False, with `error`, when the
// file cannot be read or written.
bool ReturnVoiceSeconds(const std::string& path, const std::string& day, uint32_t seconds,
                        platform::Clock& clock, std::string* error);
// The day's use as the file holds it now, for a report (no lock: a copy is
// whole or it is not). An absent or empty file is no use yet. False, with
// `error`, when the file cannot be read or is damaged.
bool ReadDayUse(const std::string& path, DayUse* use, std::string* error);

}  // namespace door
