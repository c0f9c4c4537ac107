// The verification: everything the caller sees between start-up and the end.
#pragma once

#include <string>

namespace door {

// Introduction and consent.
void ShowBanner();
char AskYesNo(bool flush_first);  // 'Y' or 'N'
void ShowIntroduction();           // returns only when the caller consents

// Number entry and international rules; ends with CheckBadNumbers.
void EnterNumber();
void ShowNotChecked();

// Bad-number list CALPRV.NUM in HomeDir.
void CheckBadNumbers();
void AddBadNumber();
bool MatchPattern(const std::string& text, const std::string& pattern);

// Dial-out check and verdict; never returns.
[[noreturn]] void DialCheck();
int KeyColumn(char digit);
int KeyRow(char digit);

// Outcomes.
void ApplyFailureAction();  // returns only for FailureAction outside 0..2
[[noreturn]] void AcceptCaller();
[[noreturn]] void RejectCaller();
void ApplySecurityLevel(const std::string& level_text);
[[noreturn]] void ShowWarning();
[[noreturn]] void ShowFailure();
[[noreturn]] void ShowNotCarriedOut();
[[noreturn]] void ShowThankYou();

}  // namespace door
