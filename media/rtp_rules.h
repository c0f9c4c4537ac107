// The timing and the choices of the SIP line's audio, apart from sockets
// and threads: when each 20 ms packet is due, which samples it carries, and
// where packets go when the callee's own stream comes from elsewhere than
// his answer said (symmetric RTP, for lines behind NAT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fossil::sip {

constexpr int kSampleRate = 8000;
constexpr size_t kFrameSamples = 160;          // 20 ms at 8 kHz
constexpr int64_t kFrameNs = 20'000'000;

// Packet times on the monotonic clock: packet n is due at start + n * 20 ms,
// whatever the time each send took, so late wake-ups never add up to drift.
// A sender that was held up (the machine stalled) sends what it missed at
// once, up to kMaxBurst packets; beyond that the missed time is given up:
// the timeline starts again now, and the RTP timestamp jumps by the time
// that was lost, as it should for a gap.
//
// The sender's thread is woken a little before each packet's time, by the
// average lateness of its recent wake-ups (at most kMaxLeadNs), so that on
// average its packets leave on their time rather than a wake-up's latency
// after it; a packet is due once its time is within that lead.
class FramePacer {
 public:
  static constexpr int kMaxBurst = 5;
  static constexpr int64_t kMaxLeadNs = 500'000;

  explicit FramePacer(int64_t start_ns) : start_ns_(start_ns) {}

  // When the next packet is due.
  int64_t Due() const { return start_ns_ + int64_t(next_) * kFrameNs; }
  // When to wake for it.
  int64_t WakeAt() const { return Due() - lead_ns_; }
  // A timed wake-up asked for `asked_ns` came at `now_ns`.
  void Woke(int64_t asked_ns, int64_t now_ns);
  int64_t Lead() const { return lead_ns_; }
  // How many packets to send now, at `now_ns` (0 when none is due yet).
  // Each one sent is then taken with Sent().
  int DueNow(int64_t now_ns);
  // One packet went; returns the RTP timestamp (in samples) it carried.
  uint32_t Sent();

 private:
  int64_t start_ns_;
  uint64_t next_ = 0;          // index of the next packet on the timeline
  uint64_t ts_base_ = 0;       // samples of timeline given up in resyncs
  int64_t lead_ns_ = 0;
};

// The audio sent after the answer: the prompt looped whole, as long as a
// reading still ends within `max_seconds` of the answer, then silence.
class PromptPlayer {
 public:
  PromptPlayer(std::shared_ptr<const std::vector<int16_t>> pcm, int max_seconds);
  // The next kFrameSamples samples.
  void Next(int16_t* out);
  // Whole readings that will be sent.
  uint64_t Readings() const { return readings_; }

 private:
  std::shared_ptr<const std::vector<int16_t>> pcm_;
  uint64_t readings_ = 0;
  uint64_t end_ = 0;  // samples of prompt to send in all
  uint64_t pos_ = 0;
};

// One transport address, numeric.
struct Endpoint {
  std::string address;
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Where to send, learnt from what arrives. Packets count only when they
// carry the negotiated payload type. The first such packet from anywhere
// fixes the callee's stream (its SSRC): from then on the destination
// follows that stream's source address wherever it moves, and packets of
// any other stream are ignored while it flows, so a stranger cannot take
// the audio over by sending a packet of his own. A stream silent for
// kHandOverNs hands over to the next one that comes (a gateway that
// bridges the answered call to a new stream).
class SymmetricRtp {
 public:
  static constexpr int64_t kHandOverNs = 500'000'000;

  SymmetricRtp(Endpoint answer, int payload_type) : dest_(std::move(answer)), pt_(payload_type) {}
  // A packet came from `from` at `now_ns`: true when its audio belongs to
  // the call.
  bool OnPacket(const Endpoint& from, uint32_t ssrc, int payload_type, int64_t now_ns);
  const Endpoint& Destination() const { return dest_; }
  bool Latched() const { return latched_; }

 private:
  Endpoint dest_;
  int pt_;
  bool latched_ = false;
  uint32_t ssrc_ = 0;
  int64_t last_ns_ = 0;
};

}  // namespace fossil::sip
