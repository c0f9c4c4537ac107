// Number entry and the international rules.
#pragma once

#include <string>
#include <string_view>

namespace door {

struct Run;

// The country question, the entry loop and DialNumber, then the rules for
// callers abroad and CheckBadNumbers. Returns only when the number is to be
// dialled.
void EnterNumber(Run& run);

// The box of an international number accepted unchecked.
void ShowNotChecked(Run& run);

// The characters '0' to '9' of `text`, in their order.
std::string DigitsOf(std::string_view text);

// The country question "Are you calling from within <country>?  " and the
// number of spaces that centre it in 76 columns.
std::string CountryQuestion(std::string_view country);
int CountryQuestionIndent(std::string_view country);

}  // namespace door
