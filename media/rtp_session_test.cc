// The media session on loopback sockets: what it hands its sink, and what
// it sends.
#include "media/rtp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/g711.h"

namespace {

namespace sip = fossil::sip;

// Plays the callee: a plain UDP socket on loopback that builds its RTP headers by hand, so the
// session is tested against raw datagrams.
class Peer {
 public:
  Peer() {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one, which getsockname then reads back.
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { close(s_); }
  int port() const { return port_; }
  void Send(int to_port, int pt, uint16_t seq, uint32_t ssrc, const std::vector<uint8_t>& payload) {
    // The fixed 12-byte header: version 2 without padding, extension or CSRCs, then payload type,
    // sequence number, timestamp and SSRC, high bytes first. The timestamp simply repeats the
    // sequence number: seq 3 gives 0 0 0 3.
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
  // A timeout, an error and an empty datagram all give "", so the tests read "" as nothing having
  // come within ms.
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
    // The predicate is checked before sleeping, so samples that came earlier count; the five
    // seconds turn a lost packet into a failure, not a hang.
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
    media->Connect({law, pt, "127.0.0.1", false, callee.port(), true});
    std::vector<int16_t> sent;
    for (uint16_t seq = 1; seq <= 3; ++seq) {
      std::vector<int16_t> pcm(160);
      // Values run from -4000 to 3999 and shift with seq, so frames swapped or repeated would not
      // match.
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 97 + seq * 1000) % 8000 - 4000);
      std::vector<uint8_t> coded(160);
      sip::G711Encode(law, pcm.data(), pcm.size(), coded.data());
      std::vector<int16_t> expect(160);
      // G.711 loses precision, so the sink is compared with the decoded bytes rather than with
      // pcm.
      sip::G711Decode(law, coded.data(), coded.size(), expect.data());
      sent.insert(sent.end(), expect.begin(), expect.end());
      // A packet of another payload type in between is no audio of ours.
      callee.Send(media->LocalPort(), 101, uint16_t(seq * 2), 0xABCD, std::vector<uint8_t>(4, 1));
      // Both kinds share one SSRC and one run of sequence numbers (2, 4, 6 and 3, 5, 7), so only
      // the payload type sets them apart.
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
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true});
  auto prompt = std::make_shared<std::vector<int16_t>>(1600, int16_t(1000));
  media->Play(prompt, 10);
  std::string first = callee.Recv(2000);
  // The header's 12 bytes and one byte for each of the 160 samples.
  ASSERT_EQ(first.size(), 12u + 160u);
  // The mask drops the marker bit, which shares this byte with the payload type.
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
  // The final false is the answer's send flag: SendFrame still advances the timeline but returns
  // before sending.
  held->Connect({sip::Law::kMu, 0, "127.0.0.1", false, quiet.port(), false});
  held->Play(prompt, 10);
  // 200 ms is time enough for ten packets.
  EXPECT_EQ(quiet.Recv(200), "") << "a callee who holds the call is sent nothing";
}

TEST(SipMediaSession, HoldStopsSendingAndResumeGoesOnWithTheTimeline) {
  std::string err;
  auto media = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(media) << err;
  Peer callee;
  media->Connect({sip::Law::kMu, 0, "127.0.0.1", false, callee.port(), true});
  media->Play(std::make_shared<std::vector<int16_t>>(1600, int16_t(1000)), 30);
  auto ts = [](const std::string& d) {
    // Bytes 4 to 7 are the timestamp, high byte first. Each char goes through uint8_t, since a
    // signed one would spread its sign into the upper bits.
    return uint32_t(uint8_t(d[4])) << 24 | uint32_t(uint8_t(d[5])) << 16 | uint32_t(uint8_t(d[6])) << 8 |
           uint32_t(uint8_t(d[7]));
  };
  const std::string before = callee.Recv(2000);
  ASSERT_EQ(before.size(), 172u);
  // A frame already past SendFrame's check can still leave after this call.
  media->SetSending(false);
  // What was already on its way may still come; then nothing.
  while (!callee.Recv(100).empty()) {
  }
  EXPECT_EQ(callee.Recv(300), "") << "nothing sent while held";
  media->SetSending(true);
  const std::string after = callee.Recv(2000);
  ASSERT_EQ(after.size(), 172u);
  // The last Recv(100) and the Recv(300) both ran out, so at least 400 ms passed: 20 packets of
  // 160 samples.
  EXPECT_GE(ts(after) - ts(before), 160u * 20) << "the timestamps count the held time";
}

TEST(SipMediaSession, PortRange) {
  std::string err;
  auto a = sip::MediaSession::Open("127.0.0.1", 0, 0, &err);
  ASSERT_TRUE(a) << err;
  // A port that was free a moment ago makes a likely start for the range; the reset frees it
  // again.
  const int lo = a->LocalPort();
  a.reset();
  // Two sessions in a range of four: each takes its own port within it.
  auto b = sip::MediaSession::Open("127.0.0.1", lo, lo + 3, &err);
  // If b got lo, its RTCP socket holds lo + 1, so c has to move on to lo + 2 with RTCP on lo + 3:
  // hence four ports.
  auto c = sip::MediaSession::Open("127.0.0.1", lo, lo + 3, &err);
  if (!b || !c) GTEST_SKIP() << "another program took ports of the range: " << err;
  EXPECT_GE(b->LocalPort(), lo);
  EXPECT_LE(c->LocalPort(), lo + 3);
  EXPECT_NE(b->LocalPort(), c->LocalPort());
  // A range of one port that b still holds, so the bind must fail and err must say why.
  auto d = sip::MediaSession::Open("127.0.0.1", b->LocalPort(), b->LocalPort(), &err);
  EXPECT_FALSE(d);
  EXPECT_NE(err.find("no free RTP port"), std::string::npos) << err;
}

}  // namespace
