// A callee on plain loopback sockets, for the SIP device's audio where the
// test must see the packets themselves (their times, where they go) or end
// the call from the callee's side: it answers the device's INVITE as
// scripted, with SDP that names a socket of the test's.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "tools/sippeers/sip_peers.h"

namespace sippeers {

// A UDP socket on 127.0.0.1.
class Udp {
 public:
  Udp();
  ~Udp();
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;
  int port() const { return port_; }
  int fd() const { return s_; }
  // The next datagram within `timeout` ("" when none), and where it came from.
  std::string Recv(Duration timeout, sockaddr_in* from = nullptr);
  void SendTo(const std::string& d, const sockaddr_in& to);
  void SendTo(const std::string& d, int port);

 private:
  int s_ = -1;
  int port_ = 0;
};

// The value of the first header `name` (or its compact form) in `msg`.
std::string HeaderValue(const std::string& msg, const std::string& name, const std::string& compact);

class ScriptedCallee {
 public:
  // The device's binding with this callee as its proxy.
  std::string Binding(const std::string& extra = "") const;
  // The next INVITE ("" when none comes).
  std::string NextInvite();
  // The port the INVITE's offer names for the device's audio.
  int OfferedPort() const;
  // A response to the INVITE, with an SDP body of these media lines (the
  // session lines name 127.0.0.1), or without a body.
  void Answer(const std::string& status, const std::string& sdp_media);
  void Answer(const std::string& status);
  // The callee's BYE, in the dialog the INVITE began.
  void Bye();
  // A request of the callee's in that dialog (a re-INVITE or UPDATE) with
  // an SDP body of these media lines, CSeq `cseq`; its final response ("" when
  // none comes). A 2xx to an INVITE is acknowledged.
  std::string InDialog(const std::string& method, const std::string& sdp_media, int cseq);
  // A new call to the device from this callee's address (its own Call-ID);
  // the device's final response to it.
  std::string NewCall();
  // The next message whose first line begins with `start`.
  std::string Next(const std::string& start, Duration timeout = Duration(5000));

 private:
  std::string To() const;
  std::string Response(const std::string& status, const std::string& headers, const std::string& body);

  Udp sip_;
  sockaddr_in from_{};
  std::string invite_;
};

struct Rtp {
  int pt = -1;
  uint16_t seq = 0;
  uint32_t ts = 0, ssrc = 0;
  std::string payload;
};
bool ParseRtp(const std::string& d, Rtp* r);
std::string RtpPacket(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::string& payload);

}  // namespace sippeers
