// The RTP packets the SIP device takes while it listens to early media, as
// the media session takes them: any bytes as a received packet (the RTP
// parser's view of its payload, CSRCs, extension and padding), the rules
// that pick the callee's source (learning it, as with ;symmetric), the
// G.711 decoder, and the call-progress detector behind it. Checks that the
// payload found lies inside the packet, that only the negotiated stream
// from the callee's source reaches the detector, and that once the
// detector has heard a tone it keeps to it.
//
// Input: packets, each as a length byte, a byte choosing the sender (one
// of three) and the law, then that many bytes of packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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
  sip::CalleeSource source(answer, true);
  sip::Tone heard = sip::Tone::kNone;

  size_t at = 0;
  while (at + 2 <= size) {
    const size_t len = data[at];
    const uint8_t choice = data[at + 1];
    at += 2;
    const size_t n = std::min(len, size - at);
    const uint8_t* bytes = data + at;
    at += n;

    const std::optional<sip::RtpHeader> h = sip::ParseRtp(bytes, n);
    if (!h) continue;
    Check(h->payload_at >= sip::kRtpHeaderBytes && h->payload_at + h->payload_len <= n);
    const sip::Endpoint& from = senders[(choice & 3) % 3];
    const bool was_settled = source.Settled();
    const sip::Endpoint dest_before = source.Destination();
    if (!source.OnPacket(from, h->ssrc, h->seq)) continue;
    Check(from == source.Destination());
    Check(!was_settled || dest_before == source.Destination());
    if (h->payload_type != payload_type || h->payload_len == 0) continue;
    int16_t pcm[kMaxPayload];
    const size_t samples = std::min(h->payload_len, kMaxPayload);
    sip::G711Decode((choice & 4) ? sip::Law::kA : sip::Law::kMu, bytes + h->payload_at, samples, pcm);
    const sip::Tone t = detector.Feed(std::span<const int16_t>(pcm, samples));
    Check(heard == sip::Tone::kNone || t == heard);
    Check(int(t) >= int(sip::Tone::kNone) && int(t) <= int(sip::Tone::kSit));
    Check((t == sip::Tone::kNone) == (detector.HeardCadence() == nullptr));
    heard = t;
  }
  return 0;
}
