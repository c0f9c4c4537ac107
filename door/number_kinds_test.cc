// The kinds of number the check line dials, judged with the metadata of
// the system's libphonenumber: numbers of three countries, for callers at
// home and abroad, and the settings that name the kinds and the country.
#include "door/number_kinds.h"

#include <gtest/gtest.h>

namespace door {
namespace {

TEST(NumberKinds, NumbersOfThreeCountriesAtHomeAndAbroad) {
  struct Case {
    const char* region;
    const char* prefix;  // the international prefix's digits; a caller abroad when not null
    const char* dialled;  // DialNumber: for a caller abroad the prefix and what he typed
    bool dial;
    const char* reason;
  } const cases[] = {
      // Callers at home in the United Kingdom.
      {"GB", nullptr, "01212345678", true, ""},
      {"GB", nullptr, "07400123456", true, ""},
      {"GB", nullptr, "09098790000", false, "premium rate"},
      {"GB", nullptr, "08456000000", false, "premium rate"},
      {"GB", nullptr, "07012345678", false, "personal number"},
      {"GB", nullptr, "08001234567", false, "toll free"},
      {"GB", nullptr, "05512345678", false, "universal access number"},
      {"GB", nullptr, "01", false, "too short"},
      {"GB", nullptr, "0123", false, "too short"},  // a local number without its area code
      {"GB", nullptr, "020794600001234", false, "too long"},
      {"GB", nullptr, "01001234567", false, "not a valid number"},  // no area code 0100
      {"GB", nullptr, "01632960731", false, "not a valid number"},  // the drama range is no line
      {"GB", nullptr, "00493012345678", false, "an international number"},  // dialled out at home
      // Germany.
      {"DE", nullptr, "030123456", true, ""},
      {"DE", nullptr, "015123456789", true, ""},
      {"DE", nullptr, "09001234567", false, "premium rate"},
      {"DE", nullptr, "018012345", false, "shared cost"},
      {"DE", nullptr, "070012345678", false, "personal number"},
      {"DE", nullptr, "03", false, "too short"},
      {"DE", nullptr, "0301234567890123456", false, "too long"},
      {"DE", nullptr, "0100123456", false, "not a valid number"},
      // The United States, with and without the long-distance 1.
      {"US", nullptr, "2015550123", true, ""},
      {"US", nullptr, "12015550123", true, ""},
      {"US", nullptr, "9002345678", false, "premium rate"},
      {"US", nullptr, "5002345678", false, "personal number"},
      {"US", nullptr, "201555", false, "too short"},
      {"US", nullptr, "20155501234", false, "too long"},
      {"US", nullptr, "2115550123", false, "not a valid number"},  // no area code 211
      {"US", nullptr, "01144121234567", false, "an international number"},
      // Callers abroad, after CALPRV.CFG's default prefix 010 and others.
      {"GB", "010", "0104930123456", true, ""},
      {"GB", "010", "0104915123456789", true, ""},
      {"GB", "010", "01012015550123", true, ""},
      {"GB", "010", "010441212345678", true, ""},  // a caller abroad may give a home number
      {"GB", "010", "010499001234567", false, "premium rate"},
      {"GB", "010", "01019002345678", false, "premium rate"},
      {"GB", "010", "0104918012345", false, "shared cost"},
      {"GB", "010", "010999123456", false, "no such country code"},
      {"GB", "010", "0104930", false, "too short"},
      {"GB", "010", "0104401001234567", false, "not a valid number"},
      {"DE", "00", "00447400123456", true, ""},
      {"DE", "00", "00449098790000", false, "premium rate"},
      {"US", "011", "0114930123456", true, ""},
      {"US", "011", "01149301234567890123456", false, "too long"},
      {"GB", "", "4930123456", true, ""},  // no prefix: the caller's digits alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + (c.prefix ? " abroad " : " home ") + c.dialled);
    const NumberJudgement j = JudgeNumber(c.dialled, c.prefix != nullptr, c.prefix ? c.prefix : "", c.region,
                                          kDefaultKinds);
    EXPECT_EQ(j.dial, c.dial);
    EXPECT_EQ(j.reason, c.reason);
  }
}

TEST(NumberKinds, KindsTheSysopNamesAreDialled) {
  struct Case {
    const char* kinds;
    const char* dialled;
    bool dial;
  } const cases[] = {
      {"fixed", "07400123456", false},
      {"fixed, Mobile", "07400123456", true},
      {"toll-free", "08001234567", true},
      {"premium", "09098790000", true},
      {"personal", "07012345678", true},
      {"uan", "05512345678", true},
      {"fixed", "01632960731", false},
      {"fixed,unknown", "01632960731", true},  // a range the metadata does not hold
      {"fixed,unknown", "0123", false},         // but never a number of no possible length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kinds) + " " + c.dialled);
    const settings::DialKindsSetting setting = settings::ParseDialKinds(c.kinds);
    ASSERT_EQ(setting.error, "");
    EXPECT_EQ(JudgeNumber(c.dialled, false, "", "GB", setting.kinds).dial, c.dial);
  }
}

}  // namespace
}  // namespace door
