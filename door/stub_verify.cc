// Placeholder until the verification screens land: the door goes straight
// from start-up to its end.
#include "door/exits.h"
#include "door/verify.h"

namespace door {
void ShowBanner() {}
char AskYesNo(bool) { return 'N'; }
void ShowIntroduction() {}
void EnterNumber() {}
void ShowNotChecked() {}
void CheckBadNumbers() {}
void AddBadNumber() {}
bool MatchPattern(const std::string&, const std::string&) { return false; }
void DialCheck() { ReturnToBbs(); }
int KeyColumn(char) { return 0; }
int KeyRow(char) { return 0; }
void ApplyFailureAction() {}
void AcceptCaller() { ReturnToBbs(); }
void RejectCaller() { ReturnToBbs(); }
void ApplySecurityLevel(const std::string&) {}
void ShowWarning() { ReturnToBbs(); }
void ShowFailure() { ReturnToBbs(); }
void ShowNotCarriedOut() { Disconnect(); }
void ShowThankYou() { ReturnToBbs(); }
}  // namespace door
