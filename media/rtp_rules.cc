/*
 * Arithmetic behind packet times, the looped prompt and the destination choice. None of it reads a
 * clock or takes a lock: times are passed in, and each object serves one thread.
 */
#include "media/rtp_rules.h"

#include <algorithm>

namespace fossil::sip {

void FramePacer::Woke(int64_t asked_ns, int64_t now_ns) {
  const int64_t latency = std::clamp<int64_t>(now_ns - asked_ns, 0, kMaxLeadNs);
  lead_ns_ += (latency - lead_ns_) / 8;
}

int FramePacer::DueNow(int64_t now_ns) {
  if (now_ns + lead_ns_ < Due()) return 0;
  now_ns = std::max(now_ns, Due());
  // 70 ms past Due() gives 70 / 20 = 3 whole frames, plus the one due: 4.
  const uint64_t behind = uint64_t((now_ns - Due()) / kFrameNs) + 1;
  if (behind <= uint64_t(kMaxBurst)) return int(behind);
  // Give up the missed time: the packet due now is the next on a new
  // timeline, and its timestamp says how much was lost.
  ts_base_ += (behind - 1) * kFrameSamples;
  // Makes Due() equal now_ns while next_ keeps counting: 1005 ms behind gives 51, so 50 frames
  // (8000 samples) go into ts_base_.
  start_ns_ = now_ns - int64_t(next_) * kFrameNs;
  return 1;
}

uint32_t FramePacer::Sent() {
  const uint64_t ts = ts_base_ + next_ * kFrameSamples;
  ++next_;
  return uint32_t(ts);
}

PromptPlayer::PromptPlayer(std::shared_ptr<const std::vector<int16_t>> pcm, int max_seconds)
    : pcm_(std::move(pcm)) {
  const uint64_t len = pcm_ ? pcm_->size() : 0;
  // Whole readings only: 2 s of a 6000-sample prompt gives 16000 / 6000 = 2.
  if (len > 0 && max_seconds > 0) readings_ = uint64_t(max_seconds) * kSampleRate / len;
  end_ = readings_ * len;
}

void PromptPlayer::Next(int16_t* out) {
  const uint64_t len = pcm_ ? pcm_->size() : 0;
  for (size_t i = 0; i < kFrameSamples; ++i) {
    if (pos_ < end_) {
      out[i] = (*pcm_)[pos_ % len];
      ++pos_;
    } else {
      out[i] = 0;
    }
  }
}

bool SymmetricRtp::OnPacket(const Endpoint& from, uint32_t ssrc, int payload_type, int64_t now_ns) {
  if (payload_type != pt_) return false;
  if (latched_ && ssrc != ssrc_ && now_ns - last_ns_ < kHandOverNs) return false;
  latched_ = true;
  ssrc_ = ssrc;
  last_ns_ = now_ns;
  dest_ = from;
  return true;
}

}  // namespace fossil::sip
