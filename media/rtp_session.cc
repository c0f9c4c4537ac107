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
#include <srtp2/srtp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "os/random.h"
#include "os/threads.h"
#include "media/g711.h"
#include "media/rtp_rules.h"

namespace fossil::sip {
namespace {

constexpr size_t kMaxPayload = 1024;  // bytes of G.711 taken from one packet
constexpr size_t kMaxDatagram = 2048;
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

// One call's SRTP context (libsrtp2): our stream out with our key, the
// callee's in with his, in the suite his answer took.
class SrtpContext {
 public:
  // `ssrc`: our stream's (the library takes one wildcard stream a context,
  // the callee's).
  static std::unique_ptr<SrtpContext> Make(SrtpSuite suite, uint32_t ssrc, const SrtpKey& tx, const SrtpKey& rx) {
    static std::once_flag once;
    static bool ready = false;
    // A second srtp_init in the process (another user of the library came
    // first) refuses to register the library's debug module again: the
    // library is ready all the same.
    std::call_once(once, [] {
      const srtp_err_status_t r = srtp_init();
      ready = r == srtp_err_status_ok || r == srtp_err_status_bad_param;
    });
    if (!ready) return nullptr;
    SrtpKey keys[2] = {tx, rx};
    srtp_policy_t policy[2];
    for (int i = 0; i < 2; ++i) {
      std::memset(&policy[i], 0, sizeof policy[i]);
      if (suite == SrtpSuite::kAesCm128HmacSha1_32)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy[i].rtp);
      else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy[i].rtp);
      // RTCP is never sent; its policy is the suite's own (RFC 4568: _80).
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy[i].rtcp);
      policy[i].ssrc.type = i == 0 ? ssrc_specific : ssrc_any_inbound;
      policy[i].ssrc.value = i == 0 ? ssrc : 0;
      policy[i].key = keys[i].data();
      policy[i].window_size = 128;
      policy[i].next = i == 0 ? &policy[1] : nullptr;
    }
    srtp_t ctx = nullptr;
    const bool ok = srtp_create(&ctx, &policy[0]) == srtp_err_status_ok;
    for (SrtpKey& k : keys) std::fill(k.begin(), k.end(), 0);
    if (!ok) return nullptr;
    return std::unique_ptr<SrtpContext>(new SrtpContext(ctx));
  }
  ~SrtpContext() { srtp_dealloc(ctx_); }
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  // In place; `buf` has room for SRTP_MAX_TRAILER_LEN more.
  bool Protect(uint8_t* buf, int* len) { return srtp_protect(ctx_, buf, len) == srtp_err_status_ok; }
  // In place: false for a packet that is not the callee's (its tag fails) or
  // a replay.
  bool Unprotect(uint8_t* buf, int* len) { return srtp_unprotect(ctx_, buf, len) == srtp_err_status_ok; }

 private:
  explicit SrtpContext(srtp_t ctx) : ctx_(ctx) {}
  srtp_t ctx_;
};

class OrtpMedia : public MediaSession {
 public:
  OrtpMedia(RtpSession* s, RtpProfile* profile, int wake_fd, bool local_v6, bool learn, uint32_t ssrc,
            uint16_t seq, uint32_t ts)
      : s_(s), profile_(profile), rtp_fd_(rtp_session_get_rtp_socket(s)), wake_fd_(wake_fd), local_v6_(local_v6),
        learn_(learn), ssrc_(ssrc), seq_(seq), ts_base_(ts) {
    thread_ = platform::StartQuietThread([this] { Run(); });
  }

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
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_remote_ = remote;
      connect_at_ = now;
    }
    Wake();
  }

  void SetSink(PcmSink sink) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_sink_ = std::move(sink);
      sink_changed_ = true;
    }
    Wake();
  }

  void SetSrtpKey(const SrtpKey& ours) override {
    std::lock_guard<std::mutex> g(mu_);
    srtp_key_ = ours;
  }

  void SetEvents(MediaEvents events) override {
    std::lock_guard<std::mutex> g(mu_);
    pending_events_ = std::move(events);
    events_changed_ = true;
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
    const int rtp_fd = rtp_fd_;
    for (;;) {
      if (!TakePending()) return;
      if (pacer_) {
        const int64_t now = NowNs();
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
        const int64_t left = std::max<int64_t>(0, asked - NowNs());
        wait.tv_sec = left / 1'000'000'000;
        wait.tv_nsec = left % 1'000'000'000;
      } else {
        wait.tv_sec = kIdleWaitMs / 1000;
      }
      // Until the answer is known, datagrams wait in the socket.
      const int n = ppoll(fds, remote_ ? 2 : 1, &wait, nullptr);
      if (n == 0 && pacer_) pacer_->Woke(asked, NowNs());
      if (n <= 0) continue;
      if (fds[0].revents) {
        uint64_t count;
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
    timespec connect_at{};
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return false;
      remote.swap(pending_remote_);
      connect_at = connect_at_;
      play.swap(pending_play_);
      if (sink_changed_) {
        sink_ = std::move(pending_sink_);
        pending_sink_ = nullptr;
        sink_changed_ = false;
      }
      if (events_changed_) {
        events_ = std::move(pending_events_);
        pending_events_ = nullptr;
        events_changed_ = false;
      }
    }
    if (remote) Point(*remote, connect_at);
    if (play) {
      player_.emplace(std::move(play->first), play->second);
      pacer_.emplace(NowNs());
    }
    return true;
  }

  void Point(const MediaChoice& c, const timespec& connect_at) {
    // What arrived before the answer was known is nobody's audio: a
    // stranger who knows our port could have filled the socket with it.
    Drain(connect_at);
    if (c.ipv6 != local_v6_) {
      // Our socket cannot reach it: no audio either way.
      remote_.reset();
      source_.reset();
      return;
    }
    srtp_.reset();
    if (c.srtp) {
      std::optional<SrtpKey> ours;
      {
        std::lock_guard<std::mutex> g(mu_);
        ours = srtp_key_;
      }
      if (ours) srtp_ = SrtpContext::Make(c.srtp->suite, ssrc_, *ours, c.srtp->key);
      if (ours) std::fill(ours->begin(), ours->end(), 0);
      if (!srtp_) {
        // No key of ours, or the library refused: no audio either way.
        remote_.reset();
        source_.reset();
        return;
      }
    }
    remote_ = c;
    source_.emplace(Endpoint{c.address, c.port}, learn_);
    SetDestination(Endpoint{c.address, c.port});
  }

  void SetDestination(const Endpoint& e) {
    dest_ = e;
    dest_len_ = 0;
    std::memset(&dest_addr_, 0, sizeof dest_addr_);
    if (local_v6_) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&dest_addr_);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(uint16_t(e.port));
      if (inet_pton(AF_INET6, e.address.c_str(), &a->sin6_addr) == 1) dest_len_ = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&dest_addr_);
      a->sin_family = AF_INET;
      a->sin_port = htons(uint16_t(e.port));
      if (inet_pton(AF_INET, e.address.c_str(), &a->sin_addr) == 1) dest_len_ = sizeof *a;
    }
  }

  // Drops the datagrams the kernel took before `before` (CLOCK_REALTIME,
  // the clock of the socket's receive times); those after it stay.
  void Drain(const timespec& before) {
    const int fd = rtp_fd_;
    for (;;) {
      char byte;
      iovec iov{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(timeval))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (recvmsg(fd, &msg, MSG_PEEK | MSG_DONTWAIT) < 0) return;
      bool later = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        timespec at;
        if (c->cmsg_type == SCM_TIMESTAMPNS) {
          std::memcpy(&at, CMSG_DATA(c), sizeof at);
        } else if (c->cmsg_type == SCM_TIMESTAMP) {
          timeval tv;
          std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
          at = {tv.tv_sec, tv.tv_usec * 1000};
        } else {
          continue;
        }
        later = at.tv_sec > before.tv_sec || (at.tv_sec == before.tv_sec && at.tv_nsec >= before.tv_nsec);
      }
      if (later) return;
      if (recv(fd, &byte, 1, MSG_DONTWAIT) < 0) return;
    }
  }

  void Event(MediaEvent e) {
    if (events_) events_(e);
  }

  void SendFrame() {
    int16_t pcm[kFrameSamples];
    // One reading to a callee who has sent nothing is all he gets: the
    // address may be anybody's, named in a stranger's answer.
    if (!cut_ && player_->FirstReadingDone() && (!source_ || !source_->Heard())) {
      cut_ = true;
      Event(MediaEvent::kCalleeSilent);
    }
    player_->Next(pcm);
    const uint32_t ts = pacer_->Sent();
    if (cut_ || !remote_ || !remote_->send || !sending_.load() || dest_len_ == 0) return;
    uint8_t packet[kRtpHeaderBytes + kFrameSamples + SRTP_MAX_TRAILER_LEN];
    int len = int(kRtpHeaderBytes + kFrameSamples);
    const bool first = sent_.load() == 0;
    RtpHeader h;
    h.marker = first;  // the start of our talkspurt
    h.payload_type = remote_->payload_type;
    h.seq = seq_++;
    h.timestamp = ts_base_ + ts;
    h.ssrc = ssrc_;
    WriteRtpHeader(h, packet);
    G711Encode(remote_->law, pcm, kFrameSamples, packet + kRtpHeaderBytes);
    const int64_t at = NowNs();
    if (srtp_ && !srtp_->Protect(packet, &len)) return;
    if (sendto(rtp_fd_, packet, size_t(len), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&dest_addr_),
               dest_len_) < 0) {
      if (first && !send_failed_) {
        send_failed_ = true;
        Event(MediaEvent::kSendFailed);
      }
      return;
    }
    if (first) first_sent_ns_ = at;
    ++sent_;
    if (first) Event(MediaEvent::kFirstSent);
  }

  // Every datagram waiting, read here rather than by the library, which
  // would judge them by SSRC and sequence before we see where they came
  // from: a stranger's packets could make it drop the callee's.
  void Receive() {
    uint8_t buf[kMaxDatagram];
    for (;;) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const ssize_t n = recvfrom(rtp_fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
      if (n < 0) return;
      Take(buf, size_t(n), ss, len);
    }
  }

  void Take(uint8_t* d, size_t n, const sockaddr_storage& ss, socklen_t len) {
    std::optional<Endpoint> from = EndpointOf(ss, len);
    if (!from || !source_ || n < kRtpHeaderBytes) return;
    if (srtp_) {
      // Only what the callee's key authenticates is his.
      int plain = int(n);
      if (!srtp_->Unprotect(d, &plain)) return;
      n = size_t(plain);
    }
    std::optional<RtpHeader> h = ParseRtp(d, n);
    if (!h) return;
    if (!source_->OnPacket(*from, h->ssrc, h->seq)) return;
    if (!(source_->Destination() == dest_)) SetDestination(source_->Destination());
    if (h->payload_type != remote_->payload_type) return;
    ++received_;
    if (h->payload_len == 0 || !sink_) return;
    int16_t pcm[kMaxPayload];
    const size_t samples = std::min<size_t>(h->payload_len, kMaxPayload);
    G711Decode(remote_->law, d + h->payload_at, samples, pcm);
    sink_(pcm, samples);
  }

  RtpSession* s_;
  RtpProfile* profile_;
  int rtp_fd_;
  int wake_fd_;
  bool local_v6_;
  bool learn_;
  uint32_t ssrc_;
  uint16_t seq_;      // of the next packet
  uint32_t ts_base_;  // our stream's first timestamp
  std::thread thread_;

  mutable std::mutex mu_;
  bool stop_ = false;
  std::optional<MediaChoice> pending_remote_;
  std::optional<std::pair<std::shared_ptr<const std::vector<int16_t>>, int>> pending_play_;
  PcmSink pending_sink_;
  bool sink_changed_ = false;
  MediaEvents pending_events_;
  bool events_changed_ = false;
  int64_t play_ns_ = 0;
  std::optional<SrtpKey> srtp_key_;
  timespec connect_at_{};

  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<int64_t> first_sent_ns_{0};
  std::atomic<int64_t> late_max_ns_{0};
  std::atomic<uint64_t> late_over_2ms_{0};
  std::atomic<bool> realtime_{false};
  std::atomic<bool> sending_{true};

  // Media thread only.
  std::optional<MediaChoice> remote_;
  std::optional<CalleeSource> source_;
  std::unique_ptr<SrtpContext> srtp_;
  Endpoint dest_;
  sockaddr_storage dest_addr_{};
  socklen_t dest_len_ = 0;
  PcmSink sink_;
  MediaEvents events_;
  bool cut_ = false;          // the callee sent nothing in the first reading
  bool send_failed_ = false;
  std::optional<PromptPlayer> player_;
  std::optional<FramePacer> pacer_;
};

}  // namespace

std::unique_ptr<MediaSession> MediaSession::Open(const std::string& local_address, int port_min,
                                                 int port_max, std::string* err, bool learn_source) {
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
  rtp_session_set_scheduling_mode(s, 0);
  rtp_session_set_blocking_mode(s, 0);
  rtp_session_enable_jitter_buffer(s, FALSE);
  rtp_session_enable_rtcp(s, FALSE);
  rtp_session_set_symmetric_rtp(s, FALSE);
  // A port another socket holds is not shared.
  rtp_session_set_reuseaddr(s, FALSE);
  rtp_session_set_payload_type(s, 0);

  bool bound = false;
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
  // Each datagram's receive time, so that what came before the answer is
  // told from what came after.
  const int on = 1;
  setsockopt(rtp_session_get_rtp_socket(s), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const bool v6 = local_address.find(':') != std::string::npos;
  // Our stream's SSRC and first sequence number and timestamp, unguessable
  // (RFC 3550).
  uint8_t r[10];
  if (!platform::RandomBytes(r)) {
    *err = "SIP device: the system's random source failed";
    close(wake);
    rtp_session_destroy(s);
    rtp_profile_destroy(profile);
    return nullptr;
  }
  const uint32_t ssrc = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
  const uint16_t seq = uint16_t(r[4] << 8 | r[5]);
  const uint32_t ts = uint32_t(r[6]) << 24 | uint32_t(r[7]) << 16 | uint32_t(r[8]) << 8 | r[9];
  return std::make_unique<OrtpMedia>(s, profile, wake, v6, learn_source, ssrc, seq, ts);
}

}  // namespace fossil::sip
