// The settings of what the check line may cost the sysop, checked as the
// door takes them: the kinds of number it dials (CALPRV_DIAL_KINDS), the
// board's country (CALPRV_REGION, ISO 3166 as libphonenumber knows the
// regions) and the budgets of its calls (CALPRV_NUMBER_CALLS,
// CALPRV_USER_CALLS, CALPRV_DAY_CALLS, CALPRV_DAY_VOICE_SECONDS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The kinds libphonenumber tells apart, as CALPRV_DIAL_KINDS names them.
enum class NumberKind : uint8_t {
  kFixed,
  kMobile,
  kFixedOrMobile,  // a country whose fixed and mobile ranges share numbers (US, CA)
  kTollFree,
  kPremium,
  kSharedCost,
  kVoip,
  kPersonal,
  kPager,
  kUan,
  kVoicemail,
  kUnknown,  // a number of a possible length in a range the metadata does not know
};
constexpr int kNumberKinds = 12;

// A set of kinds, one bit each.
using KindSet = uint16_t;
constexpr KindSet KindBit(NumberKind kind) { return KindSet(1u << unsigned(kind)); }
constexpr KindSet kDefaultKinds =
    KindBit(NumberKind::kFixed) | KindBit(NumberKind::kMobile) | KindBit(NumberKind::kFixedOrMobile);

// The name of a kind in CALPRV_DIAL_KINDS ("fixed-or-mobile").
std::string_view KindName(NumberKind kind);

// CALPRV_DIAL_KINDS read: "any" (every number is dialled, as before) or a
// comma-separated list of kind names, case and spaces around the names not
// counting. `error` names the variable and what it takes.
struct DialKindsSetting {
  bool any = false;
  KindSet kinds = 0;
  std::string error;
};
DialKindsSetting ParseDialKinds(std::string_view value);

// The region libphonenumber knows by the ISO 3166 code `code` (any case),
// upper-cased; nothing for a code it does not know.
std::optional<std::string> KnownRegion(std::string_view code);
// "" when CALPRV_REGION may be `value`; else the start-up's message.
std::string CheckRegion(std::string_view value);

// The region whose English name (as the system's ICU data gives it, or a
// common short form: "UK", "USA") `country` is, a leading "the" and case
// not counting: "the United Kingdom" gives "GB". Nothing when it names no
// region libphonenumber knows.
std::optional<std::string> RegionOfCountryName(std::string_view country);

// The budgets' defaults on a sip: check line, and the most a budget takes.
constexpr uint32_t kDefaultNumberCalls = 2;
constexpr uint32_t kDefaultUserCalls = 3;
constexpr uint32_t kDefaultDayCalls = 100;
constexpr uint32_t kDefaultDayVoiceSeconds = 1800;
constexpr uint32_t kMaxBudget = 1000000;

// A budget variable `name` set to `value`: its number, 0 being no limit;
// nothing, with the start-up's message in `error`, for anything but a whole
// number from 0 to kMaxBudget.
std::optional<uint32_t> ParseBudget(std::string_view name, std::string_view value, std::string* error);

}  // namespace settings
