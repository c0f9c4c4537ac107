// Pieces of the outcomes, exposed for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace door {

// A security level text read as a whole number: leading spaces, an optional
// '+', then decimal digits to the end. Nothing when the text is empty, holds
// any other character, or gives a value above 65535.
std::optional<uint16_t> ParseSecurityLevel(std::string_view text);

}  // namespace door
