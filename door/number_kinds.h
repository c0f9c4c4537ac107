// The kinds of telephone number the check line may dial, judged by
// libphonenumber with the metadata the system's package ships: a number is
// read in the board's country (a caller at home) or as an international
// number after the international prefix (a caller abroad), and dialled only
// when it is valid and of a kind the sysop allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace door {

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

// A set of kinds, one bit each.
using KindSet = uint16_t;
constexpr KindSet KindBit(NumberKind kind) { return KindSet(1u << unsigned(kind)); }
constexpr KindSet kDefaultKinds =
    KindBit(NumberKind::kFixed) | KindBit(NumberKind::kMobile) | KindBit(NumberKind::kFixedOrMobile);

// The name of a kind in CALPRV_DIAL_KINDS ("fixed-or-mobile").
std::string_view KindName(NumberKind kind);
// How the log names a kind ("premium rate").
std::string_view KindText(NumberKind kind);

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

// The region whose English name (as the system's ICU data gives it, or a
// common short form: "UK", "USA") `country` is, a leading "the" and case
// not counting: "the United Kingdom" gives "GB". Nothing when it names no
// region libphonenumber knows.
std::optional<std::string> RegionOfCountryName(std::string_view country);

// What the screening made of a number.
struct NumberJudgement {
  bool dial = false;
  NumberKind kind = NumberKind::kUnknown;
  std::string reason;  // why it is not dialled ("premium rate", "too short")
};

// `dial_number` (digits only) judged for a caller at home, read in
// `region`, or for a caller abroad, whose number begins with the digits of
// the international prefix `prefix_digits` and is read after them as an
// international number. A caller at home who dials abroad himself is not
// dialled ("an international number"). With `kinds` holding kUnknown, a
// number libphonenumber cannot place but whose length is possible for its
// country is dialled.
NumberJudgement JudgeNumber(std::string_view dial_number, bool abroad, std::string_view prefix_digits,
                            const std::string& region, KindSet kinds);

// libphonenumber's metadata loaded now (it is otherwise loaded at the first
// judgement), so that a caller never waits for it.
void LoadNumberMetadata();

}  // namespace door
