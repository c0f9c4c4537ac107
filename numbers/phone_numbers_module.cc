// The libphonenumber module: the only code linked against libphonenumber
// and ICU, loaded by numbers/phone_numbers.cc when a number or a region is
// first asked about.
#include <cstring>
#include <set>
#include <string>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "numbers/phone_numbers.h"
#include "numbers/phone_numbers_abi.h"

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;
using numbers::Verdict;

// Its logging off: the door's standard output may be the caller's line.
PhoneNumberUtil& Util() {
  static PhoneNumberUtil* const util = [] {
    PhoneNumberUtil* u = PhoneNumberUtil::GetInstance();
    u->SetLogger(new i18n::phonenumbers::NullLogger());
    return u;
  }();
  return *util;
}

const std::set<std::string>& Regions() {
  static const std::set<std::string> regions = [] {
    std::set<std::string> r;
    Util().GetSupportedRegions(&r);
    return r;
  }();
  return regions;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// settings::NumberKind's values, 11 for none.
int KindOf(PhoneNumberUtil::PhoneNumberType type) {
  switch (type) {
    case PhoneNumberUtil::FIXED_LINE: return 0;
    case PhoneNumberUtil::MOBILE: return 1;
    case PhoneNumberUtil::FIXED_LINE_OR_MOBILE: return 2;
    case PhoneNumberUtil::TOLL_FREE: return 3;
    case PhoneNumberUtil::PREMIUM_RATE: return 4;
    case PhoneNumberUtil::SHARED_COST: return 5;
    case PhoneNumberUtil::VOIP: return 6;
    case PhoneNumberUtil::PERSONAL_NUMBER: return 7;
    case PhoneNumberUtil::PAGER: return 8;
    case PhoneNumberUtil::UAN: return 9;
    case PhoneNumberUtil::VOICEMAIL: return 10;
    case PhoneNumberUtil::UNKNOWN: break;
  }
  return 11;
}

// A number that is not valid, by its length; kInvalid when the length is
// possible for its country.
Verdict LengthVerdict(PhoneNumberUtil::ValidationResult result) {
  switch (result) {
    case PhoneNumberUtil::IS_POSSIBLE: return Verdict::kInvalid;
    case PhoneNumberUtil::IS_POSSIBLE_LOCAL_ONLY:
    case PhoneNumberUtil::TOO_SHORT: return Verdict::kTooShort;
    case PhoneNumberUtil::TOO_LONG: return Verdict::kTooLong;
    case PhoneNumberUtil::INVALID_LENGTH: return Verdict::kImpossibleLength;
    case PhoneNumberUtil::INVALID_COUNTRY_CODE: return Verdict::kNoSuchCountryCode;
  }
  return Verdict::kInvalid;
}

}  // namespace

extern "C" int calprv_pn_known_region(const char* code) { return Regions().count(code) ? 1 : 0; }

extern "C" int calprv_pn_region_of_name(const char* name, char* region) {
  const icu::Locale english = icu::Locale::getEnglish();
  for (const std::string& r : Regions()) {
    icu::UnicodeString display;
    icu::Locale("", r.c_str()).getDisplayCountry(english, display);
    std::string text;
    display.toUTF8String(text);
    if (Lower(text) == name && r.size() == 2) {
      std::memcpy(region, r.c_str(), 3);
      return 1;
    }
  }
  return 0;
}

extern "C" int calprv_pn_judge(const char* digits, int abroad, const char* prefix_digits, const char* region,
                               int* kind) {
  *kind = 11;
  PhoneNumberUtil& util = Util();
  PhoneNumber number;
  PhoneNumberUtil::ErrorType error;
  if (abroad) {
    // The caller abroad gave his country code and number after the prefix.
    std::string rest = digits;
    const std::string prefix = prefix_digits;
    if (rest.compare(0, prefix.size(), prefix) == 0) rest.erase(0, prefix.size());
    error = util.ParseAndKeepRawInput("+" + rest, "ZZ", &number);
  } else {
    error = util.ParseAndKeepRawInput(digits, region, &number);
  }
  switch (error) {
    case PhoneNumberUtil::NO_PARSING_ERROR: break;
    case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR: return int(Verdict::kNoSuchCountryCode);
    case PhoneNumberUtil::TOO_SHORT_AFTER_IDD:
    case PhoneNumberUtil::TOO_SHORT_NSN: return int(Verdict::kTooShort);
    case PhoneNumberUtil::TOO_LONG_NSN: return int(Verdict::kTooLong);
    case PhoneNumberUtil::NOT_A_NUMBER: return int(Verdict::kNotANumber);
  }
  // A caller at home who typed his country's own way out: the call would go
  // abroad, which a caller abroad answers for by saying so.
  if (!abroad && number.country_code_source() == PhoneNumber::FROM_NUMBER_WITH_IDD)
    return int(Verdict::kInternational);
  if (!util.IsValidNumber(number)) return int(LengthVerdict(util.IsPossibleNumberWithReason(number)));
  *kind = KindOf(util.GetNumberType(number));
  return *kind == 11 ? int(Verdict::kInvalid) : int(Verdict::kValid);
}
