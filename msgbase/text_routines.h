// Small text routines the message bases share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"

namespace msgbase {

// CRC of a name as JAM's index keeps it: reflected CRC-32 (polynomial
// EDB88320) over the text with A-Z lowered (no other byte changed), from
// all ones and without the final inversion. Empty text: FFFFFFFF;
// "abc" and "ABC": CADBBE3D.
uint32_t NameCrc(std::string_view text);

// Leading and trailing spaces trimmed, then a signed decimal number (an
// optional sign and digits to the end); 0 when the text is not one or the
// number does not fit in 32 bits.
int32_t TextToNumber(std::string_view text);

// "zone:net/node", with ".point" when the point is not 0.
std::string AddressText(const NetAddress& a);

// The reverse: "zone:net/node.point"; a missing zone or net is taken from
// `defaults`, a missing point is 0. Parts that are not numbers give 0.
NetAddress AddressFromText(std::string_view text, const NetAddress& defaults = {});

// ASCII-only case-insensitive comparison, as DOS programs compare names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace msgbase
