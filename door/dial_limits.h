// What the check line may cost the sysop: the kinds of number it dials
// (number_kinds.h) and the budgets of its calls, kept for every node in
// CALPRV.USE (use_file.h). On by default for a sip: check line, where every
// check call is a call the sysop pays for; off for a modem line unless the
// sysop sets the variables, so that such a board works as it always has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "door/number_kinds.h"
#include "door/use_file.h"

namespace door {

struct Run;

struct DialLimits {
  bool screen_kinds = false;  // off: every number is dialled, as before
  KindSet kinds = kDefaultKinds;
  std::string region;         // ISO 3166 code, when screening
  Budgets budgets;            // all 0: CALPRV.USE is not used
};

// The settings from the environment (`env` looks a variable up; unset or
// empty is the default): CALPRV_DIAL_KINDS, CALPRV_REGION (when unset, the
// region that `country_name` names), CALPRV_NUMBER_CALLS,
// CALPRV_USER_CALLS, CALPRV_DAY_CALLS, CALPRV_DAY_VOICE_SECONDS. The
// defaults are a sip: line's when `sip_line`, else everything off. `error`
// is the start-up's message, naming the variable.
struct DialLimitsSetting {
  DialLimits limits;
  std::string error;
};
DialLimitsSetting ParseDialLimits(const std::function<std::optional<std::string>(const char*)>& env, bool sip_line,
                                  std::string_view country_name);

// Start-up, once the voice code's settings are read: the settings into the
// run (a bad one ends the start-up naming the variable) and, when numbers
// are screened, libphonenumber's metadata loaded.
void ReadDialLimits(Run& run);

// The last step of the number entry: DialNumber's kind. A number that is
// not dialled is logged with why ("Number 09098790000 not dialled: premium
// rate") and fails the caller as a bad number does; with a FailureAction
// that does nothing, the caller goes back to the BBS without a verdict.
void ScreenNumberKind(Run& run);

// Right before the dial: the call counted in CALPRV.USE. A call that would
// pass a budget, or a use file that cannot be read or written, is not made:
// the log says why, the caller is told that the check is not available now
// and goes back to the BBS as he came; the first time in a day that a
// day's budget is spent, the sysop gets a note in the message base.
void TakeCallBudget(Run& run);

// At the end of the run: the voice seconds counted at the dial that the
// call did not read are given back.
void SettleCallBudget(Run& run);

// The text the log gives a spent budget (after "Check call not made: ").
std::string SpentText(Budget budget, const Budgets& budgets, const std::string& user, const std::string& digits);

// Seconds since 1970 by the system's clock, or by the fixed local time of a
// test build's CALPRV_TEST_CLOCK: the budgets' time when the run has no
// WallSeconds of its own.
int64_t SystemWallSeconds();

// HomeDir + "CALPRV.USE".
std::string UseFilePath(const Run& run);

// The caller's screen when no check call can be made now.
void ShowCheckUnavailable(Run& run);

}  // namespace door
