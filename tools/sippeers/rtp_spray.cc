#include "tools/sippeers/rtp_spray.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "media/g711.h"

namespace sippeers {
namespace {

int BoundUdp(const std::string& ip, int* port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("no UDP socket on " + ip);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (port) *port = ntohs(a.sin_port);
  return s;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint32_t Random32() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v) v = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  return v;
}

}  // namespace

RtpSpray::RtpSpray(int lo, int hi, std::vector<int16_t> audio, const std::string& from_ip) : lo_(lo), hi_(hi) {
  if (audio.empty()) audio.assign(160, 0);
  payload_.resize(audio.size());
  fossil::sip::G711Encode(fossil::sip::Law::kMu, audio.data(), audio.size(), payload_.data());
  fd_ = BoundUdp(from_ip, nullptr);
  thread_ = std::thread([this] { Run(); });
}

RtpSpray::~RtpSpray() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void RtpSpray::Run() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  size_t at = 0;
  const uint16_t copied_seq0 = uint16_t(Random32());
  uint16_t round = 0;
  uint32_t ts = Random32();
  std::vector<uint32_t> own_ssrc;
  std::vector<uint16_t> own_seq;
  for (int port = lo_; port <= hi_; ++port) {
    own_ssrc.push_back(Random32());
    own_seq.push_back(uint16_t(Random32()));
  }
  while (!stop_) {
    const uint64_t copied = copied_;
    for (int port = lo_; port <= hi_; ++port) {
      const sockaddr_in to = Loopback(port);
      const size_t k = size_t(port - lo_);
      for (int kind = 0; kind < (copied ? 2 : 1); ++kind) {
        const uint32_t ssrc = kind ? uint32_t(copied) : own_ssrc[k];
        const uint16_t seq = kind ? uint16_t(copied_seq0 + round) : uint16_t(own_seq[k] + round);
        uint8_t d[12 + 160];
        d[0] = 0x80;
        d[1] = 0;
        d[2] = uint8_t(seq >> 8);
        d[3] = uint8_t(seq);
        for (int i = 0; i < 4; ++i) {
          d[4 + i] = uint8_t(ts >> (24 - 8 * i));
          d[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
        }
        for (size_t i = 0; i < 160; ++i) d[12 + i] = payload_[(at + i) % payload_.size()];
        if (sendto(fd_, d, sizeof d, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++sent_;
      }
    }
    at = (at + 160) % payload_.size();
    ts += 160;
    ++round;
    next += std::chrono::milliseconds(20);
    // Whatever the door sends back, counted, while waiting for the next round.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(std::max<int64_t>(0, left))) <= 0) break;
      char buf[2048];
      while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) ++received_;
    }
  }
}

UdpNat::UdpNat(int door_port) : door_port_(door_port) {
  in_fd_ = BoundUdp("127.0.0.1", &inside_port_);
  out_fd_ = BoundUdp("127.0.0.1", &outside_port_);
  thread_ = std::thread([this] { Run(); });
}

UdpNat::~UdpNat() {
  stop_ = true;
  thread_.join();
  close(in_fd_);
  close(out_fd_);
}

std::vector<std::string> UdpNat::FromDoor() {
  std::lock_guard<std::mutex> g(mu_);
  return from_door_;
}

void UdpNat::Run() {
  sockaddr_in callee{};
  bool known = false;
  const sockaddr_in door = Loopback(door_port_);
  while (!stop_) {
    pollfd p[2] = {{in_fd_, POLLIN, 0}, {out_fd_, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    uint8_t buf[2048];
    if (p[0].revents) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(in_fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) {
        callee = from;
        known = true;
        if (n >= 12) ssrc_ = uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11];
        sendto(out_fd_, buf, size_t(n), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&door), sizeof door);
      }
    }
    if (p[1].revents) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(out_fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      // Only the door's replies pass back in, as a NAT's mapping allows.
      if (n > 0 && known && from.sin_port == door.sin_port && from.sin_addr.s_addr == door.sin_addr.s_addr) {
        sendto(in_fd_, buf, size_t(n), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&callee), sizeof callee);
        ++to_callee_;
        std::lock_guard<std::mutex> g(mu_);
        if (from_door_.size() < 20000) from_door_.emplace_back(reinterpret_cast<const char*>(buf), size_t(n));
      }
    }
  }
}

}  // namespace sippeers
