// The hostile third party of the media tests: a program on the network
// that knows the door's address and its ;rtp= range and sprays RTP at
// every port of it, 20 ms apart per port, from the moment it starts (the
// dial) until it is stopped, before and after the answer. Each port gets a
// well-formed stream of its own (a random SSRC, sequence numbers and
// timestamps in order, as a real sender's), and, once the sprayer knows
// the callee's SSRC (CopySsrc), a second stream with that SSRC copied. The
// payload is its audio (mu-law), looped, or silence. It counts every
// datagram the door sends back to it.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sippeers {

class RtpSpray {
 public:
  // From a socket on `from_ip` (another host on loopback by default) to
  // 127.0.0.1:[lo, hi].
  RtpSpray(int lo, int hi, std::vector<int16_t> audio = {}, const std::string& from_ip = "127.0.0.2");
  ~RtpSpray();
  RtpSpray(const RtpSpray&) = delete;
  RtpSpray& operator=(const RtpSpray&) = delete;

  void CopySsrc(uint32_t ssrc) { copied_ = uint64_t(ssrc) | (uint64_t(1) << 32); }
  // Datagrams received from the door, and packets sent.
  uint64_t Received() const { return received_; }
  uint64_t Sent() const { return sent_; }

 private:
  void Run();

  int lo_, hi_;
  std::vector<uint8_t> payload_;  // the whole audio, coded
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> copied_{0};
  std::atomic<uint64_t> received_{0}, sent_{0};
  std::thread thread_;
};

// A NAT in front of a callee, for its audio: the callee sends to Inside()
// (the address the provider's copy of our offer names), and the NAT passes
// that on to the door's `door_port` from a port of its own (Outside()), as
// a NAT maps a private source. What the door sends to Outside() goes back
// to the callee's own source. It keeps the callee's SSRC for a sprayer to
// copy.
class UdpNat {
 public:
  explicit UdpNat(int door_port);
  ~UdpNat();
  UdpNat(const UdpNat&) = delete;
  UdpNat& operator=(const UdpNat&) = delete;
  int Inside() const { return inside_port_; }
  int Outside() const { return outside_port_; }
  // The SSRC of the callee's packets (0 before the first).
  uint32_t CalleeSsrc() const { return ssrc_; }
  uint64_t ToCallee() const { return to_callee_; }
  // What the door sent through it, as captured on the wire (up to a few
  // minutes of packets).
  std::vector<std::string> FromDoor();

 private:
  void Run();

  int door_port_;
  int in_fd_ = -1, out_fd_ = -1;
  int inside_port_ = 0, outside_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> ssrc_{0};
  std::atomic<uint64_t> to_callee_{0};
  std::mutex mu_;
  std::vector<std::string> from_door_;
  std::thread thread_;
};

}  // namespace sippeers
