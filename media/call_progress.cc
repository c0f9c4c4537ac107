#include "media/call_progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// After the C library's headers, which spandsp's rely on.
#include <spandsp/telephony.h>
#include <spandsp/super_tone_rx.h>

namespace fossil::sip {
namespace {

constexpr int kSilence = 0;

// Busy and congestion of the UK (400 Hz), North America (480+620 Hz) and
// ITU-T E.180 (425 Hz), and the special information tone: three tones
// rising, each 274 or 380 ms, back to back or with short gaps.
constexpr ToneStep kUkBusy[] = {{400, 0, 375}, {kSilence, 0, 375}};
constexpr ToneStep kUkCongestion[] = {{400, 0, 400}, {kSilence, 0, 350}, {400, 0, 225}, {kSilence, 0, 525}};
constexpr ToneStep kNaBusy[] = {{480, 620, 500}, {kSilence, 0, 500}};
constexpr ToneStep kNaReorder[] = {{480, 620, 250}, {kSilence, 0, 250}};
constexpr ToneStep kItuBusy[] = {{425, 0, 500}, {kSilence, 0, 500}};
constexpr ToneStep kItuCongestion[] = {{425, 0, 250}, {kSilence, 0, 250}};
constexpr ToneStep kSit[] = {{914, 0, 330}, {1371, 0, 330}, {1777, 0, 330}};
constexpr ToneStep kSitGaps[] = {{914, 0, 330}, {kSilence, 0, 15}, {1371, 0, 330}, {kSilence, 0, 15},
                                 {1777, 0, 330}};

constexpr int kCadenceTolerance = 15;
constexpr int kSitTolerance = 35;

constexpr ToneCadence kTones[] = {
    {"UK busy", Tone::kBusy, 2, kCadenceTolerance, kUkBusy},
    {"UK congestion", Tone::kCongestion, 2, kCadenceTolerance, kUkCongestion},
    {"North American busy", Tone::kBusy, 2, kCadenceTolerance, kNaBusy},
    {"North American reorder", Tone::kCongestion, 2, kCadenceTolerance, kNaReorder},
    {"ITU-T E.180 busy", Tone::kBusy, 2, kCadenceTolerance, kItuBusy},
    {"ITU-T E.180 congestion", Tone::kCongestion, 2, kCadenceTolerance, kItuCongestion},
    {"special information tone", Tone::kSit, 1, kSitTolerance, kSit},
    {"special information tone, with gaps", Tone::kSit, 1, kSitTolerance, kSitGaps},
};

// The receiver's blocks are 128 samples (16 ms): its filters are 62.5 Hz
// wide, so tones closer than this (400 and 425 Hz) cannot be told apart
// and share one filter between them; their cadences tell them apart.
constexpr int kSharedBandHz = 30;
// A step may straddle a block at either end.
constexpr int kBlockSlackMs = 24;
// The receiver hears no silence in noise louder than its threshold
// (-42 dBm0): each noisy block passes for some pair of its filters. A
// block this much quieter than the loudest of the last second is given to
// it as silence instead.
constexpr double kGateDb = 10.0;

// The filter frequency for each frequency of the table.
int BandOf(int hz) {
  if (hz == 0) return 0;
  int lo = hz, hi = hz;
  for (const ToneCadence& c : kTones)
    for (const ToneStep& s : c.steps)
      for (int f : {s.f1, s.f2})
        if (f != 0 && f >= hz - kSharedBandHz && f <= hz + kSharedBandHz) {
          lo = std::min(lo, f);
          hi = std::max(hi, f);
        }
  return (lo + hi) / 2;
}

}  // namespace

std::span<const ToneCadence> CallProgressTones() { return kTones; }

struct CallProgressDetector::Receiver {
  static constexpr size_t kBlock = 128;  // the receiver's own block
  static constexpr size_t kHistory = 63;  // blocks in a second

  super_tone_rx_descriptor_t* desc = nullptr;
  super_tone_rx_state_t* state = nullptr;
  std::vector<const ToneCadence*> by_code;  // the receiver's tone codes
  std::array<int16_t, kBlock> block{};
  size_t fill = 0;
  std::array<double, kHistory> energies{};
  size_t next_energy = 0;

  // The block gated and heard.
  void Hear() {
    double e = 0;
    for (int16_t v : block) e += double(v) * double(v);
    energies[next_energy] = e;
    next_energy = (next_energy + 1) % kHistory;
    const double loudest = *std::max_element(energies.begin(), energies.end());
    static const double kGate = std::pow(10.0, -kGateDb / 10.0);
    if (e < loudest * kGate) block.fill(0);
    super_tone_rx(state, block.data(), int(kBlock));
    fill = 0;
  }
};

CallProgressDetector::CallProgressDetector() : rx_(new Receiver) {
  rx_->desc = super_tone_rx_make_descriptor(nullptr);
  for (const ToneCadence& c : kTones) {
    const int code = super_tone_rx_add_tone(rx_->desc);
    rx_->by_code.resize(size_t(code) + 1);
    rx_->by_code[size_t(code)] = &c;
    for (int cycle = 0; cycle < c.cycles; ++cycle) {
      for (const ToneStep& s : c.steps) {
        const int min_ms = std::max(1, s.ms * (100 - c.tolerance_pct) / 100 - kBlockSlackMs);
        const int max_ms = s.ms * (100 + c.tolerance_pct) / 100 + kBlockSlackMs;
        // The receiver takes 0 for "no frequency".
        super_tone_rx_add_element(rx_->desc, code, BandOf(s.f1), BandOf(s.f2), min_ms, max_ms);
      }
    }
  }
  rx_->state = super_tone_rx_init(nullptr, rx_->desc, &CallProgressDetector::OnTone, this);
}

CallProgressDetector::~CallProgressDetector() {
  if (rx_->state) super_tone_rx_free(rx_->state);
  if (rx_->desc) super_tone_rx_free_descriptor(rx_->desc);
  delete rx_;
}

void CallProgressDetector::OnTone(void* self, int code, int, int) {
  auto* d = static_cast<CallProgressDetector*>(self);
  if (d->heard_ != Tone::kNone || code < 0 || size_t(code) >= d->rx_->by_code.size()) return;
  d->heard_cadence_ = d->rx_->by_code[size_t(code)];
  d->heard_ = d->heard_cadence_->tone;
}

Tone CallProgressDetector::Feed(std::span<const int16_t> pcm) {
  samples_ += pcm.size();
  if (heard_ != Tone::kNone || !rx_->state) return heard_;
  while (!pcm.empty() && heard_ == Tone::kNone) {
    const size_t n = std::min(pcm.size(), Receiver::kBlock - rx_->fill);
    std::copy_n(pcm.begin(), n, rx_->block.begin() + ptrdiff_t(rx_->fill));
    rx_->fill += n;
    pcm = pcm.subspan(n);
    if (rx_->fill == Receiver::kBlock) rx_->Hear();
  }
  return heard_;
}

Tone CallProgressDetector::Skip(size_t samples) {
  if (heard_ != Tone::kNone) {
    samples_ += samples;
    return heard_;
  }
  static constexpr std::array<int16_t, 160> kZeros{};
  while (samples > 0) {
    const size_t n = std::min(samples, kZeros.size());
    Feed(std::span<const int16_t>(kZeros.data(), n));
    samples -= n;
  }
  return heard_;
}

}  // namespace fossil::sip
