/*
 * Carries one call's audio over an oRTP session on a media thread of its own. Connect, SetSink and
 * Play only leave a request under a mutex and write to an eventfd; the media thread picks the
 * requests up at the top of its loop. Each round then sends the packets that are due, sleeps until
 * the next one's time, a request or a datagram, and hands the callee's decoded packets to the
 * sink. Open binds the port before the thread exists, and the destructor joins the thread before
 * freeing what it uses.
 */
#include "media/rtp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <ortp/ortp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "os/threads.h"
#include "media/g711.h"
#include "media/rtp_rules.h"

namespace fossil::sip {
namespace {

constexpr size_t kMaxPayload = 1024;  // bytes of G.711 taken from one packet
constexpr int kIdleWaitMs = 1000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DiscardLog(const char*, OrtpLogLevel, const char*, va_list) {}

// The library is set up once per process and never torn down (sessions of
// later calls use it again); its logs are silenced, the terminal is the
// door's screen.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    ortp_set_log_handler(DiscardLog);
    ortp_set_log_level_mask(ORTP_LOG_DOMAIN, 0);
    ortp_set_log_level_mask(nullptr, 0);
    ortp_init();
    ortp_set_log_level_mask(ORTP_LOG_DOMAIN, 0);
    ortp_set_log_level_mask(nullptr, 0);
  });
}

// The length is checked before each cast, so a short address or another family gives nullopt
// instead of stray bytes.
std::optional<Endpoint> EndpointOf(const sockaddr_storage& ss, socklen_t len) {
  char text[INET6_ADDRSTRLEN] = {};
  Endpoint e;
  if (ss.ss_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return std::nullopt;
    e.port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return std::nullopt;
    e.port = ntohs(a->sin6_port);
  } else {
    return std::nullopt;
  }
  e.address = text;
  return e;
}

class OrtpMedia : public MediaSession {
 public:
  OrtpMedia(RtpSession* s, RtpProfile* profile, int wake_fd, bool local_v6)
      : s_(s), profile_(profile), wake_fd_(wake_fd), local_v6_(local_v6) {
    // Started in the body, not the initialiser list: Run uses members declared after thread_, and
    // by now they are all initialised.
    thread_ = platform::StartQuietThread([this] { Run(); });
  }

  // Run returns only through TakePending, so the flag needs a wake to be seen at once. The
  // session, profile and eventfd are freed after the join because the loop uses them until then.
  ~OrtpMedia() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    rtp_session_destroy(s_);
    rtp_profile_destroy(profile_);
    close(wake_fd_);
  }

  int LocalPort() const override { return rtp_session_get_local_port(s_); }

  void Connect(const MediaChoice& remote) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_remote_ = remote;
    }
    Wake();
  }

  // The swap happens on the media thread's next round, so the old sink may still get frames after
  // this returns, and what it refers to must live on until then. The flag makes an empty sink
  // count as a request too.
  void SetSink(PcmSink sink) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_sink_ = std::move(sink);
      sink_changed_ = true;
    }
    Wake();
  }

  void Play(std::shared_ptr<const std::vector<int16_t>> prompt, int max_seconds) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_play_.emplace(std::move(prompt), max_seconds);
      play_ns_ = NowNs();
    }
    Wake();
  }

  void SetSending(bool on) override { sending_ = on; }

  MediaStats Stats() const override {
    MediaStats st;
    // The counters are read one by one, not as a snapshot. SendFrame stores the first packet's
    // time before raising the count, so reading sent first means a non-zero value comes with its
    // time.
    st.sent = sent_.load();
    st.received = received_.load();
    st.first_sent_ns = first_sent_ns_.load();
    st.late_max_ns = late_max_ns_.load();
    st.late_over_2ms = late_over_2ms_.load();
    st.realtime = realtime_.load();
    std::lock_guard<std::mutex> g(mu_);
    st.play_ns = play_ns_;
    return st;
  }

 private:
  // The eventfd keeps its count until read, so a wake written between TakePending and ppoll still
  // ends that sleep at once, and several merge into one.
  void Wake() {
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) return;
  }

  // ---- the media thread ----

  void Run() {
    // Wake-ups as close to each packet's time as the kernel gives them, and
    // ahead of the machine's batch work where the system allows a low
    // real-time priority (root, or an RLIMIT_RTPRIO): the thread sleeps
    // between packets and takes a few microseconds for each.
    prctl(PR_SET_TIMERSLACK, 1UL);
    sched_param sp{};
    sp.sched_priority = 1;
    realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    const int rtp_fd = rtp_session_get_rtp_socket(s_);
    for (;;) {
      if (!TakePending()) return;
      if (pacer_) {
        const int64_t now = NowNs();
        // Taken before DueNow, which may move the timeline and Due() with it. This is the oldest
        // due packet's lateness, so a burst is counted once.
        const int64_t late = now - pacer_->Due();
        const int due = pacer_->DueNow(now);
        if (due > 0) {
          if (late > late_max_ns_.load()) late_max_ns_ = late;
          if (late > 2'000'000) ++late_over_2ms_;
        }
        for (int i = 0; i < due; ++i) SendFrame();
      }
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {rtp_fd, POLLIN, 0}};
      timespec wait{};
      int64_t asked = 0;
      if (pacer_) {
        asked = pacer_->WakeAt();
        // ppoll rejects a negative time, so a packet already due becomes a zero wait.
        const int64_t left = std::max<int64_t>(0, asked - NowNs());
        wait.tv_sec = left / 1'000'000'000;
        wait.tv_nsec = left % 1'000'000'000;
      } else {
        wait.tv_sec = kIdleWaitMs / 1000;
      }
      // Until the answer is known, datagrams wait in the socket.
      const int n = ppoll(fds, remote_ ? 2 : 1, &wait, nullptr);
      // Only a timeout tells how late the timer woke us; a wake by datagram or request would
      // distort the lead.
      if (n == 0 && pacer_) pacer_->Woke(asked, NowNs());
      if (n <= 0) continue;
      if (fds[0].revents) {
        uint64_t count;
        // Reading resets the count; left alone, it would make every later ppoll return at once.
        if (read(wake_fd_, &count, sizeof count) < 0) {
          // Nothing to do: the flag is re-read below.
        }
      }
      if (remote_ && fds[1].revents) Receive();
    }
  }

  // Takes what the stack thread asked for; false when the session ends.
  bool TakePending() {
    std::optional<MediaChoice> remote;
    std::optional<std::pair<std::shared_ptr<const std::vector<int16_t>>, int>> play;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return false;
      // Swapping with an empty optional takes and clears the request in one step; of several calls
      // since the last round, the latest counts.
      remote.swap(pending_remote_);
      play.swap(pending_play_);
      if (sink_changed_) {
        sink_ = std::move(pending_sink_);
        pending_sink_ = nullptr;
        sink_changed_ = false;
      }
    }
    // Outside the lock, so library calls do not hold up the calling thread. The destination comes
    // before the player, so the first packet has somewhere to go when both were asked for
    // together.
    if (remote) Point(*remote);
    if (play) {
      player_.emplace(std::move(play->first), play->second);
      pacer_.emplace(NowNs());
    }
    return true;
  }

  void Point(const MediaChoice& c) {
    if (c.ipv6 != local_v6_) {
      // Our socket cannot reach it: no audio either way.
      remote_.reset();
      latch_.reset();
      return;
    }
    remote_ = c;
    // A fresh latch forgets the earlier SSRC, so a new answer's stream is taken without the
    // hand-over wait.
    latch_.emplace(Endpoint{c.address, c.port}, c.payload_type);
    rtp_profile_set_payload(profile_, c.payload_type,
                            c.law == Law::kMu ? &payload_type_pcmu8000 : &payload_type_pcma8000);
    rtp_session_set_payload_type(s_, c.payload_type);
    SetDestination(Endpoint{c.address, c.port});
  }

  void SetDestination(const Endpoint& e) {
    dest_ = e;
    // RTCP gets the next port up, except at 65535, where adding one would leave the valid range.
    const int rtcp = e.port < 65535 ? e.port + 1 : e.port;
    rtp_session_set_remote_addr_full(s_, e.address.c_str(), e.port, e.address.c_str(), rtcp);
  }

  void SendFrame() {
    int16_t pcm[kFrameSamples];
    uint8_t bytes[kFrameSamples];
    // Prompt and timeline advance before the checks below, so one second on hold skips 8000
    // samples of both instead of pausing them.
    player_->Next(pcm);
    const uint32_t ts = pacer_->Sent();
    if (!remote_ || !remote_->send || !sending_.load()) return;
    G711Encode(remote_->law, pcm, kFrameSamples, bytes);
    const int64_t at = NowNs();
    if (rtp_session_send_with_ts(s_, bytes, int(kFrameSamples), ts) < 0) return;
    if (sent_.load() == 0) first_sent_ns_ = at;
    ++sent_;
  }

  void Receive() {
    for (;;) {
      mblk_t* mp = rtp_session_recvm_with_ts(s_, recv_ts_);
      // A new timestamp each time, so that every call reads the socket.
      recv_ts_ += kFrameSamples;
      if (!mp) return;
      Take(mp);
      freemsg(mp);
    }
  }

  void Take(mblk_t* mp) {
    if (mp->b_wptr - mp->b_rptr < RTP_FIXED_HEADER_SIZE) return;
    std::optional<Endpoint> from = EndpointOf(mp->net_addr, mp->net_addrlen);
    if (!from || !latch_) return;
    // A refused packet ends here: it neither moves the destination, nor counts, nor reaches the
    // sink.
    if (!latch_->OnPacket(*from, rtp_get_ssrc(mp), rtp_get_payload_type(mp), NowNs())) return;
    if (!(latch_->Destination() == dest_)) SetDestination(latch_->Destination());
    ++received_;
    unsigned char* payload = nullptr;
    const int len = rtp_get_payload(mp, &payload);
    if (len <= 0 || !payload || !sink_) return;
    int16_t pcm[kMaxPayload];
    // One byte becomes one sample, so the cap keeps a large payload within pcm; the rest is
    // dropped.
    const size_t n = std::min<size_t>(size_t(len), kMaxPayload);
    G711Decode(remote_->law, payload, n, pcm);
    sink_(pcm, n);
  }

  RtpSession* s_;
  RtpProfile* profile_;
  int wake_fd_;
  bool local_v6_;
  std::thread thread_;

  // Guards the fields from here down to play_ns_.
  mutable std::mutex mu_;
  bool stop_ = false;
  std::optional<MediaChoice> pending_remote_;
  std::optional<std::pair<std::shared_ptr<const std::vector<int16_t>>, int>> pending_play_;
  PcmSink pending_sink_;
  bool sink_changed_ = false;
  int64_t play_ns_ = 0;

  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<int64_t> first_sent_ns_{0};
  std::atomic<int64_t> late_max_ns_{0};
  std::atomic<uint64_t> late_over_2ms_{0};
  std::atomic<bool> realtime_{false};
  std::atomic<bool> sending_{true};

  // Media thread only.
  std::optional<MediaChoice> remote_;
  std::optional<SymmetricRtp> latch_;
  Endpoint dest_;
  PcmSink sink_;
  std::optional<PromptPlayer> player_;
  std::optional<FramePacer> pacer_;
  uint32_t recv_ts_ = 0;
};

}  // namespace

std::unique_ptr<MediaSession> MediaSession::Open(const std::string& local_address, int port_min,
                                                 int port_max, std::string* err) {
  InitLibrary();
  RtpSession* s = rtp_session_new(RTP_SESSION_SENDRECV);
  if (!s) {
    *err = "SIP device: no RTP session";
    return nullptr;
  }
  RtpProfile* profile = rtp_profile_new("calprv");
  rtp_profile_set_payload(profile, 0, &payload_type_pcmu8000);
  rtp_profile_set_payload(profile, 8, &payload_type_pcma8000);
  rtp_session_set_profile(s, profile);
  // The media thread does its own timing, and Receive relies on an immediate null from an empty
  // socket; a blocking session would hold up sending.
  rtp_session_set_scheduling_mode(s, 0);
  rtp_session_set_blocking_mode(s, 0);
  rtp_session_enable_jitter_buffer(s, FALSE);
  rtp_session_enable_rtcp(s, FALSE);
  // The destination is SymmetricRtp's choice; the library's own rule would move it as well.
  rtp_session_set_symmetric_rtp(s, FALSE);
  // A port another socket holds is not shared.
  rtp_session_set_reuseaddr(s, FALSE);
  rtp_session_set_payload_type(s, 0);

  bool bound = false;
  // The first port that binds ends the search. Only port_max itself passes -1 for RTCP, so no
  // number beyond the range is asked for.
  if (port_min <= 0) {
    bound = rtp_session_set_local_addr(s, local_address.c_str(), -1, -1) == 0;
  } else {
    // RTCP is never sent, but the library binds a socket for it: next to
    // the RTP port while the range has room.
    for (int p = port_min; p <= port_max && !bound; ++p)
      bound = rtp_session_set_local_addr(s, local_address.c_str(), p, p < port_max ? p + 1 : -1) == 0;
  }
  if (!bound) {
    *err = port_min > 0 ? "SIP device: no free RTP port from " + std::to_string(port_min) + " to " +
                              std::to_string(port_max)
                        : "SIP device: no free RTP port";
    rtp_session_destroy(s);
    rtp_profile_destroy(profile);
    return nullptr;
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    *err = std::string("SIP device: eventfd: ") + std::strerror(errno);
    rtp_session_destroy(s);
    rtp_profile_destroy(profile);
    return nullptr;
  }
  const bool v6 = local_address.find(':') != std::string::npos;
  // From here the object owns the session, the profile and the eventfd.
  return std::make_unique<OrtpMedia>(s, profile, wake, v6);
}

}  // namespace fossil::sip
