// The verification screens as the screen tables lay them out, for the
// end-to-end comparisons.
#pragma once

#include <string>

#include "tests/verify/expected_screen.h"

namespace verify_test {

// The introduction with the consent question; `answer` ("Yes", "No" or "")
// as shown after it, "No" with the "Disconnecting..." line.
ExpectedScreen IntroScreen(const std::string& answer);

// The country question for `country` with `answer` after it, and below it
// the hint for a caller abroad (answer "No") or at home.
ExpectedScreen CountryScreen(const std::string& country, const std::string& answer);

// The keypad screen with `number`, every key raised, or `pressed` (a digit)
// in its pressed look.
ExpectedScreen KeypadScreen(const std::string& number, char pressed = 0);

ExpectedScreen ThankYouScreen();
ExpectedScreen WarningScreen();
// `question`: the message question was asked and answered "No".
ExpectedScreen FailureScreen(bool question);
ExpectedScreen NotCarriedOutScreen();
ExpectedScreen NotCheckedScreen();

}  // namespace verify_test
