/*
 * Runs spandsp's conversions sample by sample; a law other than kMu is taken as A-law, and both
 * buffers need room for n elements.
 */
#include "media/g711.h"

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

namespace fossil::sip {

void G711Encode(Law law, const int16_t* pcm, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = law == Law::kMu ? linear_to_ulaw(pcm[i]) : linear_to_alaw(pcm[i]);
}

void G711Decode(Law law, const uint8_t* in, size_t n, int16_t* pcm) {
  for (size_t i = 0; i < n; ++i) pcm[i] = law == Law::kMu ? ulaw_to_linear(in[i]) : alaw_to_linear(in[i]);
}

}  // namespace fossil::sip
