#include "tools/sippeers/early_media_callee.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <srtp2/srtp.h>

#include "media/sdp_choice.h"

// spandsp's headers after the C library's.
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

namespace sippeers {
namespace {

using Clock = std::chrono::steady_clock;
// G.711 codes one sample as one byte, so this is at once the samples read, the payload bytes and
// the RTP timestamp step of a packet.
constexpr size_t kFrame = 160;  // 20 ms at 8 kHz
constexpr auto kPacketEvery = std::chrono::milliseconds(20);

// Returns an open descriptor that the caller has to close.
int BoundUdp(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  // The bind asked for port 0, so the kernel's choice must be read back before it can go into
  // Contact and the SDP.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void SendUdp(int fd, const std::string& host, int port, const void* data, size_t n) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  // No names are resolved: a host that is not a dotted IPv4 address, as an SDP c= line may hold,
  // means nothing is sent.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return;
  // Loopback only; a lost packet is the test's to notice.
  (void)!sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Header names in full, the compact forms too.
std::string HeaderName(const std::string& raw) {
  // SIP header names ignore case, so "Via", "VIA" and "v" all end as "via", the form that Get and
  // All are asked for.
  std::string n = Lower(raw);
  if (n == "v") return "via";
  if (n == "f") return "from";
  if (n == "t") return "to";
  if (n == "i") return "call-id";
  if (n == "l") return "content-length";
  if (n == "m") return "contact";
  return n;
}

struct Message {
  std::string start;
  std::vector<std::pair<std::string, std::string>> headers;  // name (lower, full), value
  std::string body;
  // The first match wins; an absent header and an empty one both give "".
  std::string Get(const std::string& name) const {
    for (const auto& h : headers)
      if (h.first == name) return h.second;
    return "";
  }
  // Keeps the order of arrival, which the Via and Record-Route lines of a response depend on.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> v;
    for (const auto& h : headers)
      if (h.first == name) v.push_back(h.second);
    return v;
  }
};

Message Parse(const std::string& text) {
  Message m;
  size_t end = text.find("\r\n\r\n");
  // Without a blank line `end` is npos: the whole text is then the head and the body stays empty.
  std::string head = text.substr(0, end);
  if (end != std::string::npos) m.body = text.substr(end + 4);
  std::istringstream in(head);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      m.start = line;
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    m.headers.emplace_back(HeaderName(name), value);
  }
  return m;
}

}  // namespace

EarlyMediaCallee::EarlyMediaCallee(const std::string& user, int provider_port, CalleeScript script)
    : user_(user), provider_port_(provider_port), script_(std::move(script)) {
  sip_fd_ = BoundUdp(&sip_port_);
  rtp_fd_ = BoundUdp(&rtp_port_);
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lk(mu_);
  if (!cv_.wait_for(lk, Scaled(Duration(10000)), [this] { return registered_; })) {
    // Run takes mu_ on each pass, so joining with the lock held would never finish. The cleanup is
    // done here because the destructor does not run for an object whose constructor throws.
    lk.unlock();
    stop_ = true;
    thread_.join();
    close(sip_fd_);
    close(rtp_fd_);
    throw std::runtime_error("the early-media callee could not register");
  }
}

EarlyMediaCallee::~EarlyMediaCallee() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(sip_fd_);
  close(rtp_fd_);
  if (srtp_) srtp_dealloc(static_cast<srtp_t>(srtp_));
}

// Methods are never removed from the list, so a request that came before the call satisfies it at
// once.
bool EarlyMediaCallee::WaitForRequest(const std::string& method, Duration timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, Scaled(timeout), [&] {
    return std::find(requests_.begin(), requests_.end(), method) != requests_.end();
  });
}

// Retransmissions count too, as Handle records a request before it looks for duplicates.
int EarlyMediaCallee::Requests(const std::string& method) {
  std::lock_guard<std::mutex> g(mu_);
  return int(std::count(requests_.begin(), requests_.end(), method));
}

// The clock's zero time_point until a packet has been sent.
Clock::time_point EarlyMediaCallee::FirstPacketAt() {
  std::lock_guard<std::mutex> g(mu_);
  return first_packet_;
}

// Everything, responses included, goes to the provider's port, whatever address a request came
// from.
void EarlyMediaCallee::SendTo(const std::string& text) {
  SendUdp(sip_fd_, "127.0.0.1", provider_port_, text.data(), text.size());
}

void EarlyMediaCallee::Run() {
  // Named, so that a benchmark can leave the callee out of the caller's CPU.
  pthread_setname_np(pthread_self(), kThreadName);
  const std::string here = "127.0.0.1:" + std::to_string(sip_port_);
  const std::string there = "127.0.0.1:" + std::to_string(provider_port_);
  const std::string aor = "<sip:" + user_ + "@" + there + ">";
  const std::string reg = "REGISTER sip:" + there + " SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP " + here + ";branch=z9hG4bK-reg-" + std::to_string(sip_port_) +
                          ";rport\r\nMax-Forwards: 70\r\nFrom: " + aor + ";tag=r" + std::to_string(sip_port_) +
                          "\r\nTo: " + aor + "\r\nCall-ID: reg-" + std::to_string(sip_port_) +
                          "@127.0.0.1\r\nCSeq: 1 REGISTER\r\nContact: <sip:" + user_ + "@" + here +
                          ">\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
  auto next_register = Clock::now();
  while (!stop_) {
    auto now = Clock::now();
    bool registered;
    {
      std::lock_guard<std::mutex> g(mu_);
      registered = registered_;
    }
    // UDP may lose the REGISTER, so the same text, with the same branch and CSeq, is repeated
    // every 500 ms until a 2xx sets the flag.
    if (!registered && now >= next_register) {
      SendTo(reg);
      next_register = now + std::chrono::milliseconds(500);
    }
    PlayTick(now);
    int wait_ms = 50;
    if (dialog_.active) {
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(next_packet_ - Clock::now()).count();
      // Sleeps no longer than the next packet allows: 7 ms to go waits 7, an overdue packet gives
      // 0. The cast drops fractions, so with under 1 ms left the loop polls without waiting.
      wait_ms = int(std::clamp<int64_t>(until, 0, 20));
    }
    pollfd p{sip_fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) continue;
    char buf[65536];
    ssize_t r = recv(sip_fd_, buf, sizeof buf, 0);
    if (r > 0) Handle(std::string(buf, size_t(r)));
  }
}

// `extra` must be whole header lines, each with its own CRLF, since it is pasted in as it is.
void EarlyMediaCallee::Respond(const Dialog& d, int status, const std::string& reason,
                               const std::string& extra, const std::string& body) {
  std::string out = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
  // Each proxy on the way back takes off its own Via and goes by the next, so all are echoed in
  // their order.
  for (const auto& v : d.vias) out += "Via: " + v + "\r\n";
  for (const auto& rr : d.record_routes) out += "Record-Route: " + rr + "\r\n";
  out += "From: " + d.from + "\r\n";
  out += "To: " + d.to + (status > 100 ? ";tag=" + d.to_tag : "") + "\r\n";
  out += "Call-ID: " + d.call_id + "\r\nCSeq: " + d.cseq + "\r\n";
  out += "Contact: <sip:" + user_ + "@127.0.0.1:" + std::to_string(sip_port_) + ">\r\n";
  out += extra;
  if (!body.empty()) out += "Content-Type: application/sdp\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  SendTo(out);
}

void EarlyMediaCallee::Handle(const std::string& text) {
  Message m = Parse(text);
  if (m.start.rfind("SIP/2.0 ", 0) == 0) {
    // Only our REGISTER is answered.
    if (m.start.rfind("SIP/2.0 2", 0) == 0 && m.Get("cseq").find("REGISTER") != std::string::npos) {
      std::lock_guard<std::mutex> g(mu_);
      registered_ = true;
      cv_.notify_all();
    }
    return;
  }
  const std::string method = m.start.substr(0, m.start.find(' '));
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(method);
    cv_.notify_all();
  }
  Dialog req;
  req.vias = m.All("via");
  req.record_routes = m.All("record-route");
  req.from = m.Get("from");
  req.to = m.Get("to");
  req.call_id = m.Get("call-id");
  req.cseq = m.Get("cseq");
  if (method == "INVITE") {
    if (dialog_.call_id == req.call_id && dialog_.cseq == req.cseq) return;  // a retransmission
    req.to_tag = "callee" + std::to_string(++branch_);
    // The caller's audio address and its first G.711 payload type.
    std::istringstream sdp(m.body);
    std::string line;
    req.rtp_host = "127.0.0.1";
    while (std::getline(sdp, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("c=IN IP4 ", 0) == 0) req.rtp_host = line.substr(9);
      if (line.rfind("m=audio ", 0) == 0) {
        std::istringstream ml(line.substr(8));
        std::string proto, fmt;
        ml >> req.rtp_port >> proto;
        while (ml >> fmt)
          if (fmt == "0" || fmt == "8") {
            req.ulaw = fmt == "0";
            break;
          }
      }
    }
    Respond(req, 100, "Trying", "", "");
    const std::string pt = req.ulaw ? "0" : "8";
    std::string crypto;
    if (script_.srtp) {
      // A key of its own for what it sends; the door's offer key is not
      // needed, the door sends nothing before the answer.
      uint8_t key[30];
      for (size_t i = 0; i < sizeof key; ++i) key[i] = uint8_t(i * 11 + 3);
      crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + fossil::sip::Base64Encode(key, sizeof key) + "\r\n";
      srtp_init();
      srtp_policy_t p;
      std::memset(&p, 0, sizeof p);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
      p.ssrc.type = ssrc_any_outbound;
      p.key = key;
      p.window_size = 128;
      if (srtp_) srtp_dealloc(static_cast<srtp_t>(srtp_));
      srtp_t ctx = nullptr;
      srtp_create(&ctx, &p);
      srtp_ = ctx;
    }
    const std::string answer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio " + std::to_string(rtp_port_) + (script_.srtp ? " RTP/SAVP " : " RTP/AVP ") +
                               pt + "\r\na=rtpmap:" + pt + (req.ulaw ? " PCMU/8000" : " PCMA/8000") +
                               "\r\na=sendrecv\r\n" + crypto;
    Respond(req, 183, "Session Progress", "", answer);
    dialog_ = req;
    dialog_.active = true;
    dialog_.progress_at = Clock::now();
    next_packet_ = dialog_.progress_at;
    play_pos_ = 0;
    return;
  }
  if (method == "CANCEL") {
    Respond(req, 200, "OK", "", "");
    if (dialog_.call_id == req.call_id && !dialog_.final_sent) {
      dialog_.final_sent = true;
      dialog_.active = false;
      Respond(dialog_, 487, "Request Terminated", "", "");
    }
    return;
  }
  if (method == "BYE" || method == "OPTIONS") {
    req.to_tag = dialog_.to_tag;
    Respond(req, 200, "OK", "", "");
    if (method == "BYE") dialog_.active = false;
  }
  // ACK: nothing to answer.
}

void EarlyMediaCallee::PlayTick(Clock::time_point now) {
  if (!dialog_.active) return;
  if (script_.final_status && !dialog_.final_sent &&
      now >= dialog_.progress_at + std::chrono::milliseconds(script_.final_after_ms)) {
    dialog_.final_sent = true;
    dialog_.active = false;
    std::string extra;
    if (!script_.final_reason.empty()) extra = "Reason: " + script_.final_reason + "\r\n";
    Respond(dialog_, script_.final_status, script_.final_status == 486 ? "Busy Here" : "Refused", extra, "");
    return;
  }
  while (now >= next_packet_ && dialog_.rtp_port > 0) {
    uint8_t pkt[12 + kFrame + SRTP_MAX_TRAILER_LEN];
    int len = int(12 + kFrame);
    pkt[0] = 0x80;
    pkt[1] = uint8_t((dialog_.ulaw ? 0 : 8) | (seq_ == 1 ? 0x80 : 0));
    pkt[2] = uint8_t(seq_ >> 8);
    pkt[3] = uint8_t(seq_);
    for (int i = 0; i < 4; ++i) pkt[4 + i] = uint8_t(timestamp_ >> (24 - 8 * i));
    const uint32_t ssrc = 0x7E57CA11u;
    for (int i = 0; i < 4; ++i) pkt[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    for (size_t i = 0; i < kFrame; ++i) {
      const int16_t s = play_pos_ < script_.audio.size() ? script_.audio[play_pos_] : 0;
      ++play_pos_;
      pkt[12 + i] = dialog_.ulaw ? linear_to_ulaw(s) : linear_to_alaw(s);
    }
    if (srtp_) srtp_protect(static_cast<srtp_t>(srtp_), pkt, &len);
    SendUdp(rtp_fd_, dialog_.rtp_host, dialog_.rtp_port, pkt, size_t(len));
    if (sent_++ == 0) {
      std::lock_guard<std::mutex> g(mu_);
      first_packet_ = now;
    }
    ++seq_;
    timestamp_ += kFrame;
    next_packet_ += kPacketEvery;
  }
}

}  // namespace sippeers
