// The settings of the check line's limits: the kinds named, the country by
// its code or its name, the budgets.
#include "settings/dial_limit_settings.h"

#include <gtest/gtest.h>

namespace settings {
namespace {

// Each refused list must give an error that names both the variable and an accepted kind, so the
// operator can correct it from the message alone. "any" counts only when it stands alone:
// "any,fixed" is refused.
TEST(DialLimitSettings, TheKindsSetting) {
  EXPECT_TRUE(ParseDialKinds("any").any);
  EXPECT_TRUE(ParseDialKinds(" ANY ").any);
  EXPECT_EQ(ParseDialKinds("fixed,mobile,fixed-or-mobile").kinds, kDefaultKinds);
  const DialKindsSetting all = ParseDialKinds(
      "fixed,mobile,fixed-or-mobile,voip,personal,toll-free,pager,uan,shared-cost,premium,voicemail,unknown");
  EXPECT_EQ(all.error, "");
  // Twelve names give twelve bits: (1u << 12) - 1 is 4095, so a name that set no bit, or shared
  // one with another name, would fail here.
  EXPECT_EQ(all.kinds, KindSet((1u << 12) - 1));
  for (const char* bad : {"fixed,premum", "fixed,", ",", "any,fixed", "fixed;mobile"}) {
    SCOPED_TRACE(bad);
    const DialKindsSetting s = ParseDialKinds(bad);
    EXPECT_NE(s.error.find("CALPRV_DIAL_KINDS"), std::string::npos);
    EXPECT_NE(s.error.find("fixed-or-mobile"), std::string::npos);  // what it takes
  }
  EXPECT_NE(ParseDialKinds("premum").error.find("\"premum\""), std::string::npos);
}

// Codes match in either case but must be two-letter regions the lookup knows, so "GBR" gives
// nullopt. Country names match with or without a leading "the", while "the" alone names nothing.
TEST(DialLimitSettings, TheCountryFromItsCodeOrItsName) {
  EXPECT_EQ(KnownRegion("gb"), "GB");
  EXPECT_EQ(KnownRegion("DE"), "DE");
  EXPECT_EQ(KnownRegion("XX"), std::nullopt);
  EXPECT_EQ(KnownRegion("GBR"), std::nullopt);
  EXPECT_EQ(KnownRegion(""), std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string> region;
  } const cases[] = {
      {"the United Kingdom", "GB"},  // CALPRV.CFG's default
      {"United Kingdom", "GB"},      {"THE UK", "GB"},          {"Germany", "DE"},
      {"the United States", "US"},   {"USA", "US"},             {"France", "FR"},
      {"New Zealand", "NZ"},         {"Atlantis", std::nullopt}, {"", std::nullopt},
      {"the", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegionOfCountryName(c.name), c.region);
  }
}

TEST(DialLimitSettings, ABudgetIsAWholeNumberUpToAMillion) {
  std::string error;
  EXPECT_EQ(ParseBudget("CALPRV_DAY_CALLS", "0", &error), 0u);
  EXPECT_EQ(ParseBudget("CALPRV_DAY_CALLS", "1000000", &error), 1000000u);
  // Neither accepted value, 0 or the limit itself, may write to the error string.
  EXPECT_EQ(error, "");
  for (const char* bad : {"", "-1", "+5", " 5", "5 ", "1000001", "99999999999", "0x10", "5m"}) {
    SCOPED_TRACE(bad);
    // Cleared on every pass, so a message left by the previous value cannot satisfy the comparison
    // below.
    error.clear();
    EXPECT_EQ(ParseBudget("CALPRV_DAY_CALLS", bad, &error), std::nullopt);
    EXPECT_EQ(error, "CALPRV_DAY_CALLS must be a whole number from 0 (no limit) to 1000000, not \"" +
                         std::string(bad) + "\"");
  }
}

}  // namespace
}  // namespace settings
