// G.711 as the SIP line's audio carries it: 8 kHz linear samples to and
// from one byte each, in either law (spandsp's coder).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/sdp_choice.h"

namespace fossil::sip {

void G711Encode(Law law, const int16_t* pcm, size_t n, uint8_t* out);
void G711Decode(Law law, const uint8_t* in, size_t n, int16_t* pcm);

}  // namespace fossil::sip
