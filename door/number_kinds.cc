// Number kinds: libphonenumber's verdict (numbers/phone_numbers.h) in the
// door's words.
#include "door/number_kinds.h"

#include <array>
#include <utility>

#include "numbers/phone_numbers.h"

namespace door {

namespace {

// How the log names each kind, in the order of the enum.
constexpr std::array<std::string_view, settings::kNumberKinds> kKindTexts{
    "fixed line",   "mobile",      "fixed line or mobile", "toll free",
    "premium rate", "shared cost", "VoIP",                 "personal number",
    "pager",        "universal access number", "voicemail", "unknown kind",
};

NumberJudgement Refused(std::string reason, NumberKind kind = NumberKind::kUnknown) {
  return {.dial = false, .kind = kind, .reason = std::move(reason)};
}

}  // namespace

std::string_view KindText(NumberKind kind) { return kKindTexts[size_t(kind)]; }

NumberJudgement JudgeNumber(std::string_view dial_number, bool abroad, std::string_view prefix_digits,
                            const std::string& region, KindSet kinds) {
  int kind = 0;
  switch (numbers::Judge(dial_number, abroad, prefix_digits, region, &kind)) {
    case numbers::Verdict::kValid: break;
    case numbers::Verdict::kTooShort: return Refused("too short");
    case numbers::Verdict::kTooLong: return Refused("too long");
    case numbers::Verdict::kImpossibleLength: return Refused("not a possible length");
    case numbers::Verdict::kNoSuchCountryCode: return Refused("no such country code");
    case numbers::Verdict::kInternational: return Refused("an international number");
    case numbers::Verdict::kNotANumber: return Refused("not a valid number");
    case numbers::Verdict::kNoModule: return Refused("libphonenumber cannot be loaded");
    case numbers::Verdict::kInvalid:
      // A range the metadata does not hold, of a possible length.
      if (kinds & KindBit(NumberKind::kUnknown)) return {.dial = true, .kind = NumberKind::kUnknown, .reason = {}};
      return Refused("not a valid number");
  }
  if (kind < 0 || kind >= settings::kNumberKinds) return Refused("not a valid number");
  const NumberKind k = NumberKind(kind);
  if (!(kinds & KindBit(k))) return Refused(std::string(KindText(k)), k);
  return {.dial = true, .kind = k, .reason = {}};
}

bool LoadNumberMetadata(std::string* error) {
  if (!numbers::LoadPhoneNumbers(error)) return false;
  int kind = 0;
  numbers::Judge("0", false, "", "GB", &kind);  // the metadata read now, not at the caller's number
  return true;
}

}  // namespace door
