#include "media/rtp_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace fossil::sip {

void FramePacer::Woke(int64_t asked_ns, int64_t now_ns) {
  const int64_t latency = std::clamp<int64_t>(now_ns - asked_ns, 0, kMaxLeadNs);
  lead_ns_ += (latency - lead_ns_) / 8;
}

int FramePacer::DueNow(int64_t now_ns) {
  if (now_ns + lead_ns_ < Due()) return 0;
  now_ns = std::max(now_ns, Due());
  const uint64_t behind = uint64_t((now_ns - Due()) / kFrameNs) + 1;
  if (behind <= uint64_t(kMaxBurst)) return int(behind);
  // Give up the missed time: the packet due now is the next on a new
  // timeline, and its timestamp says how much was lost.
  ts_base_ += (behind - 1) * kFrameSamples;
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

std::optional<RtpHeader> ParseRtp(const uint8_t* d, size_t n) {
  if (n < kRtpHeaderBytes || (d[0] >> 6) != 2) return std::nullopt;
  RtpHeader h;
  h.marker = (d[1] & 0x80) != 0;
  h.payload_type = d[1] & 0x7F;
  h.seq = uint16_t(d[2] << 8 | d[3]);
  h.timestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
  h.ssrc = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
  size_t at = kRtpHeaderBytes + 4 * size_t(d[0] & 0x0F);
  if (at > n) return std::nullopt;
  if (d[0] & 0x10) {
    if (at + 4 > n) return std::nullopt;
    at += 4 + 4 * (size_t(d[at + 2]) << 8 | d[at + 3]);
    if (at > n) return std::nullopt;
  }
  size_t end = n;
  if (d[0] & 0x20) {
    const size_t pad = d[n - 1];
    if (pad == 0 || pad > end - at) return std::nullopt;
    end -= pad;
  }
  h.payload_at = at;
  h.payload_len = end - at;
  return h;
}

void WriteRtpHeader(const RtpHeader& h, uint8_t* out) {
  out[0] = 0x80;
  out[1] = uint8_t((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F));
  out[2] = uint8_t(h.seq >> 8);
  out[3] = uint8_t(h.seq);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = uint8_t(h.timestamp >> (24 - 8 * i));
    out[8 + i] = uint8_t(h.ssrc >> (24 - 8 * i));
  }
}

namespace {

// An address of a private network, which a host elsewhere cannot reach.
bool PrivateAddress(const std::string& text) {
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    const uint32_t v = ntohl(a4.s_addr);
    return (v >> 24) == 10 || (v >> 20) == (172u << 4 | 1) || (v >> 16) == (192u << 8 | 168) ||
           (v >> 22) == (100u << 2 | 1) || (v >> 16) == (169u << 8 | 254);
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1)
    return (a6.s6_addr[0] & 0xFE) == 0xFC || (a6.s6_addr[0] == 0xFE && (a6.s6_addr[1] & 0xC0) == 0x80);
  return false;
}

}  // namespace

CalleeSource::CalleeSource(Endpoint answer, bool learn)
    : answer_(std::move(answer)), dest_(answer_), learn_(learn), any_host_(PrivateAddress(answer_.address)) {}

bool CalleeSource::OnPacket(const Endpoint& from, uint32_t ssrc, uint16_t seq) {
  ++packets_;
  if (from == answer_) {
    if (!settled_) {
      settled_ = true;
      candidates_.clear();
    }
    heard_ = heard_ || dest_ == answer_;
    return dest_ == answer_;
  }
  if (settled_) {
    if (!(from == dest_)) return false;
    heard_ = true;
    return true;
  }
  if (!learn_ || (!any_host_ && from.address != answer_.address)) return false;
  Track(from, ssrc, seq);
  return false;
}

void CalleeSource::Track(const Endpoint& from, uint32_t ssrc, uint16_t seq) {
  auto it = std::find_if(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return c.from == from; });
  if (it == candidates_.end()) {
    if (candidates_.size() < kCandidates) {
      candidates_.push_back({});
      it = candidates_.end() - 1;
    } else {
      it = std::min_element(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
        return a.run != b.run ? a.run < b.run : a.last < b.last;
      });
    }
    *it = Candidate{from, ssrc, seq, 1, packets_};
  } else if (it->ssrc == ssrc && seq == uint16_t(it->seq + 1)) {
    it->seq = seq;
    ++it->run;
    it->last = packets_;
  } else {
    *it = Candidate{from, ssrc, seq, 1, packets_};
  }
  if (it->run >= kLearnRun) {
    dest_ = from;
    settled_ = true;
    candidates_.clear();
  }
}

bool UsableAudioAddress(const MediaChoice& m, const LocalAudio& local) {
  if (m.ipv6 != local.ipv6) return false;
  bool loopback = false;
  if (m.ipv6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, m.address.c_str(), &a) != 1) return false;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
    loopback = IN6_IS_ADDR_LOOPBACK(&a);
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      const uint32_t v4 = uint32_t(a.s6_addr[12]) << 24 | uint32_t(a.s6_addr[13]) << 16 |
                          uint32_t(a.s6_addr[14]) << 8 | uint32_t(a.s6_addr[15]);
      if (v4 == 0 || (v4 >> 28) == 0xE || v4 == 0xFFFFFFFFu) return false;
      loopback = (v4 >> 24) == 127;
    }
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, m.address.c_str(), &a) != 1) return false;
    const uint32_t v4 = ntohl(a.s_addr);
    if (v4 == 0 || (v4 >> 28) == 0xE || v4 == 0xFFFFFFFFu) return false;
    loopback = (v4 >> 24) == 127;
  }
  return loopback == local.loopback;
}

}  // namespace fossil::sip
