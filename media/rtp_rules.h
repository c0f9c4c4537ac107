// The timing and the choices of the SIP line's audio, apart from sockets
// and threads: when each 20 ms packet is due, which samples it carries,
// which received packets are the callee's and where ours go, and which
// answers name audio we may send to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/sdp_choice.h"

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
  // The first reading has been taken whole (never, when none fits).
  bool FirstReadingDone() const { return readings_ > 0 && pos_ >= pcm_->size(); }

 private:
  std::shared_ptr<const std::vector<int16_t>> pcm_;
  uint64_t readings_ = 0;
  uint64_t end_ = 0;  // samples of prompt to send in all
  uint64_t pos_ = 0;
};

// The fixed header of an RTP packet (RFC 3550), and where its payload lies
// (after the CSRCs and a header extension, before the padding).
struct RtpHeader {
  bool marker = false;
  int payload_type = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t payload_at = 0;
  size_t payload_len = 0;
};
constexpr size_t kRtpHeaderBytes = 12;
// Nothing when `d` is no RTP version 2 packet whose parts fit in it.
std::optional<RtpHeader> ParseRtp(const uint8_t* d, size_t n);
// The 12 bytes of a header without CSRCs or extension into `out`.
void WriteRtpHeader(const RtpHeader& h, uint8_t* out);

// One transport address, numeric.
struct Endpoint {
  std::string address;
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Which received packets are the callee's, and where ours go, for one
// answer (a new answer starts afresh). Only what arrives after the response
// that carried the answer is shown here: the session drops what was waiting
// before it.
//
// By default a packet counts only when it comes from the very address and
// port the answer named, and ours go there, whatever else arrives: a
// stranger who sprays packets at our port is neither heard nor sent to.
//
// With `learn` (the binding's ;symmetric, for callees behind NAT, whose
// packets come from another port than their SDP names) a source is also
// learnt from its packets: once kLearnRun of them in an unbroken sequence
// (one SSRC, each sequence number one above the last) have come from one
// address and port, that source is the callee's for the rest of the
// answer: its packets count and ours go there. Only the answer's own host
// is learnt from (a NAT maps the port; its address is what the provider
// put in the SDP), unless the answer names a private address (RFC 1918,
// shared, unique-local or link-local), which is nobody's to reach: then
// any host may be. Until then ours go to the
// answer's address and nothing but that address counts. A packet from the
// answer's own address and port ends the learning: the callee is where he
// said. Sources are tracked kCandidates at a time; a new one takes the
// place of the one with the shortest run, so a flood of one-off packets
// does not push out a stream that has begun (two packets in sequence).
class CalleeSource {
 public:
  static constexpr int kLearnRun = 5;
  static constexpr size_t kCandidates = 16;

  CalleeSource(Endpoint answer, bool learn);
  // A packet of `ssrc` and `seq` came from `from`: true when it is the
  // callee's.
  bool OnPacket(const Endpoint& from, uint32_t ssrc, uint16_t seq);
  const Endpoint& Destination() const { return dest_; }
  // A packet of the callee's has counted.
  bool Heard() const { return heard_; }
  // The callee's source is known: the answer's own, or one learnt.
  bool Settled() const { return settled_; }

 private:
  struct Candidate {
    Endpoint from;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    int run = 0;
    uint64_t last = 0;  // the packet count when it was last seen
  };
  void Track(const Endpoint& from, uint32_t ssrc, uint16_t seq);

  Endpoint answer_;
  Endpoint dest_;
  bool learn_;
  bool any_host_;  // the answer's address is private
  bool heard_ = false;
  bool settled_ = false;
  uint64_t packets_ = 0;
  std::vector<Candidate> candidates_;
};

// Whether our socket may exchange audio with the address an answer names:
// its own address family, no unspecified, multicast or broadcast address,
// and loopback exactly when the provider is on loopback (our socket is then
// bound there, and a provider elsewhere has no business naming this
// machine's loopback). The stream's direction is not looked at.
struct LocalAudio {
  bool ipv6 = false;
  bool loopback = false;
};
bool UsableAudioAddress(const MediaChoice& m, const LocalAudio& local);

}  // namespace fossil::sip
