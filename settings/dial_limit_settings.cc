// The check line's limits as settings: kinds, region, budgets. The regions
// are libphonenumber's and their names ICU's (numbers/phone_numbers.h).
#include "settings/dial_limit_settings.h"

#include <array>
#include <charconv>
#include <utility>

#include "numbers/phone_numbers.h"
#include "os/cp437.h"

namespace settings {

namespace {

// The variable's names, in the order of the enum.
constexpr std::array<std::string_view, kNumberKinds> kKindNames{
    "fixed", "mobile", "fixed-or-mobile", "toll-free", "premium", "shared-cost",
    "voip",  "personal", "pager",         "uan",       "voicemail", "unknown",
};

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

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through intact.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The result points into the caller's text and is valid only as long as that is. Text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The enum value is the index, so a new kind needs its name at the same place in the table.
std::string_view KindName(NumberKind kind) { return kKindNames[size_t(kind)]; }

// Stops at the first bad name, with the kinds read before it still set, so `error` has to be
// looked at before `kinds`.
DialKindsSetting ParseDialKinds(std::string_view value) {
  DialKindsSetting setting;
  const std::string accepted =
      "CALPRV_DIAL_KINDS takes \"any\" or kinds separated by commas: fixed, mobile, fixed-or-mobile, voip, "
      "personal, toll-free, pager, uan, shared-cost, premium, voicemail, unknown";
  // "any" counts only as the whole value; in a list such as "any,fixed" it is an unknown name.
  if (Lower(Trim(value)) == "any") {
    setting.any = true;
    return setting;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // For the last name the count is npos, which takes the rest. "fixed, VoIP" gives "fixed", then
    // "voip", and so bits 0 and 6: kinds is 65.
    const std::string name = Lower(Trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    bool found = false;
    for (size_t k = 0; k < kKindNames.size(); ++k) {
      if (kKindNames[k] == name) {
        setting.kinds |= KindBit(NumberKind(k));
        found = true;
      }
    }
    if (!found) {
      // A name is empty for an empty value or a doubled or trailing comma; there is nothing to
      // quote, so the message is the list alone.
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
  // The length test comes first, so only two-character codes are looked up.
  if (upper.size() != 2 || !numbers::KnownRegion(upper)) return std::nullopt;
  return upper;
}

std::string CheckRegion(std::string_view value) {
  if (KnownRegion(value)) return "";
  std::string error;
  // Tells a failed load of the phone number library from a code it doesn't know, so the sysop
  // isn't told that his code is wrong when it couldn't be checked.
  if (!numbers::LoadPhoneNumbers(&error)) return "CALPRV_REGION cannot be checked: " + error;
  return "CALPRV_REGION: \"" + std::string(value) +
         "\" is not a country code libphonenumber knows (an ISO 3166 code, such as GB, DE or US)";
}

std::optional<std::string> RegionOfCountryName(std::string_view country) {
  // CALPRV.CFG holds the name in code page 437; ICU's names are UTF-8.
  std::string utf8;
  for (char c : Trim(country)) platform::AppendGlyphUtf8(uint8_t(c), &utf8);
  std::string name = Lower(utf8);
  // rfind from position 0 tests the start only: "The Netherlands" becomes "netherlands". The
  // second Trim removes further blanks after the article.
  if (name.rfind("the ", 0) == 0) name = std::string(Trim(std::string_view(name).substr(4)));
  if (name.empty()) return std::nullopt;
  // The short forms are tried before the lookup by name, and the table's keys must be lower case
  // to match.
  for (const auto& [alias, region] : kCountryAliases) {
    if (alias == name) return std::string(region);
  }
  return numbers::RegionOfName(name);
}

// Writes `error` only on failure.
std::optional<uint32_t> ParseBudget(std::string_view name, std::string_view value, std::string* error) {
  uint32_t n = 0;
  const char* first = value.data();
  const char* last = first + value.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  // from_chars takes no leading blank or sign here, so " 5", "+5" and "-1" fail. `end != last`
  // rejects "10x", and a number too big for 32 bits comes back as an error in `ec`, not wrapped.
  if (value.empty() || ec != std::errc() || end != last || n > kMaxBudget) {
    *error = std::string(name) + " must be a whole number from 0 (no limit) to " + std::to_string(kMaxBudget) +
             ", not \"" + std::string(value) + "\"";
    return std::nullopt;
  }
  return n;
}

}  // namespace settings
