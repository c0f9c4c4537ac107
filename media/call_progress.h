// Call-progress tones heard in a call's early media: the network's busy,
// congestion and special information tones, told apart from ring-back,
// announcements and silence. Pure: 8 kHz linear samples in, a verdict out;
// spandsp's supervisory tone receiver does the listening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fossil::sip {

enum class Tone { kNone, kBusy, kCongestion, kSit };

// One step of a cadence: the tone's frequencies in Hz (f2 0 for a single
// frequency; both 0 for silence) and its nominal length.
struct ToneStep {
  int f1;
  int f2;
  int ms;
};

// A tone as the network plays it. `steps` is one cycle; a tone that
// repeats (`cycles` > 1) counts as heard once that many full cycles have
// been, and a step may be `tolerance_pct` percent longer or shorter than
// its nominal length (and a 16 ms block of the receiver either way).
struct ToneCadence {
  std::string_view name;
  Tone tone;
  int cycles;
  int tolerance_pct;
  std::span<const ToneStep> steps;
};

// The tones listened for: the one table of cadences.
std::span<const ToneCadence> CallProgressTones();

class CallProgressDetector {
 public:
  static constexpr int kSampleRate = 8000;

  CallProgressDetector();
  ~CallProgressDetector();
  CallProgressDetector(const CallProgressDetector&) = delete;
  CallProgressDetector& operator=(const CallProgressDetector&) = delete;

  // Listens to the next samples; the tone heard so far (kNone until one is
  // recognised, then that one for good).
  Tone Feed(std::span<const int16_t> pcm);
  // `samples` were lost (a gap in the stream): counted as silence.
  Tone Skip(size_t samples);

  Tone Heard() const { return heard_; }
  // The table entry recognised; nullptr while none is.
  const ToneCadence* HeardCadence() const { return heard_cadence_; }
  // Samples listened to so far (Feed and Skip).
  uint64_t Samples() const { return samples_; }

 private:
  static void OnTone(void* self, int code, int level, int delay);

  struct Receiver;
  Receiver* rx_;
  Tone heard_ = Tone::kNone;
  const ToneCadence* heard_cadence_ = nullptr;
  uint64_t samples_ = 0;
};

}  // namespace fossil::sip
