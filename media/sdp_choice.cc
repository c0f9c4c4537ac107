/*
 * Builds the G.711 media lines of an offer and reduces an answer to one law, payload type and
 * destination. ChooseMedia works in two passes. The first cuts the text into lines and files each
 * c= and a= value under the latest m= stream, or under the session while no m= line has come. The
 * second walks the streams in order and picks a format, which must wait because the lines that
 * qualify a stream follow its m= line. A malformed value does not stop the parse; it leaves its
 * stream, format or connection unusable for the second pass.
 */
#include "media/sdp_choice.h"

#include <arpa/inet.h>

#include <vector>

namespace fossil::sip {
namespace {

constexpr size_t kMaxSdp = 65536;
// Bounds the text before it is copied for inet_pton; the longest written IPv6 address, 45
// characters, fits.
constexpr size_t kMaxAddress = 64;

// ASCII only, so the comparison does not depend on the process locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Runs of blanks give no empty words. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A decimal number of at most 5 digits.
std::optional<int> Number(std::string_view s) {
  // Five digits keep v at 99999 or less, so it cannot overflow; callers check the narrower ranges
  // of ports and payload types.
  if (s.empty() || s.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// present without usable means a c= line was there but could not be accepted. The two are kept
// apart so that such a line still overrides the session's.
struct Connection {
  bool present = false;
  bool usable = false;
  bool ipv6 = false;
  bool hold = false;
  std::string address;
};

// "IN IP4 192.0.2.1" and the like.
Connection ParseConnection(std::string_view value) {
  Connection c;
  c.present = true;
  std::vector<std::string_view> w = Words(value);
  if (w.size() != 3 || !SameText(w[0], "IN") || w[2].size() > kMaxAddress) return c;
  // inet_pton needs a terminated string, which a view into the SDP is not.
  std::string addr(w[2]);
  if (SameText(w[1], "IP4")) {
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return c;
    const uint32_t host = ntohl(a.s_addr);
    if ((host >> 28) == 0xE || host == 0xFFFFFFFFu) return c;  // multicast, broadcast
    c.hold = host == 0;
  } else if (SameText(w[1], "IP6")) {
    in6_addr a{};
    if (inet_pton(AF_INET6, addr.c_str(), &a) != 1) return c;
    if (a.s6_addr[0] == 0xFF) return c;  // multicast
    c.ipv6 = true;
    c.hold = IN6_IS_ADDR_UNSPECIFIED(&a);
  } else {
    return c;
  }
  c.usable = true;
  c.address = std::move(addr);
  return c;
}

struct Stream {
  bool audio = false;
  int port = 0;
  bool avp = false;
  std::vector<int> formats;
  std::vector<std::pair<int, Law>> mapped;  // a=rtpmap of G.711 names
  std::vector<int> unmapped;                // a=rtpmap of other names
  Connection conn;
  bool inactive_or_sendonly = false;
  bool direction_given = false;
};

std::optional<Law> StaticLaw(int pt) {
  if (pt == 0) return Law::kMu;
  if (pt == 8) return Law::kA;
  return std::nullopt;
}

// "PCMU/8000" or "PCMU/8000/1".
std::optional<Law> NamedLaw(std::string_view enc) {
  size_t slash = enc.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = enc.substr(0, slash), rest = enc.substr(slash + 1);
  // For "PCMU/8000/1" rest is "8000/1", so the rate is "8000" and the channel count "1". Without a
  // second slash the rate is all of rest.
  size_t slash2 = rest.find('/');
  std::string_view rate = rest.substr(0, slash2);
  if (rate != "8000") return std::nullopt;
  if (slash2 != std::string_view::npos && rest.substr(slash2 + 1) != "1") return std::nullopt;
  if (SameText(name, "PCMU")) return Law::kMu;
  if (SameText(name, "PCMA")) return Law::kA;
  return std::nullopt;
}

}  // namespace

std::string OfferSdp(int rtp_port, std::string_view address) {
  std::string s;
  if (!address.empty()) {
    // Only IPv6 text contains a colon, so no parsing is needed to name the family.
    const bool v6 = address.find(':') != std::string_view::npos;
    s += std::string("c=IN ") + (v6 ? "IP6 " : "IP4 ") + std::string(address) + "\r\n";
  }
  s += "m=audio " + std::to_string(rtp_port) + " RTP/AVP 0 8\r\n";
  s += "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=ptime:20\r\na=sendrecv\r\n";
  return s;
}

std::optional<MediaChoice> ChooseMedia(std::string_view sdp) {
  if (sdp.size() > kMaxSdp) return std::nullopt;
  Connection session_conn;
  bool session_held = false;
  std::vector<Stream> streams;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? sdp.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line[1] != '=') continue;
    const char type = line[0];
    std::string_view value = line.substr(2);
    Stream* cur = streams.empty() ? nullptr : &streams.back();
    if (type == 'm') {
      Stream s;
      std::vector<std::string_view> w = Words(value);
      if (w.size() >= 4 && SameText(w[0], "audio")) {
        s.audio = true;
        // "PORT" or "PORT/COUNT"
        std::string_view port = w[1].substr(0, w[1].find('/'));
        if (auto p = Number(port)) s.port = *p;
        s.avp = SameText(w[2], "RTP/AVP");
        for (size_t i = 3; i < w.size(); ++i)
          if (auto f = Number(w[i]); f && *f <= 127) s.formats.push_back(*f);
      }
      // Streams other than audio are kept too, so that the c= and a= lines below them do not land
      // on the audio stream before them or on the session.
      streams.push_back(std::move(s));
    } else if (type == 'c') {
      if (cur) cur->conn = ParseConnection(value);
      else session_conn = ParseConnection(value);
    } else if (type == 'a') {
      const bool off = value == "sendonly" || value == "inactive";
      const bool on = value == "sendrecv" || value == "recvonly";
      if (off || on) {
        if (cur) {
          cur->direction_given = true;
          cur->inactive_or_sendonly = off;
        } else {
          session_held = off;
        }
      } else if (cur && value.substr(0, 7) == "rtpmap:") {
        std::vector<std::string_view> w = Words(value.substr(7));
        if (w.size() >= 2) {
          if (auto pt = Number(w[0]); pt && *pt <= 127) {
            if (auto law = NamedLaw(w[1])) cur->mapped.emplace_back(*pt, *law);
            else cur->unmapped.push_back(*pt);
          }
        }
      }
    }
  }
  for (const Stream& s : streams) {
    if (!s.audio || !s.avp || s.port <= 0 || s.port > 65535) continue;
    // A stream's own c= line counts even when it is unusable; the session's address is then not
    // tried.
    const Connection& conn = s.conn.present ? s.conn : session_conn;
    if (!conn.usable) continue;
    for (int pt : s.formats) {
      std::optional<Law> law;
      for (const auto& [mpt, mlaw] : s.mapped)
        if (mpt == pt) law = mlaw;
      // The static meaning of 0 and 8 holds only while no rtpmap gives the number another name:
      // after "a=rtpmap:0 G722/8000" format 0 is passed over.
      if (!law && pt < 96) {
        bool renamed = false;
        for (int u : s.unmapped) renamed = renamed || u == pt;
        if (!renamed) law = StaticLaw(pt);
      }
      if (!law) continue;
      MediaChoice c;
      c.law = *law;
      c.payload_type = pt;
      c.address = conn.address;
      c.ipv6 = conn.ipv6;
      c.port = s.port;
      // A direction on the stream replaces the session's in both senses, so a=sendrecv below m=
      // lifts a session-wide a=sendonly.
      const bool held = s.direction_given ? s.inactive_or_sendonly : session_held;
      c.send = !held && !conn.hold;
      return c;
    }
    // The first audio stream decides: a second one is no fallback.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace fossil::sip
