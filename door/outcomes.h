// The outcomes of a verification: acceptance, rejection with its failure
// action, the security level write-back and the closing screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace door {

struct Run;

// FailureAction 0 rejects at once, 1 warns, 2 shows the failure screen (and
// disconnects); returns only for a FailureAction outside 0..2.
void ApplyFailureAction(Run& run);
[[noreturn]] void AcceptCaller(Run& run);
[[noreturn]] void RejectCaller(Run& run);
// The level text written into EXITINFO.BBS, or "Illegal security level
// value!" logged when it is no number.
void ApplySecurityLevel(Run& run, const std::string& level_text);

// The closing screens; each ends in AcceptCaller, RejectCaller or
// Disconnect.
[[noreturn]] void ShowWarning(Run& run);
[[noreturn]] void ShowFailure(Run& run);
[[noreturn]] void ShowNotCarriedOut(Run& run);
[[noreturn]] void ShowThankYou(Run& run);

// A security level text read as a whole number: leading spaces, an optional
// '+', then decimal digits to the end. Nothing when the text is empty, holds
// any other character, or gives a value above 65535.
std::optional<uint16_t> ParseSecurityLevel(std::string_view text);

}  // namespace door
