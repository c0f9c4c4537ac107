// The audio of a SIP call as SDP describes it: the offer the device makes
// (G.711, both laws, 20 ms packets) and what it takes from the callee's
// answer (law, payload type, address and port to send to). Pure text rules,
// apart from the stack, so they are tested and fuzzed on their own.
//
// From an answer the device takes the first audio stream (m=audio) with a
// port and the RTP/AVP profile, and in it the first format the answerer
// listed that is PCMU or PCMA (static 0 and 8, or a dynamic number mapped to
// PCMU/8000 or PCMA/8000). The address is the stream's own c= line, else the
// session's; it must be a numeric IPv4 or IPv6 unicast address. A held
// stream (address 0.0.0.0, a=sendonly or a=inactive) is taken but not sent
// to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fossil::sip {

enum class Law { kMu, kA };

struct MediaChoice {
  Law law = Law::kMu;
  int payload_type = 0;
  std::string address;  // numeric, without brackets
  bool ipv6 = false;
  int port = 0;
  bool send = true;  // false: the callee takes no audio from us now

  bool operator==(const MediaChoice&) const = default;
};

// The media lines of our offer, for the stack's offer/answer engine, which
// adds the session lines (v=, o=, s=, t=). `address` ("" for the stack's
// choice) goes into a c= line.
std::string OfferSdp(int rtp_port, std::string_view address);

// The choice the answer `sdp` allows; nothing when it offers no G.711 audio
// we can reach.
std::optional<MediaChoice> ChooseMedia(std::string_view sdp);

}  // namespace fossil::sip
