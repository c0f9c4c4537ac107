// The check line's limits: the settings, the number's kind at the entry, the
// call's budget at the dial and its voice seconds at the end.
#include "door/dial_limits.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "door/exits.h"
#include "door/log.h"
#include "door/number_entry.h"
#include "door/outcomes.h"
#include "door/run.h"
#include "door/screen_box.h"
#include "door/sysop_message.h"
#include "door/sysop_notice.h"
#include "door/terminal.h"
#include "door/voice_code.h"
#include "door/voice_entry.h"
#include "numbers/phone_numbers.h"
#include "os/system.h"
#include "os/test_hooks.h"

namespace door {

namespace {

// Ties an environment variable to the Budgets member it fills, through a pointer to member, so
// that one loop in ParseDialLimits can read them all.
struct BudgetVariableDefault {
  const char* name;
  uint32_t Budgets::*field;
  // Used on a sip: line when the variable is unset or empty; a modem line then gets 0, no limit.
  uint32_t sip_default;
};

// The order decides which variable a start-up message names when several are bad, as
// ParseDialLimits stops at the first.
constexpr std::array<BudgetVariableDefault, 4> kBudgetVariables{{
    {"CALPRV_NUMBER_CALLS", &Budgets::number_calls, settings::kDefaultNumberCalls},
    {"CALPRV_USER_CALLS", &Budgets::user_calls, settings::kDefaultUserCalls},
    {"CALPRV_DAY_CALLS", &Budgets::day_calls, settings::kDefaultDayCalls},
    {"CALPRV_DAY_VOICE_SECONDS", &Budgets::day_voice_seconds, settings::kDefaultDayVoiceSeconds},
}};

// A variable's value, unset and empty alike giving nothing.
std::optional<std::string> Value(const std::function<std::optional<std::string>(const char*)>& env,
                                 const char* name) {
  std::optional<std::string> v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The binding of the check port names the sip: device.
bool CheckLineIsSip(const Run& run) {
  // ModemPort counts from 0 and the variables from 1: port 0 is bound by FOSSIL_COM1.
  const std::string variable = "FOSSIL_COM" + std::to_string(unsigned(run.ModemPort) + 1);
  // Searching back from position 0 matches a prefix only. An unset variable reads as empty and so
  // means a modem line.
  return platform::GetEnv(variable.c_str()).value_or("").rfind("sip:", 0) == 0;
}

}  // namespace

int64_t SystemWallSeconds() {
  if (platform::TestHookSetting(platform::TestHook::kClock)) {
    const platform::DateTime t = platform::LocalNow();
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so January 2027 becomes 127 and 0.
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Lets mktime work out whether summer time applies; the 0 left by the initialiser would claim
    // standard time and put summer times an hour out.
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
  }
  return int64_t(time(nullptr));
}

namespace {

UseTime Now(const Run& run) { return UseTimeAt(run.WallSeconds ? run.WallSeconds() : SystemWallSeconds()); }

// The voice seconds a call may read, counted at its dial.
uint32_t VoiceSecondsOfCall(const Run& run) {
  // How long the caller will listen is not known at the dial, so a whole prompt is reserved and
  // SettleCallBudget gives back the rest. 0 means that nothing was reserved and nothing is to be
  // settled.
  return VoiceCodeOn(run) && run.Limits.budgets.day_voice_seconds ? uint32_t(kVoicePromptSeconds) : 0;
}

// The note that tells the sysop of a day's budget spent, before his bill.
void TellSysop(Run& run, Budget budget) {
  const std::string variable(BudgetVariable(budget));
  // Every budget but kDayCalls is worded as voice seconds, so pass only one of the day's two
  // budgets.
  const std::string what = budget == Budget::kDayCalls
                               ? std::to_string(run.Limits.budgets.day_calls) + " check calls"
                               : std::to_string(run.Limits.budgets.day_voice_seconds) + " seconds of voice code";
  LogEvent(run, "Telling the sysop that the day's budget is spent");
  PostNote(run, "Callprover", "Callprover budget spent!",
           {"Today's budget of the check line is spent: " + what + " (" + variable + ").",
            "Callers go back to the BBS unchecked until midnight, told that the",
            "check is not available now. To allow more, set " + variable,
            "higher where the door is started (0 is no limit)."});
}

// No check call now: the log's line (and the sysop's note of a day's
// budget, `tell`), the caller told, back to the BBS as he came.
// A CALPRV.USE that cannot keep the count (`unrecorded`) is told where the
// sysop sees it without a screen or a log as well.
[[noreturn]] void NoCheckCall(Run& run, const std::string& why, Budget tell = Budget::kNone, bool unrecorded = false) {
  const std::string text = "Check call not made: " + why;
  ReportFault(run, text, text);
  // The qualified name picks the general sysop notice rather than the budget note defined above.
  if (unrecorded) door::TellSysop(run, text, false);
  if (tell != Budget::kNone) TellSysop(run, tell);
  ShowCheckUnavailable(run);
  Delay(run, 2000);
  // Ends the run, which is what makes [[noreturn]] true. Outcome is not touched on this path, so a
  // refused call does not become a failed check.
  ReturnToBbs(run);
}

}  // namespace

// Stops at the first bad setting and returns with the limits partly filled, so a caller must look
// at `error` before using `limits`.
DialLimitsSetting ParseDialLimits(const std::function<std::optional<std::string>(const char*)>& env, bool sip_line,
                                  std::string_view country_name) {
  DialLimitsSetting setting;
  DialLimits& limits = setting.limits;

  const std::optional<std::string> kinds = Value(env, "CALPRV_DIAL_KINDS");
  if (kinds) {
    const settings::DialKindsSetting parsed = settings::ParseDialKinds(*kinds);
    if (!parsed.error.empty()) {
      setting.error = parsed.error;
      return setting;
    }
    // Setting the variable overrides the line's default either way: "fixed" turns screening on for
    // a modem line, "any" turns it off for a sip: line.
    limits.screen_kinds = !parsed.any;
    limits.kinds = parsed.kinds;
  } else {
    limits.screen_kinds = sip_line;
    limits.kinds = kDefaultKinds;
  }

  // Numbers and regions are libphonenumber's, in a module loaded now.
  const std::optional<std::string> region = Value(env, "CALPRV_REGION");
  // A region that is set is checked even when nothing is screened; with neither, the module is not
  // needed and a modem line starts without it.
  if (limits.screen_kinds || region) {
    std::string why;
    if (!numbers::LoadPhoneNumbers(&why)) {
      setting.error = "The check line's numbers cannot be judged: " + why;
      return setting;
    }
  }
  if (region) {
    const std::optional<std::string> known = settings::KnownRegion(*region);
    if (!known) {
      setting.error = settings::CheckRegion(*region);
      return setting;
    }
    // The library's form of the code is kept, not the sysop's spelling: "de" is stored as "DE".
    limits.region = *known;
  } else if (limits.screen_kinds) {
    // The country name matters only when screening; otherwise the region stays empty and an
    // unknown name does no harm.
    const std::optional<std::string> named = settings::RegionOfCountryName(country_name);
    if (!named) {
      setting.error = "CALPRV_REGION is not set, and the country name \"" + std::string(country_name) +
                      "\" names no country libphonenumber knows: set CALPRV_REGION to its ISO 3166 code (such as GB)";
      return setting;
    }
    limits.region = *named;
  }

  for (const BudgetVariableDefault& b : kBudgetVariables) {
    const std::optional<std::string> value = Value(env, b.name);
    std::optional<uint32_t> n = sip_line ? b.sip_default : 0;
    if (value) n = settings::ParseBudget(b.name, *value, &setting.error);
    if (!n) return setting;
    limits.budgets.*b.field = *n;
  }
  return setting;
}

void ReadDialLimits(Run& run) {
  const DialLimitsSetting setting =
      ParseDialLimits([](const char* name) { return platform::GetEnv(name); }, CheckLineIsSip(run),
                      run.Config.CountryName.str());
  // FailStartUp ends the run, so partly filled limits do not reach run.Limits.
  if (!setting.error.empty()) FailStartUp(run, setting.error);
  run.Limits = setting.limits;
  std::string error;
  if (run.Limits.screen_kinds && !LoadNumberMetadata(&error))
    FailStartUp(run, "The check line's numbers cannot be judged: " + error);
}

void ScreenNumberKind(Run& run) {
  if (!run.Limits.screen_kinds) return;
  const NumberJudgement judgement =
      JudgeNumber(run.DialNumber, run.CallerAbroad, DigitsOf(run.Config.InternationalPrefix.str()),
                  run.Limits.region, run.Limits.kinds);
  if (judgement.dial) return;
  // Logged before the failure action, which may end the run.
  LogEvent(run, "Number " + run.DialNumber + " not dialled: " + judgement.reason);
  ApplyFailureAction(run);
  // A FailureAction that does nothing lets a bad number through to the
  // dial; this one is never dialled.
  ReturnToBbs(run);
}

std::string SpentText(Budget budget, const Budgets& budgets, const std::string& user, const std::string& digits) {
  const std::string variable(BudgetVariable(budget));
  switch (budget) {
    case Budget::kDayCalls:
      return "the day's budget of " + std::to_string(budgets.day_calls) + " check calls is spent (" + variable + ")";
    case Budget::kDayVoice:
      return "the day's budget of " + std::to_string(budgets.day_voice_seconds) +
             " seconds of voice code is spent (" + variable + ")";
    case Budget::kUserCalls:
      return user + " has had " + std::to_string(budgets.user_calls) + " check calls today (" + variable + ")";
    case Budget::kNumberCalls:
      return digits + " was called " + std::to_string(budgets.number_calls) + " times in the last hour (" +
             variable + ")";
    case Budget::kNone: break;
  }
  return {};
}

// Plain concatenation: HomeDir must already end with its separator.
std::string UseFilePath(const Run& run) { return run.HomeDir + "CALPRV.USE"; }

void TakeCallBudget(Run& run) {
  const Budgets& budgets = run.Limits.budgets;
  if (!budgets.Any()) return;
  const uint32_t voice = VoiceSecondsOfCall(run);
  // Read once, so that the day remembered below is the very day the call was counted on, even at
  // midnight.
  const UseTime now = Now(run);
  const TakeResult result =
      TakeCall(UseFilePath(run), budgets, now, UserName(run), run.DialNumber, voice, *run.Clock);
  switch (result.status) {
    case TakeResult::Status::kTaken:
      run.VoiceSecondsTaken = voice;
      // The run may end after midnight; the seconds must go back to the day they were taken from.
      run.VoiceSecondsDay = now.day;
      return;
    case TakeResult::Status::kSpent:
      // The sysop's note goes out only on the day's first refusal. NoCheckCall does not return, so
      // control cannot fall into the next case.
      NoCheckCall(run, SpentText(result.spent, budgets, UserName(run), run.DialNumber),
                  result.first_today ? result.spent : Budget::kNone);
    // A count that cannot be kept refuses the call rather than letting it go out uncounted.
    case TakeResult::Status::kFailed: NoCheckCall(run, result.error, Budget::kNone, true);
  }
}

void SettleCallBudget(Run& run) {
  if (run.VoiceSecondsTaken == 0) return;
  // Zeroing the reservation as it is read makes a second call do nothing, so seconds are not given
  // back twice.
  const uint32_t taken = std::exchange(run.VoiceSecondsTaken, 0);
  uint64_t read_ms = 0;
  if (run.VoiceReadFromMs) {
    // A reading that began but has no recorded end, as when the call is cut short, counts up to
    // now. One that never began counts 0, and the whole reservation goes back.
    const uint64_t to = run.VoiceReadToMs.value_or(run.Clock->NowMs());
    read_ms = to > *run.VoiceReadFromMs ? to - *run.VoiceReadFromMs : 0;
  }
  // Part seconds round up: 12500 ms read counts as 13, so 47 of 60 go back. The cap at `taken`
  // keeps the subtraction below from wrapping when a reading ran longer than reserved.
  const uint32_t read = uint32_t(std::min<uint64_t>(taken, (read_ms + 999) / 1000));
  std::string error;
  // The run is ending, so a failure is only logged, and the unread seconds may stay counted
  // against the day.
  if (!ReturnVoiceSeconds(UseFilePath(run), run.VoiceSecondsDay, taken - read, *run.Clock, &error))
    LogEvent(run, "Voice seconds not given back: " + error);
}

// Only draws the screen; the wait and the return it announces are left to NoCheckCall.
void ShowCheckUnavailable(Run& run) {
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  const BoxLayout layout = CyanNoticeBox({
      {},
      {37, "Sorry.", kBlue},
      {},
      {19, "The telephone check is not available now.", kBlue},
      {28, "Please try again later.", kBlue},
      {},
      {28, "Returning to the BBS...", kBlue},
      {},
  });
  Show(run, LineEnds(4) + RaisedBox(layout) + LineEnds(2));
}

}  // namespace door
