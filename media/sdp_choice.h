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
//
// SRTP with keys in the SDP (SDES, RFC 4568): the offer may carry our key
// in two a=crypto lines, tag 1 AES_CM_128_HMAC_SHA1_80 and tag 2
// AES_CM_128_HMAC_SHA1_32, under RTP/SAVP (SRTP required) or RTP/AVP (SRTP
// if the answerer takes it). From an answer's stream (RTP/AVP or RTP/SAVP)
// the first a=crypto line that names one of those tags with its suite and
// one inline key of 30 bytes (no MKI, no session parameters) is taken; an
// RTP/SAVP stream without one is no audio at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fossil::sip {

enum class Law { kMu, kA };

enum class SrtpSuite { kAesCm128HmacSha1_80, kAesCm128HmacSha1_32 };
constexpr size_t kSrtpKeyBytes = 30;  // master key (16) and salt (14)
using SrtpKey = std::array<uint8_t, kSrtpKeyBytes>;

// The key an answerer sends with, for the suite it took.
struct SdesAnswer {
  SrtpSuite suite = SrtpSuite::kAesCm128HmacSha1_80;
  SrtpKey key{};
  bool operator==(const SdesAnswer&) const = default;
};

// What our offer says of SRTP: the key we send with.
struct SrtpOffer {
  bool required = false;  // RTP/SAVP; else RTP/AVP with the crypto lines
  SrtpKey key{};
};

struct MediaChoice {
  Law law = Law::kMu;
  int payload_type = 0;
  std::string address;  // numeric, without brackets
  bool ipv6 = false;
  int port = 0;
  bool send = true;  // false: the callee takes no audio from us now
  std::optional<SdesAnswer> srtp;  // the answer took SRTP

  bool operator==(const MediaChoice&) const = default;
};

// The media lines of our offer, for the stack's offer/answer engine, which
// adds the session lines (v=, o=, s=, t=). `address` ("" for the stack's
// choice) goes into a c= line.
// With `srtp`, the crypto lines (and RTP/SAVP when it is required).
std::string OfferSdp(int rtp_port, std::string_view address, const SrtpOffer* srtp = nullptr);

// RFC 4648 base64, with padding; Base64Decode is nothing for anything
// else.
std::string Base64Encode(const uint8_t* data, size_t n);
std::optional<std::string> Base64Decode(std::string_view text);

// The choice the answer `sdp` allows; nothing when it offers no G.711 audio
// we can reach.
std::optional<MediaChoice> ChooseMedia(std::string_view sdp);

}  // namespace fossil::sip
