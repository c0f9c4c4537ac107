// Audio for the early-media tests and benchmarks, 8 kHz linear samples:
// the network's tones from the detector's own table (or any cadence, at
// any level and speed), ring-back, silence, noise, a G.711 round trip and
// speech made by espeak-ng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/call_progress.h"

namespace sippeers {

using Pcm = std::vector<int16_t>;

// `cycles` cycles of `steps` at `dbm0` per frequency, each step's length
// times `time_scale` (1.1: 10% slower).
Pcm Cadence(std::span<const fossil::sip::ToneStep> steps, int cycles, double dbm0,
            double time_scale = 1.0);
// A table entry played for `cycles` cycles.
Pcm Cadence(const fossil::sip::ToneCadence& c, int cycles, double dbm0, double time_scale = 1.0);
// The entry of the detector's table called `name`; throws when there is none.
const fossil::sip::ToneCadence& TableTone(std::string_view name);

// Ring-back as the networks play it: "uk" (400+450 Hz 0.4/0.2/0.4/2.0),
// "na" (440+480 Hz 2/4), "itu" (425 Hz 1/4).
Pcm RingBack(std::string_view country, int cycles, double dbm0);

Pcm Silence(int ms);
void Append(Pcm* to, const Pcm& more);
// White noise at `dbm0` added (saturating).
void AddNoise(Pcm* pcm, double dbm0, int seed = 1);
// Through a G.711 coder and back (mu-law, else A-law).
Pcm G711RoundTrip(const Pcm& pcm, bool ulaw);
// `text` spoken by espeak-ng (English), at 8 kHz; throws when it cannot.
Pcm Speech(const std::string& text);

// Raw 16-bit little-endian samples, for a callee to play from.
void WriteRaw(const std::string& path, const Pcm& pcm);

}  // namespace sippeers
