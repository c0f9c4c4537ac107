// Prints the sip: check line's signalling figures against real peers on
// loopback, each run side by side in one process, medians of alternating
// rounds:
//  (a) INVITE to BUSY: the device (ATDT, CR to the BUSY line) against a
//      plain SIP client (one INVITE from a bare socket, to the 486), on the
//      same proxy and busy callee: kamailio with a baresip line that is in
//      a call, and Asterisk 16 (Busy()); the same account for both, one
//      without a password; and the device with its password (the
//      challenge's round trip included). Goal: at most 1.5 times the plain
//      client plus 0.5 ms.
//  (b) dial CR to the INVITE on the wire (a bare socket as the proxy).
//      Goal: under 0.5 ms.
//  (c) INVITE to BUSY over TLS against TCP on the same kamailio (its 600):
//      the first dial (the handshake, and our own look at the certificate)
//      and the median of the dials after it on the same connection. Goal:
//      those no slower than TCP (within 10% and 0.1 ms, loopback's noise).
// Usage: sip_pbx_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sip/device_line.h"
#include "port/fossil.h"
#include "sip/sip_device.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/asterisk_pbx.h"
#include "tools/sippeers/scripted_callee.h"
#include "tools/sippeers/sip_peers.h"
#include "tools/sippeers/test_ca.h"

namespace {

using benchline::Clock;
using benchline::kPort;
using benchline::Ms;
using benchline::ReadLine;
using benchline::Send;
using sippeers::Duration;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

bool Open(const std::string& binding) {
  setenv("FOSSIL_COM3", binding.c_str(), 1);
  if (fossil::Initialize(kPort) != fossil::kInitOk) {
    std::fprintf(stderr, "device: %s\n", fossil::InitializeFailure().c_str());
    return false;
  }
  Send("ATZ\r");
  ReadLine(2000);
  return true;
}

// One dial through the device, CR to BUSY; -1 for any other result.
double DeviceDialMs(const std::string& number) {
  Send("ATDT" + number);
  fossil::FlushOutput(kPort);
  const auto start = Clock::now();
  Send("\r");
  const std::string verdict = ReadLine(5000);
  return verdict == "BUSY" ? Ms(Clock::now() - start) : -1;
}

// A plain client: one INVITE from a bare UDP socket as user `user`, timed
// to the final 486 (or 600), which it acknowledges.
class PlainClient {
 public:
  PlainClient() {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    local_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~PlainClient() { close(s_); }

  double InviteMs(int proxy_port, const std::string& user, const std::string& number) {
    ++round_;
    const std::string host = "127.0.0.1:" + std::to_string(proxy_port);
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio 9 RTP/AVP 0\r\n";
    const std::string call_id = "plain-" + std::to_string(round_) + "@127.0.0.1";
    const std::string branch = "z9hG4bK-plain" + std::to_string(round_);
    const std::string common = "Via: SIP/2.0/UDP " + local_ + ";branch=" + branch + ";rport\r\nMax-Forwards: 70\r\n"
                               "From: <sip:" + user + "@" + host + ">;tag=p" + std::to_string(round_) + "\r\n";
    const std::string invite = "INVITE sip:" + number + "@" + host + " SIP/2.0\r\n" + common + "To: <sip:" +
                               number + "@" + host + ">\r\nCall-ID: " + call_id +
                               "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + user + "@" + local_ + ">\r\n"
                               "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(proxy_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = Clock::now();
    sendto(s_, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[8192];
    for (;;) {
      pollfd p{s_, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return -1;
      ssize_t r = recv(s_, buf, sizeof buf, 0);
      if (r <= 0) continue;
      const std::string m(buf, size_t(r));
      if (sippeers::HeaderValue(m, "Call-ID", "i") != call_id) continue;
      if (m.rfind("SIP/2.0 1", 0) == 0) continue;
      const double ms = Ms(Clock::now() - start);
      const std::string ack = "ACK sip:" + number + "@" + host + " SIP/2.0\r\n" + common +
                              "To: " + sippeers::HeaderValue(m, "To", "t") + "\r\nCall-ID: " + call_id +
                              "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
      sendto(s_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      return m.rfind("SIP/2.0 486", 0) == 0 || m.rfind("SIP/2.0 600", 0) == 0 ? ms : -1;
    }
  }

 private:
  int s_ = -1;
  std::string local_;
  int round_ = 0;
};

void Report(const char* what, const std::vector<double>& device, const std::vector<double>& plain) {
  const double d = Median(device), p = Median(plain), goal = p * 1.5 + 0.5;
  std::printf("%s: device %.2f ms, plain client %.2f ms (medians of %zu and %zu); goal %.2f ms: %s\n", what, d, p,
              device.size(), plain.size(), goal, d >= 0 && p >= 0 && d <= goal ? "met" : "MISSED");
}

std::string Secret(const rig::TempDir& dir, const std::string& password) {
  const std::string path = dir.File("secret");
  std::ofstream(path) << password << "\n";
  chmod(path.c_str(), 0600);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  rig::TempDir dir("sip-pbx-bench");
  fossil::AddSipDeviceKind();
  const std::string secret = Secret(dir, "bench-password");
  PlainClient plain;

  {
    // kamailio: user "bench" goes unchallenged; the busy callee is a line
    // in a call.
    sippeers::Provider provider(dir.path(), "bench-password");
    sippeers::Line busy(dir.path(), "201", sippeers::Line::Mode::kBusyWhenInCall, provider.port());
    sippeers::Line holder(dir.path(), "209", sippeers::Line::Mode::kRing, 0, busy.DirectUri());
    if (!busy.process().WaitFor("Call established", Duration(10000))) {
      std::fprintf(stderr, "the busy line is not in a call\n");
      return 1;
    }
    const std::string at = "@127.0.0.1:" + std::to_string(provider.port());
    std::vector<double> device, bare;
    if (!Open("sip:bench" + at)) return 1;
    for (int i = 0; i < rounds; ++i) {
      if (double b = plain.InviteMs(provider.port(), "bench", "201"); b >= 0) bare.push_back(b);
      if (double d = DeviceDialMs("201"); d >= 0) device.push_back(d);
    }
    fossil::Deinitialize(kPort);
    Report("INVITE to BUSY, kamailio and a busy line", device, bare);
    // With the password: challenged, answered in the dialog.
    std::vector<double> authed;
    if (!Open("sip:door" + at + ";secret=" + secret)) return 1;
    for (int i = 0; i < rounds; ++i)
      if (double d = DeviceDialMs("201"); d >= 0) authed.push_back(d);
    fossil::Deinitialize(kPort);
    std::printf("  the device with its password (407 and the answer): %.2f ms\n", Median(authed));
  }
  {
    sippeers::Pbx pbx(dir.path(), "bench-password");
    const std::string at = "@127.0.0.1:" + std::to_string(pbx.port());
    std::vector<double> device, bare;
    if (!Open("sip:plain" + at)) return 1;
    for (int i = 0; i < rounds; ++i) {
      if (double b = plain.InviteMs(pbx.port(), "plain", "486"); b >= 0) bare.push_back(b);
      if (double d = DeviceDialMs("486"); d >= 0) device.push_back(d);
    }
    fossil::Deinitialize(kPort);
    Report("INVITE to BUSY, Asterisk 16 Busy()", device, bare);
    std::vector<double> authed;
    if (!Open("sip:door" + at + ";secret=" + secret)) return 1;
    for (int i = 0; i < rounds; ++i)
      if (double d = DeviceDialMs("486"); d >= 0) authed.push_back(d);
    fossil::Deinitialize(kPort);
    std::printf("  the device with its password (401 and the answer): %.2f ms\n", Median(authed));
  }
  {
    // (b) CR to the INVITE's arrival at a bare socket acting as the proxy.
    sippeers::ScriptedCallee proxy;
    if (!Open(proxy.Binding())) return 1;
    std::vector<double> wire;
    for (int i = 0; i < rounds; ++i) {
      Send("ATDT123");
      fossil::FlushOutput(kPort);
      const auto start = Clock::now();
      Send("\r");
      if (proxy.NextInvite().empty()) break;
      wire.push_back(Ms(Clock::now() - start));
      proxy.Answer("486 Busy Here");
      ReadLine(3000);
    }
    fossil::Deinitialize(kPort);
    const double m = Median(wire);
    std::printf("dial CR to INVITE on the wire: %.3f ms (median of %zu); goal under 0.5 ms: %s\n", m, wire.size(),
                m >= 0 && m < 0.5 ? "met" : "MISSED");
  }
  {
    sippeers::TestCa ca(dir.path(), "bench");
    const sippeers::Issued cert = ca.Issue("127.0.0.1");
    sippeers::ProviderOptions o;
    o.tls_cert = cert.cert;
    o.tls_key = cert.key;
    sippeers::Provider provider(dir.path(), "bench-password", o);
    const std::string at = "sip:bench@127.0.0.1:";
    std::vector<double> tcp, tls;
    double tcp_first = -1, tls_first = -1;
    for (bool over_tls : {false, true}) {
      const std::string binding = over_tls ? at + std::to_string(provider.tls_port()) + ";transport=tls;ca=" + ca.cert()
                                           : at + std::to_string(provider.port()) + ";transport=tcp";
      if (!Open(binding)) return 1;
      std::vector<double>& v = over_tls ? tls : tcp;
      (over_tls ? tls_first : tcp_first) = DeviceDialMs("600");
      for (int i = 0; i < rounds; ++i)
        if (double d = DeviceDialMs("600"); d >= 0) v.push_back(d);
      fossil::Deinitialize(kPort);
    }
    const double t = Median(tls), c = Median(tcp);
    std::printf("INVITE to BUSY over TLS: first dial %.2f ms (TCP %.2f ms), then %.2f ms against TCP %.2f ms "
                "(medians of %zu); goal no slower than TCP (within 10%% + 0.1 ms): %s\n",
                tls_first, tcp_first, t, c, tls.size(), t >= 0 && c >= 0 && t <= c * 1.1 + 0.1 ? "met" : "MISSED");
  }
  return 0;
}
