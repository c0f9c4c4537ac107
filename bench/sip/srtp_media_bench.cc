// Prints the CPU of a call's audio with SRTP against the same audio in the
// clear, side by side in one process: a media session reading a prompt for
// a whole call (default 60 s) to a receiver on loopback, in the clear and
// under SRTP (AES_CM_128_HMAC_SHA1_80, libsrtp2), the receiver's own
// thread taken off (goal: SRTP under 1.3 times the clear, and under 2% of
// a core). The call's time is cut into six rounds, each a clear reading
// then an SRTP one, so that the machine's load falls on both alike; the
// figures are the sums over the rounds.
// Usage: srtp_media_bench [call-seconds]
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <srtp2/srtp.h>

#include <cstring>

#include "media/rtp_session.h"
#include "tools/sippeers/scripted_callee.h"

namespace {

namespace sip = fossil::sip;

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The packets arriving, counted; its own CPU seconds at the end.
class Receiver {
 public:
  explicit Receiver(sippeers::Udp& rtp) : rtp_(rtp) {
    thread_ = std::thread([this] {
      const double cpu0 = CpuSeconds(RUSAGE_THREAD);
      char buf[2048];
      while (!stop_) {
        pollfd p{rtp_.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (recv(rtp_.fd(), buf, sizeof buf, 0) > 0) ++packets_;
      }
      cpu_ = CpuSeconds(RUSAGE_THREAD) - cpu0;
    });
  }
  double Stop() {
    stop_ = true;
    thread_.join();
    return cpu_;
  }
  uint64_t packets() const { return packets_; }

 private:
  sippeers::Udp& rtp_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> packets_{0};
  double cpu_ = 0;
  std::thread thread_;
};

struct Figure {
  double cpu_share = 0;  // of one core
  uint64_t packets = 0;
};

Figure Reading(int seconds, bool srtp) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  if (!media) {
    std::fprintf(stderr, "media session: %s\n", err.c_str());
    std::exit(1);
  }
  sippeers::Udp rtp;
  Receiver rx(rtp);
  sip::MediaChoice c{sip::Law::kMu, 0, "127.0.0.1", false, rtp.port(), true, std::nullopt};
  if (srtp) {
    sip::SrtpKey ours, his;
    for (size_t i = 0; i < ours.size(); ++i) {
      ours[i] = uint8_t(i * 13 + 1);
      his[i] = uint8_t(i * 7 + 5);
    }
    media->SetSrtpKey(ours);
    c.srtp = sip::SdesAnswer{sip::SrtpSuite::kAesCm128HmacSha1_80, his};
  }
  auto pcm = std::make_shared<std::vector<int16_t>>(8000, int16_t(0));
  for (int i = 0; i < 4000; ++i) (*pcm)[size_t(i)] = int16_t(12000 * std::sin(2 * M_PI * 800 * i / 8000));
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  media->Connect(c);
  media->Play(pcm, 3600);
  // The callee talks back (a few packets, under his key with SRTP), or the
  // session would read to a silent callee once only.
  srtp_t out = nullptr;
  if (srtp) {
    srtp_policy_t p;
    std::memset(&p, 0, sizeof p);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = ssrc_any_outbound;
    p.key = c.srtp->key.data();
    p.window_size = 128;
    srtp_create(&out, &p);
  }
  for (uint16_t seq = 1; seq <= 5; ++seq) {
    std::string d = sippeers::RtpPacket(0, seq, 160u * seq, 0xCA11EE, std::string(160, char(0xFF)));
    if (out) {
      int len = int(d.size());
      d.resize(d.size() + SRTP_MAX_TRAILER_LEN);
      srtp_protect(out, d.data(), &len);
      d.resize(size_t(len));
    }
    rtp.SendTo(d, media->LocalPort());
  }
  if (out) srtp_dealloc(out);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  media.reset();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double receiver = rx.Stop();
  return {(CpuSeconds(RUSAGE_SELF) - cpu0 - receiver) / wall, rx.packets()};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  // Once, before any session's thread could start the library too.
  srtp_init();
  constexpr int kRounds = 6;
  const int round_s = std::max(1, seconds / kRounds);
  Figure clear, srtp;
  for (int i = 0; i < kRounds; ++i) {
    const Figure c = Reading(round_s, false), e = Reading(round_s, true);
    std::printf("round %d: clear %.3f%%, SRTP %.3f%% of a core\n", i + 1, 100 * c.cpu_share, 100 * e.cpu_share);
    clear.cpu_share += c.cpu_share / kRounds;
    clear.packets += c.packets;
    srtp.cpu_share += e.cpu_share / kRounds;
    srtp.packets += e.packets;
  }
  const double ratio = clear.cpu_share > 0 ? srtp.cpu_share / clear.cpu_share : 0;
  std::printf("reading of %d s in the clear: %llu packets, %.3f%% of a core\n", round_s * kRounds,
              (unsigned long long)clear.packets, 100 * clear.cpu_share);
  std::printf("reading of %d s under SRTP:   %llu packets, %.3f%% of a core\n", round_s * kRounds,
              (unsigned long long)srtp.packets, 100 * srtp.cpu_share);
  std::printf("SRTP against the clear: %.2fx (goal under 1.3x: %s; under 2%% of a core: %s)\n", ratio,
              ratio < 1.3 ? "met" : "MISSED", 100 * srtp.cpu_share < 2 ? "met" : "MISSED");
  return 0;
}
