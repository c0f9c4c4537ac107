// Number kinds through libphonenumber.
#include "door/number_kinds.h"

#include <array>
#include <optional>
#include <utility>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace door {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// How the log names each kind, in the order of the enum.
constexpr std::array<std::string_view, settings::kNumberKinds> kKindTexts{
    "fixed line",   "mobile",   "fixed line or mobile", "toll free",
    "premium rate", "shared cost", "VoIP",              "personal number",
    "pager",        "universal access number", "voicemail", "unknown kind",
};

// The library, its logging off: the door's standard output may be the
// caller's line.
PhoneNumberUtil& Util() {
  static PhoneNumberUtil* const util = [] {
    PhoneNumberUtil* u = PhoneNumberUtil::GetInstance();
    u->SetLogger(new i18n::phonenumbers::NullLogger());
    return u;
  }();
  return *util;
}

std::optional<NumberKind> KindOf(PhoneNumberUtil::PhoneNumberType type) {
  switch (type) {
    case PhoneNumberUtil::FIXED_LINE: return NumberKind::kFixed;
    case PhoneNumberUtil::MOBILE: return NumberKind::kMobile;
    case PhoneNumberUtil::FIXED_LINE_OR_MOBILE: return NumberKind::kFixedOrMobile;
    case PhoneNumberUtil::TOLL_FREE: return NumberKind::kTollFree;
    case PhoneNumberUtil::PREMIUM_RATE: return NumberKind::kPremium;
    case PhoneNumberUtil::SHARED_COST: return NumberKind::kSharedCost;
    case PhoneNumberUtil::VOIP: return NumberKind::kVoip;
    case PhoneNumberUtil::PERSONAL_NUMBER: return NumberKind::kPersonal;
    case PhoneNumberUtil::PAGER: return NumberKind::kPager;
    case PhoneNumberUtil::UAN: return NumberKind::kUan;
    case PhoneNumberUtil::VOICEMAIL: return NumberKind::kVoicemail;
    case PhoneNumberUtil::UNKNOWN: break;
  }
  return std::nullopt;
}

// Why a number libphonenumber does not hold valid is no number, from its
// length; empty when the length is possible for its country.
std::string LengthReason(PhoneNumberUtil::ValidationResult result) {
  switch (result) {
    case PhoneNumberUtil::IS_POSSIBLE: return {};
    case PhoneNumberUtil::IS_POSSIBLE_LOCAL_ONLY:  // a local number without its area code
    case PhoneNumberUtil::TOO_SHORT: return "too short";
    case PhoneNumberUtil::TOO_LONG: return "too long";
    case PhoneNumberUtil::INVALID_LENGTH: return "not a possible length";
    case PhoneNumberUtil::INVALID_COUNTRY_CODE: return "no such country code";
  }
  return "not a valid number";
}

NumberJudgement Refused(std::string reason, NumberKind kind = NumberKind::kUnknown) {
  return {.dial = false, .kind = kind, .reason = std::move(reason)};
}

}  // namespace

std::string_view KindText(NumberKind kind) { return kKindTexts[size_t(kind)]; }

NumberJudgement JudgeNumber(std::string_view dial_number, bool abroad, std::string_view prefix_digits,
                            const std::string& region, KindSet kinds) {
  PhoneNumberUtil& util = Util();
  PhoneNumber number;
  PhoneNumberUtil::ErrorType error;
  if (abroad) {
    // The caller abroad gave his country code and number after the prefix.
    std::string_view rest = dial_number;
    if (rest.substr(0, prefix_digits.size()) == prefix_digits) rest.remove_prefix(prefix_digits.size());
    error = util.ParseAndKeepRawInput("+" + std::string(rest), "ZZ", &number);
  } else {
    error = util.ParseAndKeepRawInput(std::string(dial_number), region, &number);
  }
  switch (error) {
    case PhoneNumberUtil::NO_PARSING_ERROR: break;
    case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR: return Refused("no such country code");
    case PhoneNumberUtil::TOO_SHORT_AFTER_IDD:
    case PhoneNumberUtil::TOO_SHORT_NSN: return Refused("too short");
    case PhoneNumberUtil::TOO_LONG_NSN: return Refused("too long");
    case PhoneNumberUtil::NOT_A_NUMBER: return Refused("not a valid number");
  }
  // A caller at home who typed his country's own way out: the call would go
  // abroad, which a caller abroad answers for by saying so.
  if (!abroad && number.country_code_source() == PhoneNumber::FROM_NUMBER_WITH_IDD)
    return Refused("an international number");

  if (!util.IsValidNumber(number)) {
    const std::string why = LengthReason(util.IsPossibleNumberWithReason(number));
    if (!why.empty()) return Refused(why);
    if (kinds & KindBit(NumberKind::kUnknown)) return {.dial = true, .kind = NumberKind::kUnknown, .reason = {}};
    return Refused("not a valid number");
  }
  const std::optional<NumberKind> kind = KindOf(util.GetNumberType(number));
  if (!kind) return Refused("not a valid number");
  if (!(kinds & KindBit(*kind))) return Refused(std::string(KindText(*kind)), *kind);
  return {.dial = true, .kind = *kind, .reason = {}};
}

void LoadNumberMetadata() { Util(); }

}  // namespace door
