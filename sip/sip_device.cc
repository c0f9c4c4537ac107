// sip:USER@HOST..., a check line without a modem: a SIP user agent (Sofia-SIP's
// nua) that answers the door as a Hayes modem does.
//
// Threads: the port's drain thread hands each command line to Write, which
// answers "OK" itself and passes dials and hang-ups down the command pipe;
// the stack thread owns every Sofia-SIP object (root, agent, handles) and
// sends its result lines up the reply pipe, which is the port's input. The
// main flow only reads the reply pipe, and lowers DTR or closes through the
// command pipe. What a call's responses come to is DialCall's
// (sip_call.h); this file only carries them between it and the stack.
//
// Each call has its audio (media/rtp_session.h): an RTP port bound at the dial and
// offered in the INVITE, receiving once an answer with SDP is known (a 183
// or 180 for early media, the 200), and sending the voice prompt, when the
// door gave one, from the 200 OK on.
//
// Every request goes to the configured proxy (the stack's outbound proxy),
// over the binding's transport. The stack is told to restart nothing by
// itself (retry count 0): it would follow a 302 or 305 to whatever host the
// response names, and answer that host's challenge. So every 3xx and every
// challenge comes up as a final response; a challenge that DialCall lets be
// answered (the provider's own realm, once) is answered here with a digest
// computed for it, in a new INVITE or REGISTER.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sofia-sip/auth_client.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/soa_tag.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/tport_tag.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sip/sip_device.h"

#include "media/call_progress.h"
#include "os/random.h"
#include "os/test_hooks.h"
#include "os/threads.h"
#include "port/fossil_kinds.h"
#include "sip/sip_binding.h"
#include "sip/sip_call.h"
#include "media/rtp_rules.h"
#include "sip/sip_tls.h"
#include "media/rtp_session.h"
#include "media/sdp_choice.h"

extern "C" {
// The stack's own logs; all of them are silenced, the terminal is the
// door's screen.
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
extern su_log_t soa_log[];
}

#if defined(__SANITIZE_ADDRESS__)
#define CALPRV_SIP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALPRV_SIP_ASAN 1
#endif
#endif
#ifdef CALPRV_SIP_ASAN
// Sofia-SIP 1.12.11 never frees a 100 Trying that it passes up to the agent
// (one received message, a few KB, per call). The leak checker of the
// sanitizer builds is told to pass over what the stack allocates itself:
// the library has no frame pointers, so its frames are known only by the
// library's name. Its TLS transport leaves an open connection's OpenSSL
// state (a few tens of KB) unfreed at the stack's end; those allocations
// show only OpenSSL's frames, so they are passed over by OpenSSL's names.
// (The look of our own at a certificate, sip_tls.cc, frees all it makes:
// the TLS tests that make only such looks run clean without these.)
// espeak-ng, likewise, keeps some of what it loads for a voice that
// CALPRV_VOICE's check or the voice code sets until the process ends. (One
// definition for the whole program: the sanitizer takes only one.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsofia-sip-ua.so\nleak:libssl.so\nleak:libcrypto.so\nleak:libespeak-ng.so\n";
}
#endif

namespace fossil {
namespace {

using sip::Binding;
using sip::CallStep;
using sip::DialCall;

constexpr int kIdleStepMs = 1000;       // the stack loop wakes at least this often
constexpr int kShutdownMs = 3000;       // the stack gets this long to end at deinitialise
constexpr int kShutdownSliceMs = 10;
constexpr int kRegisterMs = 8000;       // a registration without an answer fails after this
constexpr int kUnregisterMs = 2000;     // the un-REGISTER's answer is waited for this long at most
constexpr int kTlsProbeMs = 3000;       // the look at a failed TLS connection takes at most this
constexpr unsigned kTlsVerifyDepth = 6;  // certificates above the proxy's, at most
constexpr const char* kSystemCertDir = "/etc/ssl/certs";  // the system's CA store (hashed)
constexpr size_t kMaxLine = 255;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Discard(void*, char const*, va_list) {}

void SilenceStackLogs() {
  su_log_redirect(su_log_default, Discard, nullptr);
  su_log_redirect(su_log_global, Discard, nullptr);
  su_log_redirect(nua_log, Discard, nullptr);
  su_log_redirect(nta_log, Discard, nullptr);
  su_log_redirect(tport_log, Discard, nullptr);
  su_log_redirect(soa_log, Discard, nullptr);
}

// Where the stack listens: on loopback only for a proxy on loopback, in
// the proxy's address family (the stack's "*" is IPv4 only, so an IPv4
// socket could never reach an [IPv6] proxy), and on the binding's transport
// only, so that the Contact of every request (the registration's too)
// names that transport and nothing can go by the other.
std::string ListenUri(const Binding& b) {
  const bool v6 = !b.host.empty() && b.host.front() == '[';
  const std::string transport = b.TransportParam();
  // The stack opens TLS only for a sips: URI.
  const std::string scheme = b.tls ? "sips:" : "sip:";
  if (b.LoopbackHost()) return scheme + (v6 ? "[::1]:*" : "127.0.0.1:*") + transport;
  return scheme + (v6 ? "[::]:*" : "*:*") + transport;
}

// Where the call's RTP port is bound, by the same rule; and the address our
// offer names (for a proxy on loopback; otherwise the stack's choice).
std::string MediaBindAddress(const Binding& b) {
  const bool v6 = !b.host.empty() && b.host.front() == '[';
  if (b.LoopbackHost()) return v6 ? "::1" : "127.0.0.1";
  return v6 ? "::" : "0.0.0.0";
}
std::string MediaOfferAddress(const Binding& b) { return b.LoopbackHost() ? MediaBindAddress(b) : ""; }

// A response carries a body (SDP or not).
bool HasBody(sip_t const* sip) {
  return sip && sip->sip_payload && sip->sip_payload->pl_data && sip->sip_payload->pl_len > 0;
}

// The SDP body of a response, when it has one.
std::optional<sip::MediaChoice> AnswerMedia(sip_t const* sip) {
  if (!HasBody(sip)) return std::nullopt;
  if (sip->sip_content_type && sip->sip_content_type->c_type &&
      strcasecmp(sip->sip_content_type->c_type, "application/sdp") != 0)
    return std::nullopt;
  return sip::ChooseMedia(std::string_view(sip->sip_payload->pl_data, sip->sip_payload->pl_len));
}

void WipeString(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// The header that answers a challenge: Authorization for a 401,
// Proxy-Authorization for a 407. An empty value: none could be made.
struct DigestAnswer {
  bool proxy = false;
  std::string value;
  // The challenged request's dialog, which the answer goes in.
  std::string call_id;
  std::string from;  // the From header with its tag
  uint32_t cseq = 0;
};

// The dialog of the request that `sip` (a response to it) answers.
void TakeDialog(sip_t const* sip, DigestAnswer* answer) {
  if (!sip || !sip->sip_call_id || !sip->sip_call_id->i_id || !sip->sip_from || !sip->sip_cseq) return;
  su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
  if (!home) return;
  char* from = sip_header_as_string(home, reinterpret_cast<sip_header_t const*>(sip->sip_from));
  if (from) {
    answer->call_id = sip->sip_call_id->i_id;
    answer->from = from;
    answer->cseq = sip->sip_cseq->cs_seq;
  }
  su_home_unref(home);
}

// Tells apart our two handles in the stack's callback.
enum class HandleKind { kCall, kRegistration };
HandleKind g_call_kind = HandleKind::kCall;
HandleKind g_reg_kind = HandleKind::kRegistration;

class SipModem : public Device {
 public:
  SipModem(Binding binding, std::string password)
      : binding_(std::move(binding)), password_(std::move(password)) {}
  ~SipModem() override {
    Close();
    WipeString(password_);
    RemoveCertificateDir();
  }

  // `ca_pem`: the certificates of the binding's CA file ("" for none).
  bool Setup(const std::string& ca_pem, std::string* err) {
    if (binding_.tls && !TlsCertificateDir(ca_pem, err)) return false;
    int up[2], down[2];
    if (pipe2(up, O_NONBLOCK | O_CLOEXEC) != 0) {
      *err = std::string("SIP device: pipe: ") + std::strerror(errno);
      return false;
    }
    if (pipe2(down, O_NONBLOCK | O_CLOEXEC) != 0) {
      *err = std::string("SIP device: pipe: ") + std::strerror(errno);
      close(up[0]);
      close(up[1]);
      return false;
    }
    reply_rd_ = up[0];
    reply_wr_ = up[1];
    cmd_rd_ = down[0];
    cmd_wr_ = down[1];
    std::promise<std::string> started;
    auto ready = started.get_future();
    stack_ = platform::StartQuietThread([this, &started] { StackThread(&started); });
    std::string why = ready.get();
    if (!why.empty()) {
      stack_.join();
      CloseFds();
      *err = why;
      return false;
    }
    return true;
  }

  int InputFd() const override { return reply_rd_; }
  int OutputFd() const override { return -1; }

  // The drain thread: command lines end at CR, LF is ignored.
  ssize_t Write(const uint8_t* data, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      char c = char(data[i]);
      if (c == '\n') continue;
      if (c != '\r') {
        if (line_.size() < kMaxLine) line_.push_back(c);
        continue;
      }
      sip::HayesCommand cmd = sip::ParseHayes(line_);
      line_.clear();
      switch (cmd.kind) {
        case sip::HayesCommand::kDial:
          Command("D" + cmd.number);
          break;
        case sip::HayesCommand::kHangUp:
          Command("H");
          Reply("OK");
          break;
        case sip::HayesCommand::kOther:
          Reply("OK");
          break;
      }
    }
    return ssize_t(n);
  }

  ssize_t Read(uint8_t* data, size_t n) override {
    ssize_t r = read(reply_rd_, data, n);
    return r > 0 ? r : 0;
  }

  bool TakesCommandLines() const override { return true; }
  bool Carrier() override { return true; }
  bool Gone() const override { return false; }

  std::vector<std::string> TakeNotes() override {
    std::lock_guard<std::mutex> g(notes_mu_);
    return std::exchange(notes_, {});
  }

  VoiceReading Reading() override {
    std::lock_guard<std::mutex> g(reading_mu_);
    return reading_;
  }

  // The main flow; taken by the stack thread at each dial.
  bool SetVoicePrompt(std::shared_ptr<const std::vector<int16_t>> pcm, int max_seconds) override {
    std::lock_guard<std::mutex> g(prompt_mu_);
    prompt_ = std::move(pcm);
    prompt_maker_ = nullptr;
    prompt_max_s_ = max_seconds;
    return true;
  }

  bool SetVoicePromptMaker(fossil::VoicePromptMaker maker, int max_seconds) override {
    std::lock_guard<std::mutex> g(prompt_mu_);
    prompt_.reset();
    prompt_maker_ = std::move(maker);
    prompt_max_s_ = max_seconds;
    return true;
  }

  void SetDtr(bool raise) override {
    if (!raise) Command("H");
  }

  void Close() override {
    if (stack_.joinable()) {
      Command("Q");
      stack_.join();
    }
    CloseFds();
  }

 private:
  // Where the stack takes its CA certificates from: the system's store, or
  // a directory of our own with the binding's CA file as its cafile.pem
  // (and nothing else: no certificate of ours, none of the system's).
  bool TlsCertificateDir(const std::string& ca_pem, std::string* err) {
    if (ca_pem.empty()) {
      cert_dir_ = kSystemCertDir;
      return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/calprv-sip-ca-XXXXXX";
    if (!mkdtemp(dir.data())) {
      *err = std::string("SIP device: no directory for the CA file: ") + std::strerror(errno);
      return false;
    }
    const std::string file = dir + "/cafile.pem";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && write(fd, ca_pem.data(), ca_pem.size()) == ssize_t(ca_pem.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
    own_cert_dir_ = dir;
    cert_dir_ = dir;
    if (!ok) *err = std::string("SIP device: cannot write the CA file's copy: ") + std::strerror(errno);
    return ok;
  }

  void RemoveCertificateDir() {
    if (own_cert_dir_.empty()) return;
    unlink((own_cert_dir_ + "/cafile.pem").c_str());
    rmdir(own_cert_dir_.c_str());
    own_cert_dir_.clear();
  }

  void CloseFds() {
    for (int* fd : {&reply_rd_, &reply_wr_, &cmd_rd_, &cmd_wr_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // One command a line down the command pipe. A pipe holds 64 KB; the door
  // sends a few lines a call.
  void Command(const std::string& text) {
    std::string line = text + "\n";
    if (cmd_wr_ < 0 || write(cmd_wr_, line.data(), line.size()) < 0) return;
  }

  // A result line up the reply pipe, framed as a modem frames it. Replies
  // nobody reads are dropped once the pipe is full.
  void Reply(std::string_view text) {
    std::string out = std::string(text) + "\r\n";
    if (reply_wr_ < 0 || write(reply_wr_, out.data(), out.size()) < 0) return;
  }

  // ---- everything below runs on the stack thread only ----

  void StackThread(std::promise<std::string>* started) {
    su_init();
    SilenceStackLogs();
    root_ = su_root_create(this);
    if (!root_) {
      su_deinit();
      started->set_value("SIP device: the stack could not start");
      return;
    }
    // Everything in this one thread: the agent's own task too.
    su_root_threading(root_, 0);
    su_wait_t wait;
    su_wait_create(&wait, cmd_rd_, SU_WAIT_IN);
    su_root_register(root_, &wait, &SipModem::OnCommandReady, reinterpret_cast<su_wakeup_arg_t*>(this), 0);

    const std::string bind = ListenUri(binding_);
    const std::string from = binding_.OwnUri();
    const std::string proxy = binding_.DomainUri();
    nua_ = nua_create(root_, &SipModem::OnEvent, reinterpret_cast<nua_magic_t*>(this),
                      NUTAG_URL(bind.c_str()), SIPTAG_FROM_STR(from.c_str()),
                      NUTAG_M_USERNAME(binding_.user.c_str()), NUTAG_AUTOACK(1), NUTAG_AUTOALERT(0),
                      // Every request, in a dialog too, to the proxy only.
                      NUTAG_PROXY(proxy.c_str()),
                      // No redirect followed, no challenge answered by the
                      // stack itself.
                      NUTAG_RETRY_COUNT(0),
                      // A provider's 100 Trying is a response: the call is
                      // under way, not lost on a silent route.
                      NTATAG_PASS_100(1),
                      // INVITEs are let in for the call's own re-INVITEs
                      // (a hold, a session refresh), which the stack
                      // answers with our SDP; a new call is declined below.
                      NUTAG_ENABLEMESSAGE(0), NUTAG_ENABLEINVITE(1),
                      // The registration's contact is not tried with an
                      // OPTIONS to ourselves.
                      NUTAG_OUTBOUND("no-validate"),
                      // Session timers (RFC 4028) of any interval from the
                      // least the RFC allows; when we are the refresher the
                      // stack refreshes at about half of it.
                      NUTAG_MIN_SE(90),
                      // Over TLS: the proxy's certificate must verify
                      // against the CA certificates, in date, and name the
                      // proxy's HOST; the connection is refused otherwise.
                      TAG_IF(binding_.tls, NUTAG_CERTIFICATE_DIR(cert_dir_.c_str())),
                      TAG_IF(binding_.tls, TPTAG_TLS_VERIFY_POLICY(TPTLS_VERIFY_SUBJECTS_OUT)),
                      TAG_IF(binding_.tls, TPTAG_TLS_VERIFY_DATE(1)),
                      TAG_IF(binding_.tls, TPTAG_TLS_VERIFY_DEPTH(kTlsVerifyDepth)), TAG_END());
    if (!nua_) {
      su_root_destroy(root_);
      su_deinit();
      started->set_value("SIP device: the stack could not open a SIP port");
      return;
    }
    RefillSpareMedia();
    started->set_value("");
    if (binding_.do_register) StartRegistration();

    while (!stopped_) {
      int64_t now = NowMs();
      int64_t due = NextDeadline();
      if (due <= now) {
        RunTimers(now);
        continue;
      }
      // A report that the stack queues for itself while it steps is
      // delivered at the start of the next step, which then waits its
      // whole time-out: while shutting down, step in short slices.
      const int64_t slice = shutting_down_ || unregistering_ ? kShutdownSliceMs : kIdleStepMs;
      su_root_step(root_, su_duration_t(std::min<int64_t>(due - now, slice)));
      if (unregistering_ && unregistered_) FinishShutdown();
      RefillSpareMedia();
      if (shutting_down_ && (shutdown_done_ || NowMs() >= shutdown_deadline_)) stopped_ = true;
    }
    if (!shutdown_done_) {
      // The stack refuses to be destroyed before its shutdown is complete;
      // what it holds is left to the program's end.
      return;
    }
    nua_destroy(nua_);
    nua_ = nullptr;
    su_root_destroy(root_);
    root_ = nullptr;
    su_deinit();
  }

  int64_t NextDeadline() const {
    int64_t due = INT64_MAX;
    if (call_) due = std::min(due, call_->Deadline());
    if (registering_) due = std::min(due, register_deadline_);
    if (shutting_down_) due = std::min(due, shutdown_deadline_);
    if (unregistering_) due = std::min(due, unregister_deadline_);
    return due;
  }

  void RunTimers(int64_t now) {
    if (call_ && now >= call_->Deadline()) {
      CallStep step = call_->OnTimer(now);
      // Unanswered over TLS: the stack may have refused the connection
      // without a word.
      if (!step.note.empty()) {
        tls_verified_ = false;
        if (std::string why = TlsCause(); !why.empty()) step.note = "SIP TLS: " + why;
      }
      Apply(step);
    }
    if (unregistering_ && (unregistered_ || now >= unregister_deadline_)) FinishShutdown();
    if (registering_ && now >= register_deadline_) {
      tls_verified_ = false;
      if (std::string why = TlsCause(); !why.empty()) RegistrationFailed(why, "SIP TLS: ");
      else
        RegistrationFailed("no answer from " + binding_.PeerName() + " within " + std::to_string(kRegisterMs / 1000) +
                           " s");
    }
  }

  // Over TLS, before the first request on a connection the stack has not
  // yet had an answer on: a look of our own at the proxy's certificate,
  // so that one it refuses is named at once (the stack closes such a
  // connection without a word). True when the request may go; otherwise
  // `note` says why.
  bool TlsGate(std::string* note) {
    if (!binding_.tls || tls_verified_) return true;
    const int port = binding_.port ? binding_.port : binding_.DefaultPort();
    const sip::TlsProblem p = sip::FindTlsProblem(binding_.host, port, binding_.ca_file, kTlsProbeMs);
    if (p.kind != sip::TlsProblem::kCertificate && p.kind != sip::TlsProblem::kHandshake) return true;
    *note = TlsCauseText(p);
    return false;
  }

  static int OnCommandReady(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
    reinterpret_cast<SipModem*>(arg)->ReadCommands();
    return 0;
  }

  void ReadCommands() {
    char buf[512];
    for (;;) {
      ssize_t r = read(cmd_rd_, buf, sizeof buf);
      if (r <= 0) break;
      pending_cmd_.append(buf, size_t(r));
    }
    size_t nl;
    while ((nl = pending_cmd_.find('\n')) != std::string::npos) {
      std::string cmd = pending_cmd_.substr(0, nl);
      pending_cmd_.erase(0, nl + 1);
      if (cmd.empty()) continue;
      switch (cmd[0]) {
        case 'D': Dial(cmd.substr(1)); break;
        case 'H': HangUp(); break;
        case 'Q': Shutdown(); break;
        case 'T': ToneHeard(cmd.substr(1)); break;
        default: break;
      }
    }
  }

  void Dial(const std::string& number) {
    if (shutting_down_ || unregistering_) return;
    DropCall();
    if (number.empty()) {
      Reply("NO CARRIER");
      return;
    }
    if (binding_.do_register && !registered_) {
      pending_number_ = number;
      if (!registering_) StartRegistration();
      return;
    }
    PlaceCall(number);
  }

  void PlaceCall(const std::string& number) {
    // The transport is a parameter of the request URI; To names the number.
    target_ = binding_.TargetUri(number);
    to_ = "<" + binding_.NumberUri(number) + ">";
    call_.emplace(NowMs(), int64_t(binding_.noanswer_s) * 1000, password_.empty() ? nullptr : &realm_pin_);
    call_->SetPeerName(binding_.PeerName());
    ++call_number_;
    {
      std::lock_guard<std::mutex> g(prompt_mu_);
      call_prompt_ = prompt_;
      call_prompt_maker_ = prompt_maker_;
      call_prompt_max_s_ = prompt_max_s_;
    }
    call_prompt_future_ = {};
    early_media_.reset();
    SetReading(VoiceReading::kNone);
    std::string why;
    // The audio port opened ahead of the dial, so that the INVITE waits for
    // no socket or thread; opened now when there was none to take.
    media_ = std::move(spare_media_);
    spare_tried_ = false;
    if (!media_) media_ = OpenMedia(&why);
    if (!media_) {
      // No port for the call's audio: the sysop's equipment, not the caller.
      Apply(call_->OnFailure("no port for the call's audio: " + why));
      return;
    }
    if (binding_.srtp == Binding::Srtp::kOff) {
      offer_ = sip::OfferSdp(media_->LocalPort(), MediaOfferAddress(binding_));
    } else {
      // A key of our own for each call, from the system's random source;
      // it is in the offer and the media session, nowhere else.
      sip::SrtpOffer srtp;
      srtp.required = binding_.srtp == Binding::Srtp::kRequired;
      if (!platform::RandomBytes(srtp.key)) {
        media_.reset();
        Apply(call_->OnFailure("the system's random source gave no SRTP key"));
        return;
      }
      media_->SetSrtpKey(srtp.key);
      offer_ = sip::OfferSdp(media_->LocalPort(), MediaOfferAddress(binding_), &srtp);
      std::fill(srtp.key.begin(), srtp.key.end(), 0);
    }
    if (std::string why; !TlsGate(&why)) {
      media_.reset();
      CallStep step = call_->OnFailure();
      step.note = "SIP TLS: " + why;
      Apply(step);
      return;
    }
    SendInvite(DigestAnswer{});
  }

  std::unique_ptr<sip::MediaSession> OpenMedia(std::string* why) {
    return sip::MediaSession::Open(MediaBindAddress(binding_), binding_.rtp_min, binding_.rtp_max, why,
                                   binding_.symmetric);
  }

  // The next call's audio port, opened while no dial waits on it: at the
  // start, and once the current call has its result. One try a call (the
  // dial tries again itself).
  void RefillSpareMedia() {
    if (spare_media_ || spare_tried_ || shutting_down_ || unregistering_) return;
    if (call_ && !call_->Decided()) return;
    spare_tried_ = true;
    std::string why;
    spare_media_ = OpenMedia(&why);
  }

  // The call's INVITE on a new handle, with `answer` when it answers a
  // challenge (the same offer, the same RTP port).
  void SendInvite(const DigestAnswer& answer) {
    call_nh_ = nua_handle(nua_, reinterpret_cast<nua_hmagic_t*>(&g_call_kind),
                          SIPTAG_TO_STR(to_.c_str()), TAG_END());
    if (!call_nh_) {
      media_.reset();
      Apply(call_->OnFailure("the stack could not make a call handle"));
      return;
    }
    const bool answering = !answer.value.empty();
    const bool same_dialog = answering && !answer.call_id.empty();
    // The stack numbers the request one above the CSeq it is given.
    const std::string cseq = std::to_string(answer.cseq) + " INVITE";
    nua_invite(call_nh_, NUTAG_URL(target_.c_str()), SOATAG_USER_SDP_STR(offer_.c_str()),
               TAG_IF(same_dialog, SIPTAG_CALL_ID_STR(answer.call_id.c_str())),
               TAG_IF(same_dialog, SIPTAG_FROM_STR(answer.from.c_str())),
               TAG_IF(same_dialog, SIPTAG_CSEQ_STR(cseq.c_str())),
               TAG_IF(answering && answer.proxy, SIPTAG_PROXY_AUTHORIZATION_STR(answer.value.c_str())),
               TAG_IF(answering && !answer.proxy, SIPTAG_AUTHORIZATION_STR(answer.value.c_str())),
               TAG_END());
  }

  // A response with SDP before the answer: the callee's early media. Its
  // audio goes to the early-media sink from here until the call ends.
  void StartEarlyMedia(const sip::MediaChoice& m) {
    if (!media_ || !Reachable(m) || (early_media_ && *early_media_ == m)) return;
    // With SRTP required, audio in the clear is nobody's to trust.
    if (binding_.srtp == Binding::Srtp::kRequired && !m.srtp) return;
    const bool first = !early_media_;
    early_media_ = m;
    if (first) media_->SetSink(EarlyMediaSink());
    media_->Connect(m);
  }

  // Audio our socket may exchange (media/rtp_rules.h): of the proxy's
  // address family, and on loopback exactly when the proxy is.
  bool Reachable(const sip::MediaChoice& m) const {
    const sip::LocalAudio local{MediaBindAddress(binding_).find(':') != std::string::npos, binding_.LoopbackHost()};
    return sip::UsableAudioAddress(m, local);
  }

  // What listens to the early media: the call-progress detector, on the
  // media thread. A tone it recognises goes to the stack thread as a
  // command line, marked with the call it was heard in.
  sip::PcmSink EarlyMediaSink() {
    auto detector = std::make_shared<sip::CallProgressDetector>();
    const uint64_t call = call_number_;
    return [this, detector, call](const int16_t* pcm, size_t samples) {
      if (detector->Heard() != sip::Tone::kNone) return;
      const sip::Tone t = detector->Feed(std::span<const int16_t>(pcm, samples));
      if (t != sip::Tone::kNone) Command("T" + std::to_string(call) + " " + std::to_string(int(t)));
    };
  }

  // The 200 OK, before DialCall hears of it: with a prompt and audio to
  // send it with, sending starts now and the call is kept up. An answer
  // whose SDP names no audio we may send to (garbled, no G.711, an address
  // of no use, a callee who takes nothing) gets no prompt: the call ends at
  // once and the door is told why.
  void Answered(sip::Response* r, sip_t const* sip) {
    // The answer repeats no SDP of its own: the early media's holds.
    std::optional<sip::MediaChoice> m = HasBody(sip) ? AnswerMedia(sip) : early_media_;
    const bool usable = m && m->send && Reachable(*m);
    const bool secure_enough = !m || binding_.srtp != Binding::Srtp::kRequired || m->srtp;
    if (media_ && usable && secure_enough && !call_->Decided()) TakeMadePrompt();
    const bool prompt_wanted = call_prompt_ ? !call_prompt_->empty() : bool(call_prompt_maker_);
    if (!media_ || !prompt_wanted || call_->Decided()) return;
    if (!usable) {
      SetReading(VoiceReading::kNotSent, "the answer names no usable audio address");
      return;
    }
    if (!secure_enough) {
      SetReading(VoiceReading::kNotSent, "the answer refused SRTP");
      return;
    }
    if (!call_prompt_ || call_prompt_->empty()) {
      // The maker gave no speech: ended at once, as without a prompt.
      SetReading(VoiceReading::kNotSent, "no speech was made for it");
      return;
    }
    if (!early_media_ || !(*early_media_ == *m)) media_->Connect(*m);
    SetReading(VoiceReading::kStarting);
    media_->SetEvents([this](sip::MediaEvent e) { ReadingEvent(e); });
    media_->Play(call_prompt_, call_prompt_max_s_);
    r->keep_answered = true;
  }

  void SetReading(VoiceReading::State state, std::string why = "") {
    std::lock_guard<std::mutex> g(reading_mu_);
    reading_.state = state;
    reading_.why = std::move(why);
  }

  // The media thread: what became of the reading.
  void ReadingEvent(sip::MediaEvent e) {
    switch (e) {
      case sip::MediaEvent::kFirstSent: {
        std::lock_guard<std::mutex> g(reading_mu_);
        if (reading_.state == VoiceReading::kStarting) reading_.state = VoiceReading::kReading;
        break;
      }
      case sip::MediaEvent::kSendFailed:
        SetReading(VoiceReading::kNotSent, "the call's audio could not be sent");
        break;
      case sip::MediaEvent::kCalleeSilent: {
        std::lock_guard<std::mutex> g(notes_mu_);
        notes_.emplace_back("Voice code read once only: the callee sent no audio");
        break;
      }
    }
  }

  // The prompt of a maker: asked for once a call, when it rings; waited
  // for at the answer (made while it rang, it is ready by then).
  void StartPromptMaking() {
    if (call_prompt_maker_ && !call_prompt_future_.valid()) call_prompt_future_ = call_prompt_maker_();
  }
  void TakeMadePrompt() {
    if (call_prompt_ || !call_prompt_maker_) return;
    StartPromptMaking();
    if (call_prompt_future_.valid()) call_prompt_ = call_prompt_future_.get();
  }

  // "T<call> <tone>": the early media of call number <call> held a tone.
  void ToneHeard(const std::string& args) {
    unsigned long long call = 0;
    int tone = 0;
    if (std::sscanf(args.c_str(), "%llu %d", &call, &tone) != 2 || call != call_number_ || !call_) return;
    if (tone <= int(sip::Tone::kNone) || tone > int(sip::Tone::kSit)) return;
    Apply(call_->OnTone(NowMs(), sip::Tone(tone)));
  }

  void HangUp() {
    pending_number_.clear();
    if (call_) Apply(call_->OnHangUp(NowMs()));
  }

  // A call still ending when the next one is dialled is let go.
  void DropCall() {
    media_.reset();
    WipeString(offer_);  // it holds the call's SRTP key
    if (call_nh_) nua_handle_destroy(call_nh_);
    call_nh_ = nullptr;
    call_.reset();
  }

  // The registration is taken back first, and its answer waited for (at
  // most kUnregisterMs) before the stack closes its connections.
  void Shutdown() {
    if (shutting_down_ || unregistering_) return;
    HangUp();
    DropCall();
    spare_media_.reset();
    pending_number_.clear();
    registering_ = false;
    if (reg_nh_ && registered_) {
      unregistering_ = true;
      unregister_deadline_ = NowMs() + kUnregisterMs;
      nua_unregister(reg_nh_, TAG_END());
      return;
    }
    FinishShutdown();
  }

  void FinishShutdown() {
    unregistering_ = false;
    if (reg_nh_) nua_handle_destroy(reg_nh_);
    reg_nh_ = nullptr;
    registered_ = false;
    shutting_down_ = true;
    shutdown_deadline_ = NowMs() + kShutdownMs;
    nua_shutdown(nua_);
  }

  void Apply(const CallStep& step) {
    // Ahead of the result line, so that the door finds it with it.
    if (!step.note.empty()) Note(step.note);
    ApplyToCall(step);
    // A call being ended sends and hears nothing more; its media thread is
    // joined after the result line has gone up, which it would only delay.
    if (step.actions & (sip::kCancel | sip::kBye | sip::kDestroy)) media_.reset();
  }

  void ApplyToCall(const CallStep& step) {
    if (!call_nh_) {
      if (step.result != sip::Result::kNone) Reply(sip::ResultText(step.result));
      if (call_ && call_->Over()) call_.reset();
      return;
    }
    if (step.actions & sip::kAuthenticate) {
      // The challenged INVITE is over; the answer goes in a new one.
      nua_handle_destroy(call_nh_);
      call_nh_ = nullptr;
      DigestAnswer answer = std::exchange(answer_, DigestAnswer{});
      if (answer.value.empty()) Apply(call_->OnFailure("no answer could be made to the challenge"));
      else SendInvite(answer);
      WipeString(answer.value);
      return;
    }
    if (step.actions & sip::kCancel) nua_cancel(call_nh_, TAG_END());
    if (step.actions & sip::kBye) nua_bye(call_nh_, TAG_END());
    if (step.actions & sip::kDestroy) {
      nua_handle_destroy(call_nh_);
      call_nh_ = nullptr;
    }
    if (step.result != sip::Result::kNone) Reply(sip::ResultText(step.result));
    if (call_ && call_->Over()) call_.reset();
  }

  // The digest that answers the challenge of `status` (401 or 407) in `sip`,
  // in `realm`, for a request of `method` to `uri`.
  DigestAnswer Answer(int status, sip_t const* sip, const char* method, const std::string& uri,
                      const std::string& realm) {
    DigestAnswer answer;
    answer.proxy = status == 407;
    su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
    if (!home) return answer;
    std::string quoted = realm;
    if (quoted.empty() || quoted.front() != '"') quoted = "\"" + quoted + "\"";
    std::string cred = "Digest:" + quoted + ":" + binding_.user + ":" + password_;
    auth_client_t* auc = nullptr;
    msg_header_t* header = nullptr;
    url_t* url = url_make(home, uri.c_str());
    msg_auth_t const* challenge = answer.proxy ? sip->sip_proxy_authenticate : sip->sip_www_authenticate;
    msg_hclass_t* cls = answer.proxy ? sip_proxy_authorization_class : sip_authorization_class;
    if (url && challenge && auc_challenge(&auc, home, challenge, cls) > 0 &&
        auc_credentials(&auc, home, cred.c_str()) > 0 &&
        auc_authorization_headers(&auc, home, method, url, nullptr, &header) > 0 && header) {
      // Written out from its parameters (the stack's own printer drops the
      // last of them).
      msg_auth_t const* made = reinterpret_cast<msg_auth_t const*>(header);
      if (made->au_scheme && made->au_params) {
        answer.value = made->au_scheme;
        for (msg_param_t const* p = made->au_params; *p; ++p)
          answer.value += std::string(p == made->au_params ? " " : ", ") + *p;
      }
    }
    WipeString(cred);
    su_home_unref(home);
    return answer;
  }

  // The response as DialCall takes it. The views point into `sip`, which
  // lives for the callback.
  static sip::Response ResponseOf(int status, char const* phrase, sip_t const* sip) {
    sip::Response r;
    r.status = status;
    r.from_peer = sip != nullptr && sip->sip_status != nullptr;
    if (r.from_peer && sip->sip_status->st_phrase) r.phrase = sip->sip_status->st_phrase;
    else if (phrase) r.phrase = phrase;
    if (!r.from_peer) return r;
    for (sip_reason_t const* re = sip->sip_reason; re; re = re->re_next) {
      sip::ReasonValue v;
      if (re->re_protocol) v.protocol = re->re_protocol;
      if (re->re_cause) v.cause = re->re_cause;
      r.reasons.push_back(v);
    }
    msg_auth_t const* au = nullptr;
    if (status == 401) au = sip->sip_www_authenticate;
    if (status == 407) au = sip->sip_proxy_authenticate;
    for (; au; au = au->au_next) {
      if (!au->au_scheme || strcasecmp(au->au_scheme, "Digest") != 0) continue;
      r.digest = true;
      if (char const* realm = msg_params_find(au->au_params, "realm=")) r.realm = realm;
      if (char const* nonce = msg_params_find(au->au_params, "nonce=")) r.nonce = nonce;
      if (char const* stale = msg_params_find(au->au_params, "stale="))
        r.stale = strcasecmp(stale, "true") == 0 || strcasecmp(stale, "\"true\"") == 0;
      break;
    }
    return r;
  }

  static void OnEvent(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic,
                      nua_handle_t* nh, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]) {
    reinterpret_cast<SipModem*>(magic)->Event(event, status, phrase, nh,
                                              reinterpret_cast<HandleKind*>(hmagic), sip, tags);
  }

  void Event(nua_event_t event, int status, char const* phrase, nua_handle_t* nh, HandleKind* kind,
             sip_t const* sip, tagi_t tags[]) {
    switch (event) {
      case nua_i_state:
        if (nh == call_nh_ && call_) CallState(tags);
        return;
      case nua_r_unregister:
        if (nh == reg_nh_ && status >= 200) unregistered_ = true;
        return;
      case nua_r_invite:
        if (nh == call_nh_ && call_) {
          sip::Response r = ResponseOf(status, phrase, sip);
          tls_verified_ = r.from_peer;
          if (r.from_peer && status >= 180 && status < 200) {
            if (status == 180) StartPromptMaking();
            if (auto m = AnswerMedia(sip)) StartEarlyMedia(*m);
          } else if (r.from_peer && status >= 200 && status < 300) {
            Answered(&r, sip);
          }
          CallStep step = call_->OnResponse(NowMs(), r);
          if (!step.note.empty() && !r.from_peer) {
            if (std::string why = TlsCause(); !why.empty()) step.note = "SIP TLS: " + why;
          }
          if (step.actions & sip::kAuthenticate) {
            answer_ = Answer(status, sip, "INVITE", target_, step.realm);
            TakeDialog(sip, &answer_);
          }
          Apply(step);
        }
        return;
      case nua_r_bye:
        if (nh == call_nh_ && call_ && status >= 200) Apply(call_->OnByeDone());
        return;
      case nua_r_register:
        if (nh == reg_nh_) RegisterResponse(status, phrase, sip);
        return;
      case nua_r_shutdown:
        if (status >= 200) shutdown_done_ = true;
        return;
      case nua_i_invite:
        // The check line takes no calls.
        if (!kind) {
          nua_respond(nh, SIP_603_DECLINE, TAG_END());
          nua_handle_destroy(nh);
        }
        return;
      case nua_i_options:
      case nua_i_message:
      case nua_i_info:
      case nua_i_notify:
      case nua_i_subscribe:
      case nua_i_refer:
      case nua_i_publish:
      case nua_i_method:
      case nua_i_chat:
      case nua_i_bye:
        // The callee ending the call kept up for its prompt (the stack
        // answers his BYE itself).
        if (event == nua_i_bye && kind == &g_call_kind && nh == call_nh_ && call_) {
          Apply(call_->OnPeerBye());
          return;
        }
        // Handles the stack made for other incoming requests are not ours
        // to keep.
        if (!kind && nh) nua_handle_destroy(nh);
        return;
      default:
        return;
    }
  }

  // The call's state as the stack reports it once it is answered: the
  // callee's SDP of a re-INVITE or UPDATE (a hold stops our sending until
  // it is taken back), and its end by the stack (a session that expired).
  void CallState(tagi_t const* tags) {
    if (!call_->Connected()) return;
    int state = nua_callstate_init;
    char const* remote_sdp = nullptr;
    tl_gets(tags, NUTAG_CALLSTATE_REF(state), SOATAG_REMOTE_SDP_STR_REF(remote_sdp), TAG_END());
    if (state == nua_callstate_terminated) {
      Apply(call_->OnPeerBye());
      return;
    }
    if (!remote_sdp || !media_) return;
    if (std::optional<sip::MediaChoice> m = sip::ChooseMedia(remote_sdp)) media_->SetSending(m->send);
  }

  // Over TLS, a request the stack could not deliver: what was wrong with
  // the connection or the proxy's certificate ("" when nothing was, or not
  // over TLS). A look of our own that sends nothing.
  std::string TlsCause() {
    if (!binding_.tls) return "";
    const int port = binding_.port ? binding_.port : binding_.DefaultPort();
    return TlsCauseText(sip::FindTlsProblem(binding_.host, port, binding_.ca_file, kTlsProbeMs));
  }

  std::string TlsCauseText(const sip::TlsProblem& p) const {
    switch (p.kind) {
      case sip::TlsProblem::kCertificate:
        return "certificate of " + binding_.host + " not trusted: " + sip::LogSafe(p.why);
      case sip::TlsProblem::kHandshake:
        return "no TLS 1.2 (or later) connection with " + binding_.PeerName() + ": " + sip::LogSafe(p.why);
      case sip::TlsProblem::kConnection:
      case sip::TlsProblem::kNone:
        break;
    }
    return "";
  }

  // ---- registration (";register") ----
  //
  // The line registers when the device opens, and again at a dial when it
  // is not registered then; the stack refreshes a registration itself.

  void StartRegistration() {
    registering_ = true;
    reg_challenges_ = sip::ChallengeAnswers{};
    if (std::string why; !TlsGate(&why)) {
      RegistrationFailed(why, "SIP TLS: ");
      return;
    }
    SendRegister(DigestAnswer{});
  }

  // The REGISTER to the registrar (the proxy, over the binding's transport)
  // on a new handle, with `answer` when it answers a challenge (then in the
  // challenged REGISTER's dialog).
  void SendRegister(const DigestAnswer& answer) {
    const std::string aor = binding_.OwnUri();
    reg_nh_ = nua_handle(nua_, reinterpret_cast<nua_hmagic_t*>(&g_reg_kind),
                         SIPTAG_TO_STR(aor.c_str()), TAG_END());
    if (!reg_nh_) {
      RegistrationFailed("the stack could not make a handle");
      return;
    }
    register_deadline_ = NowMs() + kRegisterMs;
    const std::string registrar = binding_.DomainUri();
    const bool answering = !answer.value.empty();
    const bool same_dialog = answering && !answer.call_id.empty();
    const std::string cseq = std::to_string(answer.cseq) + " REGISTER";
    nua_register(reg_nh_, NUTAG_REGISTRAR(registrar.c_str()), NUTAG_M_USERNAME(binding_.user.c_str()),
                 TAG_IF(same_dialog, SIPTAG_CALL_ID_STR(answer.call_id.c_str())),
                 TAG_IF(same_dialog, SIPTAG_FROM_STR(answer.from.c_str())),
                 TAG_IF(same_dialog, SIPTAG_CSEQ_STR(cseq.c_str())),
                 TAG_IF(answering && answer.proxy, SIPTAG_PROXY_AUTHORIZATION_STR(answer.value.c_str())),
                 TAG_IF(answering && !answer.proxy, SIPTAG_AUTHORIZATION_STR(answer.value.c_str())),
                 TAG_END());
  }

  void RegisterResponse(int status, char const* phrase, sip_t const* sip) {
    if (status < 200) return;
    if (!registering_) {
      // The stack's own refresh of the registration. A challenge to it (a
      // registrar's new nonce) is answered as the first one was; any other
      // failure is the registration's end, named in the log. Either way a
      // dial meanwhile waits for the outcome.
      if (!registered_ || status < 300 || unregistering_ || shutting_down_) return;
      registered_ = false;
      registering_ = true;
      refreshing_ = true;
      reg_challenges_ = sip::ChallengeAnswers{};
    }
    if (status < 300) {
      tls_verified_ = true;
      registering_ = false;
      registered_ = true;
      if (!std::exchange(refreshing_, false))
        Note("SIP line registered as " + binding_.user + " at " + binding_.PeerName());
      std::string number;
      number.swap(pending_number_);
      if (!number.empty()) PlaceCall(number);
      return;
    }
    sip::Response r = ResponseOf(status, phrase, sip);
    tls_verified_ = r.from_peer;
    if ((status == 401 || status == 407) && r.from_peer) {
      // As for a call: in the provider's own realm, once (again for a
      // stale nonce).
      const sip::ChallengeAnswers::Verdict v =
          reg_challenges_.Take(r, password_.empty() ? nullptr : &realm_pin_);
      if (v == sip::ChallengeAnswers::kAnswer) {
        DigestAnswer answer = Answer(status, sip, "REGISTER", binding_.DomainUri(), std::string(r.realm));
        TakeDialog(sip, &answer);
        if (!answer.value.empty() && refreshing_) {
          // On the registration's own handle (destroying it would take the
          // registration back), which keeps its dialog.
          register_deadline_ = NowMs() + kRegisterMs;
          nua_register(reg_nh_, NUTAG_REGISTRAR(binding_.DomainUri().c_str()),
                       NUTAG_M_USERNAME(binding_.user.c_str()),
                       TAG_IF(answer.proxy, SIPTAG_PROXY_AUTHORIZATION_STR(answer.value.c_str())),
                       TAG_IF(!answer.proxy, SIPTAG_AUTHORIZATION_STR(answer.value.c_str())), TAG_END());
          WipeString(answer.value);
          return;
        }
        if (!answer.value.empty()) {
          nua_handle_destroy(reg_nh_);
          reg_nh_ = nullptr;
          SendRegister(answer);
          WipeString(answer.value);
          return;
        }
        RegistrationFailed("no answer could be made to the challenge");
        return;
      }
      RegistrationFailed(sip::ChallengeCause(v, r));
      return;
    }
    if (std::string why = r.from_peer ? "" : TlsCause(); !why.empty())
      RegistrationFailed(why, "SIP TLS: ");
    else if (status == 403 && r.from_peer && reg_challenges_.Answered())
      RegistrationFailed(sip::ChallengeCause(sip::ChallengeAnswers::kWrongPassword, r));
    else if (!r.from_peer && status == 408) RegistrationFailed("no answer from " + binding_.PeerName());
    else if (!r.from_peer) RegistrationFailed("cannot reach " + binding_.PeerName() + ": " + sip::StatusCause(r));
    else RegistrationFailed(sip::StatusCause(r));
  }

  // A provider that will not take our registration cannot be dialled
  // through: the sysop's equipment, not the caller.
  void RegistrationFailed(const std::string& why, const char* note = "SIP line not registered: ") {
    registering_ = false;
    refreshing_ = false;
    if (reg_nh_) nua_handle_destroy(reg_nh_);
    reg_nh_ = nullptr;
    Note(note + why);
    if (!pending_number_.empty()) {
      pending_number_.clear();
      Reply(sip::ResultText(sip::Result::kNoDialtone));
    }
  }

  // A line for the door's log, taken with the next result line.
  void Note(std::string text) {
    std::lock_guard<std::mutex> g(notes_mu_);
    notes_.push_back(std::move(text));
  }

  Binding binding_;
  std::string password_;
  std::string cert_dir_;       // over TLS: the stack's CA directory
  bool refreshing_ = false;    // the registration being renewed answers a challenge to the stack's refresh
  bool tls_verified_ = false;  // over TLS: the proxy has answered on the stack's connection
  std::string own_cert_dir_;   // the one made for the binding's CA file, removed at the end
  std::string line_;  // drain thread
  std::mutex notes_mu_;
  std::vector<std::string> notes_;
  std::mutex reading_mu_;
  VoiceReading reading_;  // of the call dialled last
  std::mutex prompt_mu_;  // the prompt: set by the main flow, read at each dial
  std::shared_ptr<const std::vector<int16_t>> prompt_;
  fossil::VoicePromptMaker prompt_maker_;  // or the maker of one
  int prompt_max_s_ = 0;
  int reply_rd_ = -1, reply_wr_ = -1, cmd_rd_ = -1, cmd_wr_ = -1;
  std::thread stack_;

  // Stack thread only.
  su_root_t* root_ = nullptr;
  nua_t* nua_ = nullptr;
  std::string pending_cmd_;
  std::optional<DialCall> call_;
  uint64_t call_number_ = 0;  // counts the dials: a tone heard is for this one
  nua_handle_t* call_nh_ = nullptr;
  std::unique_ptr<sip::MediaSession> media_;
  std::unique_ptr<sip::MediaSession> spare_media_;  // the next call's, opened ahead
  bool spare_tried_ = false;
  std::optional<sip::MediaChoice> early_media_;
  std::shared_ptr<const std::vector<int16_t>> call_prompt_;  // this call's, taken at the dial
  fossil::VoicePromptMaker call_prompt_maker_;               //   or made for it
  fossil::VoicePromptFuture call_prompt_future_;             //   once it rang
  int call_prompt_max_s_ = 0;
  std::string target_;     // the call's request URI
  std::string to_;         // and its To
  std::string offer_;      // and its SDP offer
  DigestAnswer answer_;    // for the kAuthenticate being applied
  sip::RealmPin realm_pin_;  // shared by the registration and every call
  nua_handle_t* reg_nh_ = nullptr;
  bool registering_ = false;
  bool registered_ = false;
  int64_t register_deadline_ = 0;
  sip::ChallengeAnswers reg_challenges_;
  std::string pending_number_;
  bool unregistering_ = false;  // the un-REGISTER is out; its answer ends it
  bool unregistered_ = false;
  int64_t unregister_deadline_ = 0;
  bool shutting_down_ = false;
  bool shutdown_done_ = false;
  bool stopped_ = false;
  int64_t shutdown_deadline_ = 0;
};

std::string g_open_failure;

}  // namespace

std::unique_ptr<Device> OpenSipDevice(const std::string& binding) {
  g_open_failure.clear();
  std::optional<Binding> b = sip::ParseBinding(
      binding, &g_open_failure, platform::TestHookSetting(platform::TestHook::kSrtpClearSignalling) != nullptr);
  if (!b) return nullptr;
  std::string password;
  if (!b->secret_file.empty() && !sip::ReadSecret(b->secret_file, &password, &g_open_failure))
    return nullptr;
  std::string ca_pem;
  if (!b->ca_file.empty() && !sip::ReadCaFile(b->ca_file, &ca_pem, &g_open_failure)) return nullptr;
  auto dev = std::make_unique<SipModem>(std::move(*b), std::move(password));
  if (!dev->Setup(ca_pem, &g_open_failure)) return nullptr;
  return dev;
}

const std::string& SipOpenFailure() { return g_open_failure; }

void AddSipDeviceKind() { AddDeviceKind({"sip:", false, "sip:USER@HOST", &OpenSipDevice, &SipOpenFailure}); }

}  // namespace fossil
