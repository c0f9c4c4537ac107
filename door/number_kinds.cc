// Number kinds through libphonenumber; country names through ICU, which
// libphonenumber itself stands on.
#include "door/number_kinds.h"

#include <array>
#include <set>
#include <utility>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "os/cp437.h"

namespace door {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

struct KindNames {
  NumberKind kind;
  std::string_view name;
  std::string_view text;
};

// One table: the variable's names and the log's words.
constexpr std::array<KindNames, 12> kKinds{{
    {NumberKind::kFixed, "fixed", "fixed line"},
    {NumberKind::kMobile, "mobile", "mobile"},
    {NumberKind::kFixedOrMobile, "fixed-or-mobile", "fixed line or mobile"},
    {NumberKind::kTollFree, "toll-free", "toll free"},
    {NumberKind::kPremium, "premium", "premium rate"},
    {NumberKind::kSharedCost, "shared-cost", "shared cost"},
    {NumberKind::kVoip, "voip", "VoIP"},
    {NumberKind::kPersonal, "personal", "personal number"},
    {NumberKind::kPager, "pager", "pager"},
    {NumberKind::kUan, "uan", "universal access number"},
    {NumberKind::kVoicemail, "voicemail", "voicemail"},
    {NumberKind::kUnknown, "unknown", "unknown kind"},
}};

// Short forms of the names a sysop may have typed as the country, beside
// the names ICU gives.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCountryAliases{{
    {"uk", "GB"},
    {"u.k.", "GB"},
    {"great britain", "GB"},
    {"britain", "GB"},
    {"england", "GB"},
    {"scotland", "GB"},
    {"wales", "GB"},
    {"northern ireland", "GB"},
    {"usa", "US"},
    {"u.s.a.", "US"},
    {"us", "US"},
    {"united states of america", "US"},
}};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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

std::string_view KindName(NumberKind kind) { return kKinds[size_t(kind)].name; }
std::string_view KindText(NumberKind kind) { return kKinds[size_t(kind)].text; }

DialKindsSetting ParseDialKinds(std::string_view value) {
  DialKindsSetting setting;
  const std::string accepted =
      "CALPRV_DIAL_KINDS takes \"any\" or kinds separated by commas: fixed, mobile, fixed-or-mobile, voip, "
      "personal, toll-free, pager, uan, shared-cost, premium, voicemail, unknown";
  if (Lower(Trim(value)) == "any") {
    setting.any = true;
    return setting;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const std::string name = Lower(Trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    bool found = false;
    for (const KindNames& k : kKinds) {
      if (k.name == name) {
        setting.kinds |= KindBit(k.kind);
        found = true;
      }
    }
    if (!found) {
      setting.error = name.empty() ? accepted : "CALPRV_DIAL_KINDS: \"" + name + "\" is no kind of number; " + accepted;
      return setting;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return setting;
}

std::optional<std::string> KnownRegion(std::string_view code) {
  std::string upper(Trim(code));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  if (upper.size() != 2) return std::nullopt;
  std::set<std::string> regions;
  Util().GetSupportedRegions(&regions);
  if (regions.count(upper) == 0) return std::nullopt;
  return upper;
}

std::optional<std::string> RegionOfCountryName(std::string_view country) {
  // CALPRV.CFG holds the name in code page 437; ICU's names are UTF-8.
  std::string utf8;
  for (char c : Trim(country)) platform::AppendGlyphUtf8(uint8_t(c), &utf8);
  std::string name = Lower(utf8);
  if (name.rfind("the ", 0) == 0) name = std::string(Trim(std::string_view(name).substr(4)));
  if (name.empty()) return std::nullopt;
  for (const auto& [alias, region] : kCountryAliases) {
    if (alias == name) return std::string(region);
  }
  std::set<std::string> regions;
  Util().GetSupportedRegions(&regions);
  const icu::Locale english = icu::Locale::getEnglish();
  for (const std::string& region : regions) {
    icu::UnicodeString display;
    icu::Locale("", region.c_str()).getDisplayCountry(english, display);
    std::string text;
    display.toUTF8String(text);
    if (Lower(text) == name) return region;
  }
  return std::nullopt;
}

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
