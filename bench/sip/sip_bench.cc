// Prints three figures of the sip: check line, against real peers on
// loopback (kamailio as the provider, a baresip line that rings):
//  (a) dial command to verdict through the device (ATDT600 to "BUSY", the
//      provider answering 600 at once), against the provider's own response
//      time to the same INVITE sent from a bare socket in the same run
//      (goal: within 1.2 times plus 5 ms); medians of alternating rounds;
//  (b) CPU of the process while a call rings for the ring time (default
//      30 s), as a share of one core (goal: under 1%);
//  (c) resident memory with the device open against without it.
// Usage: sip_bench [ring-seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include "tools/sippeers/sip_peers.h"

namespace {

using benchline::Clock;
using benchline::kPort;
using benchline::Ms;
using benchline::ReadLine;
using benchline::Send;
constexpr int kRounds = 40;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One INVITE from a bare UDP socket, timed to the provider's final response.
double BareInviteMs(int sock, int provider_port, int round) {
  const std::string host = "127.0.0.1:" + std::to_string(provider_port);
  sockaddr_in me{};
  socklen_t len = sizeof me;
  getsockname(sock, reinterpret_cast<sockaddr*>(&me), &len);
  const std::string local = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
  const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 9 RTP/AVP 0\r\n";
  const std::string msg =
      "INVITE sip:600@" + host + " SIP/2.0\r\n" +
      "Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-bench" + std::to_string(round) + ";rport\r\n" +
      "Max-Forwards: 70\r\nFrom: <sip:bench@" + host + ">;tag=b" + std::to_string(round) + "\r\n" +
      "To: <sip:600@" + host + ">\r\nCall-ID: bench-" + std::to_string(round) + "@127.0.0.1\r\n" +
      "CSeq: 1 INVITE\r\nContact: <sip:bench@" + local + ">\r\n" +
      "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(provider_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto start = Clock::now();
  sendto(sock, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buf[4096];
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return -1;
    ssize_t r = recv(sock, buf, sizeof buf - 1, 0);
    if (r > 12 && std::string(buf, 12) == "SIP/2.0 600 ") return Ms(Clock::now() - start);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int ring_s = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  rig::TempDir dir("sip-bench");
  sippeers::Provider provider(dir.path(), "bench-password");

  // (c) first, before the stack has ever run in this process.
  const long rss_without = RssKb();
  setenv("FOSSIL_COM3", ("sip:bench@127.0.0.1:" + std::to_string(provider.port()) + ";noanswer=" +
                         std::to_string(ring_s + 30)).c_str(), 1);
  fossil::AddSipDeviceKind();
  if (fossil::Initialize(kPort) != fossil::kInitOk) {
    std::fprintf(stderr, "device: %s\n", fossil::InitializeFailure().c_str());
    return 1;
  }
  Send("ATZ\r");
  ReadLine(2000);
  const long rss_with = RssKb();

  // (a)
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any);
  std::vector<double> device, bare;
  for (int round = 0; round < kRounds; ++round) {
    double b = BareInviteMs(sock, provider.port(), round);
    if (b >= 0) bare.push_back(b);
    Send("ATDT60");
    fossil::FlushOutput(kPort);
    auto start = Clock::now();
    Send("0\r");
    std::string verdict = ReadLine(5000);
    if (verdict == "BUSY") device.push_back(Ms(Clock::now() - start));
  }
  close(sock);
  const double dev_ms = Median(device), bare_ms = Median(bare);
  std::printf("dial to verdict (median of %zu): device %.2f ms, provider's own response %.2f ms; "
              "goal %.2f ms: %s\n",
              device.size(), dev_ms, bare_ms, bare_ms * 1.2 + 5, dev_ms <= bare_ms * 1.2 + 5 ? "met" : "MISSED");

  // (b)
  sippeers::Line ring(dir.path(), "202", sippeers::Line::Mode::kRing, provider.port());
  Send("ATDT202\r");
  if (!ring.process().WaitFor("Incoming call", sippeers::Duration(5000))) {
    std::fprintf(stderr, "the line did not ring\n");
    return 1;
  }
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::string early = ReadLine(ring_s * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("CPU while ringing %.1f s: %.3f%% of a core (goal under 1%%)%s\n", wall, 100 * cpu / wall,
              early.empty() ? "" : (" - but the device said " + early).c_str());
  fossil::SetDtr(kPort, false);

  std::printf("resident memory: %ld KB without the device, %ld KB with it open (+%ld KB)\n", rss_without,
              rss_with, rss_with - rss_without);
  fossil::Deinitialize(kPort);
  return 0;
}
