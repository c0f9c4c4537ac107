// Prints three figures of the sip: line's audio, the device driven through
// the FOSSIL functions against a scripted callee on loopback:
//  (a) 200 OK to the first RTP packet (sent by the callee, received on its
//      RTP socket), over 20 answered calls with a voice prompt (goal: within
//      50 ms); median and worst; then the same with the voice code's
//      reading made by a prompt maker while the call rings (1 s of 180
//      before the 200), and for an answer without ringing (made at the
//      answer: what the first packet waits for then);
//  (b) send jitter over one call (default 60 s): each packet's arrival, by
//      the kernel's receive timestamp, against its time on the 20 ms grid
//      counted from the first packet (goal: every packet within 2 ms,
//      median under 0.2 ms);
//  (c) CPU of the process during that call (the device's threads: stack,
//      port, media), the receiving thread's own time taken off, as a share
//      of one core (goal: under 2%);
//  (d) the same jitter from a media session alone, with its sender's own
//      figures: how late its thread woke for a packet at worst, and whether
//      it had its real-time priority; and beside it, over the same time, a
//      bare timer loop of the same priority that only sleeps to each 20 ms
//      mark: what the machine's own wake-ups come to without any RTP.
// Usage: sip_media_bench [call-seconds]
#include <arpa/inet.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/sip/device_line.h"
#include "port/fossil.h"
#include "sip/sip_device.h"
#include "media/rtp_session.h"
#include "media/speech.h"
#include "tools/sippeers/scripted_callee.h"

namespace {

using benchline::Clock;
using benchline::kPort;
using benchline::Ms;
using benchline::ReadLine;
using benchline::Send;
using sippeers::Duration;
constexpr int kRounds = 20;

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::shared_ptr<const std::vector<int16_t>> Prompt() {
  auto pcm = std::make_shared<std::vector<int16_t>>(8000, int16_t(0));
  for (int i = 0; i < 4000; ++i) (*pcm)[size_t(i)] = int16_t(12000 * std::sin(2 * M_PI * 800 * i / 8000));
  return pcm;
}

// Dials, answers with SDP naming `rtp`, and returns the time of the 200 OK.
Clock::time_point Answer(sippeers::ScriptedCallee& callee, sippeers::Udp& rtp) {
  Send("ATDT123\r");
  if (callee.NextInvite().empty()) return {};
  const auto t = Clock::now();
  callee.Answer("200 OK", "m=audio " + std::to_string(rtp.port()) + " RTP/AVP 0\r\n");
  return t;
}

void HangUp(sippeers::ScriptedCallee& callee) {
  Send("ATH\r");
  ReadLine(2000);
  callee.Next("BYE", Duration(2000));
}

// The packets arriving on `rtp`, each with the kernel's receive time.
class Receiver {
 public:
  explicit Receiver(sippeers::Udp& rtp) : rtp_(rtp) {
    int on = 1;
    setsockopt(rtp_.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    arrivals_.reserve(8192);
    thread_ = std::thread([this] { Run(); });
  }
  // Its own CPU seconds.
  double Stop() {
    stop_ = true;
    thread_.join();
    return cpu_;
  }
  void Print(const char* what, double wall) const {
    std::vector<double> dev;
    size_t over = 0;
    if (!arrivals_.empty()) {
      int64_t index = 0;
      uint16_t prev = arrivals_[0].first;
      const int64_t base = arrivals_[0].second;
      for (const auto& [seq, ns] : arrivals_) {
        index += int16_t(uint16_t(seq - prev));
        prev = seq;
        const double d = std::fabs(double(ns - base - index * 20'000'000) / 1e6);
        dev.push_back(d);
        if (d > 2.0) ++over;
      }
    }
    const double max_dev = dev.empty() ? 0 : *std::max_element(dev.begin(), dev.end());
    const double med = Median(dev);
    std::printf("%s over %.1f s (%zu packets): median %.3f ms, worst %.3f ms, %zu beyond 2 ms "
                "(goal every packet within 2 ms, median under 0.2 ms: %s)\n",
                what, wall, dev.size(), med, max_dev, over, !dev.empty() && over == 0 && med < 0.2 ? "met" : "MISSED");
  }

 private:
  void Run() {
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    char buf[2048], ctl[256];
    while (!stop_) {
      pollfd p{rtp_.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      iovec iov{buf, sizeof buf};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = ctl;
      m.msg_controllen = sizeof ctl;
      ssize_t r = recvmsg(rtp_.fd(), &m, 0);
      if (r < 12) continue;
      int64_t ns = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          ns = int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        }
      arrivals_.emplace_back(uint16_t(uint8_t(buf[2]) << 8 | uint8_t(buf[3])), ns);
    }
    cpu_ = CpuSeconds(RUSAGE_THREAD) - cpu0;
  }

  sippeers::Udp& rtp_;
  std::vector<std::pair<uint16_t, int64_t>> arrivals_;  // sequence number, kernel time (ns)
  std::atomic<bool> stop_{false};
  double cpu_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int call_s = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  sippeers::ScriptedCallee callee;
  setenv("FOSSIL_COM3", callee.Binding().c_str(), 1);
  fossil::AddSipDeviceKind();
  if (fossil::Initialize(kPort) != fossil::kInitOk) {
    std::fprintf(stderr, "device: %s\n", fossil::InitializeFailure().c_str());
    return 1;
  }
  fossil::SetVoicePrompt(kPort, Prompt(), 3600);

  // (a)
  std::vector<double> first;
  for (int round = 0; round < kRounds; ++round) {
    sippeers::Udp rtp;
    const auto t200 = Answer(callee, rtp);
    if (t200 == Clock::time_point{}) continue;
    pollfd p{rtp.fd(), POLLIN, 0};
    if (poll(&p, 1, 2000) > 0) first.push_back(Ms(Clock::now() - t200));
    ReadLine(2000);  // CONNECT
    HangUp(callee);
  }
  const double worst = first.empty() ? 0 : *std::max_element(first.begin(), first.end());
  std::printf("200 OK to first RTP packet (%zu calls): median %.3f ms, worst %.3f ms (goal within 50 ms: %s)\n",
              first.size(), Median(first), worst, !first.empty() && worst <= 50 ? "met" : "MISSED");

  // (a) again with the door's voice code: the reading made by a maker on a
  // worker thread when the call rings (180, a ring of `ring_ms` before the
  // answer), and, the worst case, for an answer that came without ringing.
  for (const int ring_ms : {1000, 0}) {
    std::vector<double> made;
    for (int round = 0; round < kRounds; ++round) {
      fossil::SetVoicePromptMaker(
          kPort,
          [] {
            return std::async(std::launch::async, [] {
                     auto s = platform::RenderCodeSpeech("en", "904217");
                     return std::make_shared<const std::vector<int16_t>>(std::move(s.pcm));
                   }).share();
          },
          3600);
      sippeers::Udp rtp;
      Send("ATDT123\r");
      if (callee.NextInvite().empty()) continue;
      if (ring_ms > 0) {
        callee.Answer("180 Ringing");
        std::this_thread::sleep_for(std::chrono::milliseconds(ring_ms));
      }
      const auto t200 = Clock::now();
      callee.Answer("200 OK", "m=audio " + std::to_string(rtp.port()) + " RTP/AVP 0\r\n");
      pollfd p{rtp.fd(), POLLIN, 0};
      if (poll(&p, 1, 2000) > 0) made.push_back(Ms(Clock::now() - t200));
      ReadLine(2000);  // CONNECT
      HangUp(callee);
    }
    const double made_worst = made.empty() ? 0 : *std::max_element(made.begin(), made.end());
    std::printf("the same, the voice code's reading made %s (%zu calls): median %.3f ms, worst %.3f ms%s\n",
                ring_ms > 0 ? "while it rang 1 s" : "at an answer without ringing", made.size(), Median(made),
                made_worst,
                ring_ms > 0 ? (!made.empty() && made_worst <= 50 ? " (goal within 50 ms: met)"
                                                                 : " (goal within 50 ms: MISSED)")
                            : " (no ring to make it in)");
  }
  fossil::SetVoicePrompt(kPort, Prompt(), 3600);

  // (b) and (c)
  sippeers::Udp rtp;
  Receiver rx(rtp);
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  Answer(callee, rtp);
  ReadLine(2000);  // CONNECT
  std::this_thread::sleep_for(std::chrono::seconds(call_s));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double receiver_cpu = rx.Stop();
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - receiver_cpu;
  HangUp(callee);
  fossil::Deinitialize(kPort);
  rx.Print("RTP send jitter", wall);
  std::printf("CPU of the door's process during the call: %.3f%% of a core (goal under 2%%: %s)\n",
              100 * cpu / wall, 100 * cpu / wall < 2 ? "met" : "MISSED");

  // (d)
  std::string err;
  auto media = fossil::sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  if (!media) {
    std::fprintf(stderr, "media session: %s\n", err.c_str());
    return 1;
  }
  sippeers::Udp rtp2;
  Receiver rx2(rtp2);
  std::vector<int64_t> bare;
  std::thread timer([&] {
    sched_param sp{};
    sp.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    prctl(PR_SET_TIMERSLACK, 1UL);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int64_t start = int64_t(t0.tv_sec) * 1'000'000'000 + t0.tv_nsec;
    for (int i = 1; i <= call_s * 50; ++i) {
      const int64_t due = start + int64_t(i) * 20'000'000;
      timespec t{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      bare.push_back(int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec - due);
    }
  });
  media->Connect({fossil::sip::Law::kMu, 0, "127.0.0.1", false, rtp2.port(), true, std::nullopt});
  const auto t1 = Clock::now();
  media->Play(Prompt(), 3600);
  std::this_thread::sleep_for(std::chrono::seconds(call_s));
  const double wall2 = std::chrono::duration<double>(Clock::now() - t1).count();
  const fossil::sip::MediaStats st = media->Stats();
  media.reset();
  rx2.Stop();
  timer.join();
  rx2.Print("media session alone: jitter", wall2);
  std::printf("media session alone: its thread woke at worst %.3f ms late, %llu packets more than 2 ms late; "
              "real-time priority %s\n",
              double(st.late_max_ns) / 1e6, (unsigned long long)st.late_over_2ms, st.realtime ? "held" : "not granted");
  std::vector<double> bare_ms;
  for (int64_t l : bare) bare_ms.push_back(double(l) / 1e6);
  const size_t bare_over = size_t(std::count_if(bare_ms.begin(), bare_ms.end(), [](double v) { return v > 2.0; }));
  std::printf("bare timer loop over the same time (%zu wake-ups): median %.3f ms late, worst %.3f ms, %zu beyond 2 ms\n",
              bare_ms.size(), Median(bare_ms), bare_ms.empty() ? 0 : *std::max_element(bare_ms.begin(), bare_ms.end()),
              bare_over);
  return 0;
}
