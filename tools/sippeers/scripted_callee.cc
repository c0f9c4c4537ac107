#include "tools/sippeers/scripted_callee.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace sippeers {

using Clock = std::chrono::steady_clock;

Udp::Udp() {
  s_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

Udp::~Udp() { close(s_); }

// The wait is scaled here, so callers pass plain durations. On a time-out `from` is left
// untouched.
std::string Udp::Recv(Duration timeout, sockaddr_in* from) {
  pollfd p{s_, POLLIN, 0};
  if (poll(&p, 1, int(Scaled(timeout).count())) <= 0) return "";
  char buf[65536];
  sockaddr_in f{};
  socklen_t len = sizeof f;
  ssize_t r = recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&f), &len);
  if (from) *from = f;
  return r > 0 ? std::string(buf, size_t(r)) : "";
}

void Udp::SendTo(const std::string& d, const sockaddr_in& to) {
  sendto(s_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Udp::SendTo(const std::string& d, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SendTo(d, to);
}

std::string HeaderValue(const std::string& msg, const std::string& name, const std::string& compact) {
  for (const std::string& n : {name, compact}) {
    if (n.empty()) continue;
    // The leading CRLF ties the name to the start of a line, so neither the first line nor the
    // middle of a value can match. Case matters here.
    size_t at = msg.find("\r\n" + n + ":");
    if (at == std::string::npos) continue;
    // Steps over the CRLF, the name and the colon: "To" found at 10 gives 10 + 2 + 2 + 1 = 15,
    // where the value begins.
    size_t v = at + 2 + n.size() + 1, end = msg.find("\r\n", v);
    std::string value = msg.substr(v, end - v);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return "";
}

std::string ScriptedCallee::Binding(const std::string& extra) const {
  return "sip:door@127.0.0.1:" + std::to_string(sip_.port()) + extra;
}

std::string ScriptedCallee::NextInvite() {
  auto end = Clock::now() + Scaled(Duration(5000));
  while (Clock::now() < end) {
    // Messages other than an INVITE are read and dropped. A wait begun just before `end` still
    // runs its full length, so the call can last nearly twice its limit.
    std::string m = sip_.Recv(Duration(5000), &from_);
    if (m.rfind("INVITE ", 0) == 0) return invite_ = m;
  }
  return "";
}

int ScriptedCallee::OfferedPort() const {
  size_t at = invite_.find("m=audio ");
  // atoi stops at the space after the number: "m=audio 4000 RTP/AVP 0" gives 4000.
  return at == std::string::npos ? 0 : std::atoi(invite_.c_str() + at + 8);
}

// `status` is code and reason together, as in "200 OK", and each line of `sdp_media` needs its
// CRLF. The INVITE stays stored, so a 180 and then a 200 can answer the same one.
void ScriptedCallee::Answer(const std::string& status, const std::string& sdp_media) {
  const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + sdp_media;
  sip_.SendTo(Response(status, "Content-Type: application/sdp\r\n", body), from_);
}

void ScriptedCallee::Answer(const std::string& status) { sip_.SendTo(Response(status, "", ""), from_); }

// The callee is the sender now, so the INVITE's To, with our tag, becomes From, and its From
// becomes To. The request line takes the URI from the caller's Contact, without the angle brackets
// and what follows them.
void ScriptedCallee::Bye() {
  std::string contact = HeaderValue(invite_, "Contact", "m");
  size_t lt = contact.find('<'), gt = contact.find('>');
  const std::string uri = lt != std::string::npos ? contact.substr(lt + 1, gt - lt - 1) : contact;
  const std::string bye = "BYE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) +
                          ";branch=z9hG4bK-callee-bye\r\nMax-Forwards: 70\r\nFrom: " + To() +
                          "\r\nTo: " + HeaderValue(invite_, "From", "f") +
                          "\r\nCall-ID: " + HeaderValue(invite_, "Call-ID", "i") +
                          "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n";
  sip_.SendTo(bye, from_);
}

namespace {

// The request URI of the device's Contact in `invite`.
std::string ContactUri(const std::string& invite) {
  std::string contact = HeaderValue(invite, "Contact", "m");
  size_t lt = contact.find('<'), gt = contact.find('>');
  return lt != std::string::npos ? contact.substr(lt + 1, gt - lt - 1) : contact;
}

}  // namespace

std::string ScriptedCallee::InDialog(const std::string& method, const std::string& sdp_media, int cseq) {
  const std::string body = "v=0\r\no=- 1 " + std::to_string(cseq) +
                           " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + sdp_media;
  const std::string branch = "z9hG4bK-callee-" + method + std::to_string(cseq);
  const std::string head = " " + ContactUri(invite_) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                           std::to_string(sip_.port()) + ";branch=" + branch + "\r\nMax-Forwards: 70\r\nFrom: " + To() +
                           "\r\nTo: " + HeaderValue(invite_, "From", "f") +
                           "\r\nCall-ID: " + HeaderValue(invite_, "Call-ID", "i") + "\r\nCSeq: " + std::to_string(cseq);
  sip_.SendTo(method + head + " " + method + "\r\nContact: <sip:callee@127.0.0.1:" + std::to_string(sip_.port()) +
                  ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body,
              from_);
  auto end = Clock::now() + Scaled(Duration(5000));
  while (Clock::now() < end) {
    std::string m = sip_.Recv(Duration(100));
    if (m.rfind("SIP/2.0 ", 0) != 0 || m.rfind("SIP/2.0 1", 0) == 0) continue;
    if (HeaderValue(m, "CSeq", "") != std::to_string(cseq) + " " + method) continue;
    if (method == "INVITE" && m.rfind("SIP/2.0 2", 0) == 0) {
      const std::string ack = "ACK" + head + " ACK\r\nContent-Length: 0\r\n\r\n";
      sip_.SendTo(ack, from_);
    }
    return m;
  }
  return "";
}

std::string ScriptedCallee::NewCall() {
  const std::string body = "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 9 RTP/AVP 0\r\n";
  const std::string head = " " + ContactUri(invite_) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                           std::to_string(sip_.port()) + ";branch=z9hG4bK-new-call\r\nMax-Forwards: 70\r\n"
                           "From: <sip:intruder@127.0.0.1>;tag=new\r\nTo: <sip:door@127.0.0.1>\r\n"
                           "Call-ID: another-call@127.0.0.1\r\nCSeq: 1";
  sip_.SendTo("INVITE" + head + " INVITE\r\nContact: <sip:intruder@127.0.0.1:" + std::to_string(sip_.port()) +
                  ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body,
              from_);
  auto end = Clock::now() + Scaled(Duration(5000));
  while (Clock::now() < end) {
    std::string m = sip_.Recv(Duration(100));
    if (m.rfind("SIP/2.0 ", 0) != 0 || m.rfind("SIP/2.0 1", 0) == 0) continue;
    if (HeaderValue(m, "Call-ID", "i") != "another-call@127.0.0.1") continue;
    return m;
  }
  return "";
}

// Whatever does not match is lost: waiting for a BYE discards an ACK that came before it, so wait
// in the order of arrival. The short 100 ms reads let the deadline be checked between messages.
std::string ScriptedCallee::Next(const std::string& start, Duration timeout) {
  auto end = Clock::now() + Scaled(timeout);
  while (Clock::now() < end) {
    std::string m = sip_.Recv(Duration(100));
    if (m.rfind(start, 0) == 0) return m;
  }
  return "";
}

// The tag is fixed, so every response and the BYE belong to one dialog.
std::string ScriptedCallee::To() const { return HeaderValue(invite_, "To", "t") + ";tag=callee"; }

std::string ScriptedCallee::Response(const std::string& status, const std::string& headers,
                                     const std::string& body) {
  std::string via;
  // Copies each Via line in order, so that the response finds its way back through the same hops.
  for (size_t at = invite_.find("\r\nVia:"); at != std::string::npos; at = invite_.find("\r\nVia:", at + 2))
    via += invite_.substr(at + 2, invite_.find("\r\n", at + 2) - at - 2) + "\r\n";
  return "SIP/2.0 " + status + "\r\n" + via + "From: " + HeaderValue(invite_, "From", "f") + "\r\nTo: " + To() +
         "\r\nCall-ID: " + HeaderValue(invite_, "Call-ID", "i") + "\r\nCSeq: " + HeaderValue(invite_, "CSeq", "") +
         "\r\nContact: <sip:callee@127.0.0.1:" + std::to_string(sip_.port()) + ">\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `r` is meaningful only on true: a datagram cut short within its CSRC list fails after the fixed
// fields have been filled in.
bool ParseRtp(const std::string& d, Rtp* r) {
  if (d.size() < 12 || (uint8_t(d[0]) >> 6) != 2) return false;
  // Goes through uint8_t first, since char may be signed and 0xFF would otherwise widen to
  // 0xFFFFFFFF.
  auto u8 = [&](size_t i) { return uint32_t(uint8_t(d[i])); };
  r->pt = int(u8(1) & 0x7F);
  r->seq = uint16_t(u8(2) << 8 | u8(3));
  r->ts = u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7);
  r->ssrc = u8(8) << 24 | u8(9) << 16 | u8(10) << 8 | u8(11);
  // The low four bits count CSRC entries of 4 bytes each: a count of 2 puts the payload at byte
  // 20.
  const size_t header = 12 + 4 * (u8(0) & 0x0F);
  if (d.size() < header) return false;
  r->payload = d.substr(header);
  return true;
}

std::string RtpPacket(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::string& payload) {
  std::string d(12, '\0');
  d[0] = char(0x80);
  // `pt` fills the whole byte, so a caller sets the marker by adding 0x80: 0x88 is payload type 8
  // with the marker, and ParseRtp gives back 8.
  d[1] = char(pt);
  d[2] = char(seq >> 8);
  d[3] = char(seq);
  for (int i = 0; i < 4; ++i) {
    d[4 + i] = char(ts >> (24 - 8 * i));
    d[8 + i] = char(ssrc >> (24 - 8 * i));
  }
  return d + payload;
}

}  // namespace sippeers
