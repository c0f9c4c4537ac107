// The RTP packets the SIP device takes while it listens to early media, as
// the media session takes them: any bytes as a received packet (oRTP's own
// view of its payload, CSRCs, extension and padding), the stream rules that
// pick the callee's stream, the G.711 decoder, and the call-progress
// detector behind it. Checks that the payload found lies inside the packet,
// that only the negotiated stream reaches the detector, and that once the
// detector has heard a tone it keeps to it.
//
// Input: packets, each as a length byte, a byte choosing the sender (one
// of three) and the law, then that many bytes of packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <ortp/ortp.h>

#include "media/call_progress.h"
#include "media/g711.h"
#include "media/rtp_rules.h"

namespace sip = fossil::sip;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kMaxPayload = 1500;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sip::CallProgressDetector detector;
  const sip::Endpoint answer{"127.0.0.1", 40000};
  const sip::Endpoint senders[3] = {answer, {"127.0.0.1", 40002}, {"192.0.2.7", 5004}};
  const int payload_type = 0;
  sip::SymmetricRtp latch(answer, payload_type);
  int64_t now_ns = 0;
  sip::Tone heard = sip::Tone::kNone;

  size_t at = 0;
  while (at + 2 <= size) {
    const size_t len = data[at];
    const uint8_t choice = data[at + 1];
    at += 2;
    const size_t n = std::min(len, size - at);
    const uint8_t* bytes = data + at;
    at += n;
    now_ns += int64_t(choice >> 4) * 20'000'000;

    mblk_t* mp = allocb(n + 1, 0);
    if (n) std::memcpy(mp->b_wptr, bytes, n);
    mp->b_wptr += n;
    if (n >= RTP_FIXED_HEADER_SIZE) {
      const sip::Endpoint& from = senders[(choice & 3) % 3];
      const int pt = rtp_get_payload_type(mp);
      if (latch.OnPacket(from, rtp_get_ssrc(mp), pt, now_ns)) {
        Check(pt == payload_type);
        unsigned char* payload = nullptr;
        const int plen = rtp_get_payload(mp, &payload);
        if (plen > 0 && payload) {
          Check(payload >= mp->b_rptr + RTP_FIXED_HEADER_SIZE && payload + plen <= mp->b_wptr);
          int16_t pcm[kMaxPayload];
          const size_t samples = std::min<size_t>(size_t(plen), kMaxPayload);
          sip::G711Decode((choice & 4) ? sip::Law::kA : sip::Law::kMu, payload, samples, pcm);
          const sip::Tone t = detector.Feed(std::span<const int16_t>(pcm, samples));
          Check(heard == sip::Tone::kNone || t == heard);
          Check(int(t) >= int(sip::Tone::kNone) && int(t) <= int(sip::Tone::kSit));
          Check((t == sip::Tone::kNone) == (detector.HeardCadence() == nullptr));
          heard = t;
        }
      }
    }
    freemsg(mp);
  }
  return 0;
}
