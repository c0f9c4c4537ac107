// libphonenumber, with the metadata the system's package ships, and ICU's
// country names: in a module of their own (calprv_phonenumbers.so) that is
// loaded the first time a number or a region is asked about, so that a door
// that never judges a number (a modem check line) does not carry the
// libraries' memory. The module is looked for beside the running program,
// then where the build installs it, then (in a build tree) where the build
// made it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace numbers {

// Loads the module now; false with why (naming the file) when it cannot.
bool LoadPhoneNumbers(std::string* error);

// The region libphonenumber knows by the upper-case ISO 3166 code `code`.
// Nothing (and `error` set) when the module cannot be loaded.
bool KnownRegion(const std::string& code, std::string* error = nullptr);

// The region whose English name is `lower_name` (UTF-8, lower case).
std::optional<std::string> RegionOfName(const std::string& lower_name, std::string* error = nullptr);

// What libphonenumber makes of a number.
enum class Verdict {
  kValid = 0,             // *kind holds its kind
  kTooShort,              // also a local number without its area code
  kTooLong,
  kImpossibleLength,
  kNoSuchCountryCode,
  kInvalid,               // of a possible length, in no range the metadata holds
  kInternational,         // a caller at home who dialled his country's way out
  kNotANumber,
  kNoModule,              // the module could not be loaded
};

// `digits` read for a caller at home in `region`, or for a caller abroad as
// an international number after the digits of `prefix_digits`; `kind` gets
// a valid number's kind (settings::NumberKind's value).
Verdict Judge(std::string_view digits, bool abroad, std::string_view prefix_digits, const std::string& region,
              int* kind);

}  // namespace numbers
