// The media session on loopback sockets: what it hands its sink, and what
// it sends.
#include "media/rtp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include "media/g711.h"

namespace {

namespace sip = fossil::sip;

class Peer {
 public:
  Peer() {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { close(s_); }
  int port() const { return port_; }
  void Send(int to_port, int pt, uint16_t seq, uint32_t ssrc, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> d = {0x80, uint8_t(pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(seq >> 8),
                              uint8_t(seq), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                              uint8_t(ssrc)};
    d.insert(d.end(), payload.begin(), payload.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(to_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void SendRaw(int to_port, const std::vector<uint8_t>& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(to_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::string Recv(int ms) {
    pollfd p{s_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return "";
    char buf[2048];
    ssize_t r = recv(s_, buf, sizeof buf, 0);
    return r > 0 ? std::string(buf, size_t(r)) : "";
  }

 private:
  int s_ = -1;
  int port_ = 0;
};

// What the sink got, waited for from the test's thread.
class Heard {
 public:
  sip::PcmSink Sink() {
    return [this](const int16_t* pcm, size_t n) {
      std::lock_guard<std::mutex> g(mu_);
      samples_.insert(samples_.end(), pcm, pcm + n);
      frames_.push_back(n);
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t samples) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return samples_.size() >= samples; });
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }
  std::vector<size_t> frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int16_t> samples_;
  std::vector<size_t> frames_;
};

TEST(SipMediaSession, EarlyMediaIsDecodedIntoTheSinkFrameByFrame) {
  for (sip::Law law : {sip::Law::kMu, sip::Law::kA}) {
    std::string err;
    auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
    ASSERT_TRUE(media) << err;
    Peer callee;
    Heard heard;
    media->SetSink(heard.Sink());
    const int pt = law == sip::Law::kMu ? 0 : 8;
    media->Connect({law, pt, "127.0.0.1", false, callee.port(), true, std::nullopt});
    std::vector<int16_t> sent;
    for (uint16_t seq = 1; seq <= 3; ++seq) {
      std::vector<int16_t> pcm(160);
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 97 + seq * 1000) % 8000 - 4000);
      std::vector<uint8_t> coded(160);
      sip::G711Encode(law, pcm.data(), pcm.size(), coded.data());
      std::vector<int16_t> expect(160);
      sip::G711Decode(law, coded.data(), coded.size(), expect.data());
      sent.insert(sent.end(), expect.begin(), expect.end());
      // A packet of another payload type in between is no audio of ours.
      callee.Send(media->LocalPort(), 101, uint16_t(seq * 2), 0xABCD, std::vector<uint8_t>(4, 1));
      callee.Send(media->LocalPort(), pt, uint16_t(seq * 2 + 1), 0xABCD, coded);
    }
    ASSERT_TRUE(heard.WaitFor(480));
    EXPECT_EQ(heard.samples(), sent);
    EXPECT_EQ(heard.frames(), (std::vector<size_t>{160, 160, 160}));
    EXPECT_EQ(media->Stats().sent, 0u) << "nothing is sent before Play";
    EXPECT_EQ(callee.Recv(50), "");
  }
}

TEST(SipMediaSession, PlaySendsAtOnceAndHeldStreamsGetNothing) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee;
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, std::nullopt});
  auto prompt = std::make_shared<std::vector<int16_t>>(1600, int16_t(1000));
  media->Play(prompt, 10);
  std::string first = callee.Recv(2000);
  ASSERT_EQ(first.size(), 12u + 160u);
  EXPECT_EQ(uint8_t(first[1]) & 0x7F, 0);
  // The count follows the send that the callee has already seen.
  sip::MediaStats st = media->Stats();
  for (int i = 0; i < 500 && st.sent == 0; ++i) {
    callee.Recv(10);
    st = media->Stats();
  }
  EXPECT_GE(st.sent, 1u);
  EXPECT_GE(st.first_sent_ns, st.play_ns);

  auto held = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(held) << err;
  Peer quiet;
  held->Connect({sip::Law::kMu, 0, "127.0.0.1", false, quiet.port(), false, std::nullopt});
  held->Play(prompt, 10);
  EXPECT_EQ(quiet.Recv(200), "") << "a callee who holds the call is sent nothing";
}

TEST(SipMediaSession, HoldStopsSendingAndResumeGoesOnWithTheTimeline) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee;
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, std::nullopt});
  media->Play(std::make_shared<std::vector<int16_t>>(1600, int16_t(1000)), 30);
  // The callee talks too, or it would get one reading only.
  callee.Send(media->LocalPort(), 0, 1, 0xCA11EE, std::vector<uint8_t>(160, 0xFF));
  auto ts = [](const std::string& d) {
    return uint32_t(uint8_t(d[4])) << 24 | uint32_t(uint8_t(d[5])) << 16 | uint32_t(uint8_t(d[6])) << 8 |
           uint32_t(uint8_t(d[7]));
  };
  const std::string before = callee.Recv(2000);
  ASSERT_EQ(before.size(), 172u);
  media->SetSending(false);
  // What was already on its way may still come; then nothing.
  while (!callee.Recv(100).empty()) {
  }
  EXPECT_EQ(callee.Recv(300), "") << "nothing sent while held";
  media->SetSending(true);
  const std::string after = callee.Recv(2000);
  ASSERT_EQ(after.size(), 172u);
  EXPECT_GE(ts(after) - ts(before), 160u * 20) << "the timestamps count the held time";
}

// The events of the reading, waited for from the test's thread.
class Events {
 public:
  sip::MediaEvents Handler() {
    return [this](sip::MediaEvent e) {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(e);
      cv_.notify_all();
    };
  }
  bool WaitFor(sip::MediaEvent e) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10),
                        [&] { return std::find(seen_.begin(), seen_.end(), e) != seen_.end(); });
  }
  std::vector<sip::MediaEvent> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<sip::MediaEvent> seen_;
};

TEST(SipMediaSession, OnlyTheAnswersAddressIsHeardAndWhatCameBeforeTheAnswerIsDropped) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee, stranger;
  Heard heard;
  media->SetSink(heard.Sink());
  const std::vector<uint8_t> loud(160, 0x80), quiet(160, 0xFF);
  // Waiting in the socket before the answer: the callee's own address too.
  callee.Send(media->LocalPort(), 0, 1, 0xCA11EE, loud);
  stranger.Send(media->LocalPort(), 0, 1, 0x5757, loud);
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, std::nullopt});
  for (uint16_t seq = 2; seq < 12; ++seq) stranger.Send(media->LocalPort(), 0, seq, 0xCA11EE, loud);
  callee.Send(media->LocalPort(), 0, 2, 0xCA11EE, quiet);
  ASSERT_TRUE(heard.WaitFor(160));
  // The stranger's packets were sent first; give what came after the
  // callee's a chance to be taken wrongly.
  callee.Send(media->LocalPort(), 0, 3, 0xCA11EE, quiet);
  ASSERT_TRUE(heard.WaitFor(320));
  std::vector<int16_t> silence(160);
  sip::G711Decode(sip::Law::kMu, quiet.data(), quiet.size(), silence.data());
  std::vector<int16_t> want = silence;
  want.insert(want.end(), silence.begin(), silence.end());
  EXPECT_EQ(heard.samples(), want) << "the callee's two packets after the answer, nothing else";
  EXPECT_EQ(media->Stats().received, 2u);
}

TEST(SipMediaSession, FirstPacketMarkedAndASilentCalleeGetsOneReading) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee, stranger;
  Events events;
  media->SetEvents(events.Handler());
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, std::nullopt});
  // A reading of 0.2 s (ten packets); a stranger's packets are no sign of the callee.
  media->Play(std::make_shared<std::vector<int16_t>>(1600, int16_t(1000)), 30);
  for (uint16_t seq = 1; seq < 20; ++seq) stranger.Send(media->LocalPort(), 0, seq, 0x5757, std::vector<uint8_t>(160));
  std::vector<std::string> got;
  for (std::string d; !(d = callee.Recv(1000)).empty();) got.push_back(d);
  ASSERT_EQ(got.size(), 10u) << "one reading, then nothing";
  EXPECT_EQ(uint8_t(got[0][1]) & 0x80, 0x80) << "the first packet has the marker bit";
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(uint8_t(got[i][1]) & 0x80, 0) << i;
  EXPECT_TRUE(events.WaitFor(sip::MediaEvent::kCalleeSilent));
  EXPECT_EQ(events.seen(), (std::vector<sip::MediaEvent>{sip::MediaEvent::kFirstSent, sip::MediaEvent::kCalleeSilent}));
  EXPECT_EQ(stranger.Recv(100), "");
}

TEST(SipMediaSession, LearntSourceBehindNatIsHeardAndSentTo) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err, true);
  ASSERT_TRUE(media) << err;
  Peer answer, nat, stranger;
  Heard heard;
  media->SetSink(heard.Sink());
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, answer.port(), true, std::nullopt});
  media->Play(std::make_shared<std::vector<int16_t>>(1600, int16_t(1000)), 30);
  // A stranger's packets of random SSRC, and the callee's stream from its NAT.
  for (uint16_t seq = 1; seq <= 8; ++seq) {
    stranger.Send(media->LocalPort(), 0, uint16_t(seq * 977), seq * 7919u, std::vector<uint8_t>(160, 0x80));
    nat.Send(media->LocalPort(), 0, seq, 0xCA11EE, std::vector<uint8_t>(160, 0xFF));
  }
  ASSERT_TRUE(heard.WaitFor(160)) << "heard once learnt";
  // From then on ours go to the NAT's port, and on past the first reading.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(nat.Recv(2000).size(), 172u) << i;
  EXPECT_EQ(stranger.Recv(100), "");
}

// The callee's end of SRTP, by the library itself: our key decrypts what
// the session sends, his encrypts what he sends.
class SrtpPeer {
 public:
  SrtpPeer(sip::SrtpSuite suite, const sip::SrtpKey& ours, const sip::SrtpKey& his) {
    srtp_init();
    sip::SrtpKey keys[2] = {ours, his};
    for (int i = 0; i < 2; ++i) {
      srtp_policy_t p;
      std::memset(&p, 0, sizeof p);
      if (suite == sip::SrtpSuite::kAesCm128HmacSha1_32) srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
      else srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
      p.ssrc.type = i == 0 ? ssrc_any_inbound : ssrc_any_outbound;
      p.key = keys[i].data();
      p.window_size = 128;
      EXPECT_EQ(srtp_create(i == 0 ? &in_ : &out_, &p), srtp_err_status_ok);
    }
  }
  ~SrtpPeer() {
    srtp_dealloc(in_);
    srtp_dealloc(out_);
  }
  bool Decrypt(std::string* d) {
    int len = int(d->size());
    if (srtp_unprotect(in_, d->data(), &len) != srtp_err_status_ok) return false;
    d->resize(size_t(len));
    return true;
  }
  std::vector<uint8_t> Encrypt(std::vector<uint8_t> packet) {
    int len = int(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    EXPECT_EQ(srtp_protect(out_, packet.data(), &len), srtp_err_status_ok);
    packet.resize(size_t(len));
    return packet;
  }

 private:
  srtp_t in_ = nullptr, out_ = nullptr;
};

std::vector<uint8_t> RtpBytes(int pt, uint16_t seq, uint32_t ssrc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> d = {0x80, uint8_t(pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(seq >> 8),
                            uint8_t(seq), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                            uint8_t(ssrc)};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

TEST(SipMediaSession, SrtpBothWaysInEitherSuite) {
  sip::SrtpKey ours, his;
  for (size_t i = 0; i < ours.size(); ++i) {
    ours[i] = uint8_t(i * 3 + 1);
    his[i] = uint8_t(200 - i);
  }
  for (auto suite : {sip::SrtpSuite::kAesCm128HmacSha1_80, sip::SrtpSuite::kAesCm128HmacSha1_32}) {
    const size_t tag = suite == sip::SrtpSuite::kAesCm128HmacSha1_80 ? 10 : 4;
    SCOPED_TRACE(tag);
    std::string err;
    auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
    ASSERT_TRUE(media) << err;
    Peer callee;
    SrtpPeer srtp(suite, ours, his);
    Heard heard;
    media->SetSink(heard.Sink());
    media->SetSrtpKey(ours);
    media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, sip::SdesAnswer{suite, his}});
    // The callee's audio: in the clear it is not his; encrypted it is heard.
    const std::vector<uint8_t> quiet(160, 0xFF), loud(160, 0x80);
    callee.SendRaw(media->LocalPort(), RtpBytes(0, 1, 0xCA11EE, loud));
    callee.SendRaw(media->LocalPort(), srtp.Encrypt(RtpBytes(0, 2, 0xCA11EE, quiet)));
    ASSERT_TRUE(heard.WaitFor(160));
    std::vector<int16_t> want(160);
    sip::G711Decode(sip::Law::kMu, quiet.data(), 160, want.data());
    EXPECT_EQ(heard.samples(), want) << "the encrypted packet only";
    // Ours leave encrypted and authenticated, the payload no G.711 of the prompt.
    auto prompt = std::make_shared<std::vector<int16_t>>(1600, int16_t(8000));
    media->Play(prompt, 30);
    std::string d = callee.Recv(2000);
    ASSERT_EQ(d.size(), 12 + 160 + tag);
    std::vector<uint8_t> plain(160);
    sip::G711Encode(sip::Law::kMu, prompt->data(), 160, plain.data());
    EXPECT_NE(d.substr(12, 160), std::string(plain.begin(), plain.end()));
    ASSERT_TRUE(srtp.Decrypt(&d));
    ASSERT_EQ(d.size(), 172u);
    EXPECT_EQ(d.substr(12), std::string(plain.begin(), plain.end())) << "the prompt, once decrypted";
  }
}

TEST(SipMediaSession, AnSrtpAnswerWithoutOurKeyGetsNoAudio) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee;
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true, sip::SdesAnswer{}});
  media->Play(std::make_shared<std::vector<int16_t>>(1600, int16_t(8000)), 30);
  EXPECT_EQ(callee.Recv(300), "");
}

TEST(SipMediaSession, PortRange) {
  std::string err;
  auto a = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(a) << err;
  const int lo = a->LocalPort();
  a.reset();
  // Two sessions in a range of four: each takes its own port within it.
  auto b = sip::MediaSession::Open("127.0.0.1", lo, lo + 3, &err);
  auto c = sip::MediaSession::Open("127.0.0.1", lo, lo + 3, &err);
  if (!b || !c) GTEST_SKIP() << "another program took ports of the range: " << err;
  EXPECT_GE(b->LocalPort(), lo);
  EXPECT_LE(c->LocalPort(), lo + 3);
  EXPECT_NE(b->LocalPort(), c->LocalPort());
  auto d = sip::MediaSession::Open("127.0.0.1", b->LocalPort(), b->LocalPort(), &err);
  EXPECT_FALSE(d);
  EXPECT_NE(err.find("no free RTP port"), std::string::npos) << err;
}

}  // namespace
