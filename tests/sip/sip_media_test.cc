// The sip: line's audio against real peers on loopback: kamailio as the
// provider and a baresip line that answers and records what it hears, for
// the prompt the door sets; a scripted callee on plain sockets where the
// test must see the packets themselves (their times, where they go) or
// end the call from the callee's side. The device runs in this process,
// driven through the FOSSIL functions as the door drives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/fossil.h"
#include "tests/sip/sip_modem.h"
#include "media/g711.h"
#include "tools/rig/temp_dir.h"
#include "tools/sippeers/scripted_callee.h"
#include "tools/sippeers/sip_peers.h"

namespace {

using sippeers::Duration;
using sippeers::Line;
using sippeers::Provider;
using sippeers::Rtp;
using sippeers::ScriptedCallee;
using sippeers::Udp;
using sippeers::ParseRtp;
using sippeers::RtpPacket;
using Clock = std::chrono::steady_clock;

using siptest::kPort;
constexpr const char* kPassword = "s3cret-Pa55";

using siptest::Modem;

// A reading of `tone_ms` of `hz` at half scale, then `pause_ms` of silence.
std::shared_ptr<const std::vector<int16_t>> TonePrompt(double hz, int tone_ms, int pause_ms) {
  auto pcm = std::make_shared<std::vector<int16_t>>(size_t(8 * (tone_ms + pause_ms)), int16_t(0));
  for (int i = 0; i < 8 * tone_ms; ++i) (*pcm)[size_t(i)] = int16_t(16000 * std::sin(2 * M_PI * hz * i / 8000));
  return pcm;
}

// Power of `hz` in `x` (Goertzel), per sample.
double Power(const int16_t* x, size_t n, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n * n);
}

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // the first channel
};

// A 16-bit PCM WAV file as baresip writes it; while the call is on, its
// header may not give the data's length yet: the data then runs to the end.
bool ReadWav(const std::string& path, Wav* w) {
  std::ifstream f(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
  auto u16 = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 12;
  int bits = 0;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    size_t len = u32(at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      w->channels = int(u16(at + 10));
      w->rate = int(u32(at + 12));
      bits = int(u16(at + 22));
    } else if (id == "data") {
      if (bits != 16 || w->channels < 1) return false;
      size_t end = (len == 0 || at + 8 + len > b.size()) ? b.size() : at + 8 + len;
      for (size_t i = at + 8; i + 2 * size_t(w->channels) <= end; i += 2 * size_t(w->channels))
        w->samples.push_back(int16_t(u16(i)));
      return true;
    }
    at += 8 + len + (len & 1);
  }
  return false;
}

// The stretches (in 20 ms windows) where `hz` stands well above the rest
// of the band and above silence, as [first, last] window pairs.
std::vector<std::pair<size_t, size_t>> ToneRuns(const Wav& w, double hz) {
  const size_t win = size_t(w.rate / 50);
  std::vector<std::pair<size_t, size_t>> runs;
  bool in = false;
  for (size_t k = 0; (k + 1) * win <= w.samples.size(); ++k) {
    const int16_t* x = w.samples.data() + k * win;
    const double p = Power(x, win, hz, w.rate);
    double other = 0;
    for (double f : {hz * 0.6, hz * 0.8, hz * 1.25, hz * 1.6}) other = std::max(other, Power(x, win, f, w.rate));
    const bool tone = p > 1e5 && p > 20 * other;
    if (tone && !in) runs.push_back({k, k});
    if (tone) runs.back().second = k;
    in = tone;
  }
  return runs;
}


class SipMedia : public ::testing::Test {
 protected:
  std::string Via(const Provider& p, const std::string& extra = "") {
    std::string path = dir_.File("secret");
    rig::WriteFile(path, std::string(kPassword) + "\n");
    chmod(path.c_str(), 0600);
    return "sip:door@127.0.0.1:" + std::to_string(p.port()) + ";secret=" + path + ";noanswer=10" + extra;
  }
  // Waits until the line's newest recording holds `seconds` of audio.
  static bool WaitRecorded(const Line& line, double seconds) {
    auto end = Clock::now() + sippeers::Scaled(Duration(20000));
    while (Clock::now() < end) {
      auto files = line.Recordings();
      Wav w;
      if (!files.empty() && ReadWav(files.back(), &w) && w.rate > 0 &&
          double(w.samples.size()) >= seconds * w.rate)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  rig::TempDir dir_{"sipmedia"};
};

// A prompt of three readings of a 1 kHz tone (0.4 s and 0.6 s of pause)
// within 3 s; the line records 4.5 s of the call.
void ExpectPromptHeard(const Line& line) {
  auto files = line.Recordings();
  ASSERT_EQ(files.size(), 1u);
  Wav w;
  ASSERT_TRUE(ReadWav(files[0], &w)) << files[0];
  ASSERT_GT(w.rate, 0);
  auto runs = ToneRuns(w, 1000);
  ASSERT_EQ(runs.size(), 3u) << "three whole readings, then silence";
  const size_t per_s = 50;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t len = runs[i].second - runs[i].first + 1;
    EXPECT_GE(len, 18u) << "reading " << i << " is 0.4 s of tone";
    EXPECT_LE(len, 21u) << "reading " << i;
    if (i) {
      EXPECT_NEAR(double(runs[i].first - runs[i - 1].first), double(per_s), 2) << "one reading a second";
    }
  }
  // Not another tone: the 1 kHz is what was sent, not a neighbour.
  for (double other : {600.0, 1400.0}) EXPECT_TRUE(ToneRuns(w, other).empty()) << other;
  // After the third reading the line hears silence to the end.
  const size_t silent_from = (runs.back().second + 2) * size_t(w.rate / 50);
  ASSERT_LT(silent_from, w.samples.size());
  double peak = 0;
  for (size_t i = silent_from; i < w.samples.size(); ++i) peak = std::max(peak, std::fabs(double(w.samples[i])));
  EXPECT_LT(peak, 200);
}

// The answering line offers both laws, or A-law alone.
class SipMediaLaws : public SipMedia, public ::testing::WithParamInterface<const char*> {};

TEST_P(SipMediaLaws, AnsweringLineHearsThePromptLoopedThenSilence) {
  const char* codecs = GetParam();
  rig::TempDir dir("sipmedia");
  Provider provider(dir.path(), kPassword);
  Line line(dir.path(), "203", Line::Mode::kAnswerAndRecord, provider.port(), "", codecs);
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 3));
  EXPECT_EQ(modem.Dial("203"), "CONNECT");
  ASSERT_TRUE(WaitRecorded(line, 4.5)) << line.process().Output();
  EXPECT_FALSE(line.process().Output().find("\nBYE sip:") != std::string::npos) << "the call stays up";
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_TRUE(line.WaitForRequest("BYE", Duration(5000))) << line.process().Output();
  ExpectPromptHeard(line);
  if (*codecs) {
    // The line's answer offered A-law alone, and that is what it got.
    EXPECT_NE(line.process().Output().find("PCMA"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SipMediaLaws, ::testing::Values("", ";audio_codecs=PCMA"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param ? "a_law_only" : "both_laws");
                         });

// A prompt made for the call: its maker is asked once by a call that rings
// or is answered, never by one that is busy or refused, and what it makes
// is what the answering line hears.
TEST_F(SipMedia, PromptMakerIsAskedOnlyByACallThatRingsOrIsAnswered) {
  Provider provider(dir_.path(), kPassword);
  Line line(dir_.path(), "203", Line::Mode::kAnswerAndRecord, provider.port());
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  std::atomic<int> asked{0};
  ASSERT_TRUE(fossil::SetVoicePromptMaker(
      kPort,
      [&asked] {
        ++asked;
        return std::async(std::launch::async, [] { return TonePrompt(1000, 400, 600); }).share();
      },
      3));
  const struct {
    const char* number;
    const char* result;
    int asked;  // in all, after the call
  } calls[] = {{"600", "BUSY", 0}, {"4800", "NO CARRIER", 0}, {"203", "CONNECT", 1}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(modem.Dial(c.number), c.result);
    EXPECT_EQ(asked.load(), c.asked);
  }
  ASSERT_TRUE(WaitRecorded(line, 4.5)) << line.process().Output();
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_TRUE(line.WaitForRequest("BYE", Duration(5000))) << line.process().Output();
  ExpectPromptHeard(line);
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(SipMedia, WithoutAPromptTheAnsweredCallEndsAtOnce) {
  Provider provider(dir_.path(), kPassword);
  Line line(dir_.path(), "203", Line::Mode::kAnswerAndRecord, provider.port());
  Modem modem(Via(provider));
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 3));
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, nullptr, 0)) << "the prompt taken away";
  EXPECT_EQ(modem.Dial("203"), "CONNECT");
  EXPECT_TRUE(line.WaitForRequest("BYE", Duration(5000))) << line.process().Output();
  EXPECT_EQ(modem.Reply(Duration(500)), "");
}

TEST_F(SipMedia, PacketsFollowTheCalleesOwnSourceAndHisByeIsNoCarrier) {
  ScriptedCallee callee;
  const int rtp_lo = sippeers::FreePort(10);
  Modem modem(callee.Binding(";rtp=" + std::to_string(rtp_lo) + "-" + std::to_string(rtp_lo + 9)));
  ASSERT_TRUE(modem.ok());
  auto prompt = TonePrompt(1000, 400, 600);
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, prompt, 30));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  const int ours = callee.OfferedPort();
  EXPECT_GE(ours, rtp_lo) << "the offer's port is in the binding's range";
  EXPECT_LE(ours, rtp_lo + 9);

  Udp answer_rtp, nat_rtp, stranger;
  callee.Answer("200 OK", "m=audio " + std::to_string(answer_rtp.port()) + " RTP/AVP 0\r\n");
  EXPECT_EQ(modem.Reply(), "CONNECT");
  // The packets go to the answer's port: 20 ms of mu-law each, in order,
  // the first carrying the prompt's first samples.
  Rtp first, p;
  sockaddr_in from{};
  ASSERT_TRUE(ParseRtp(answer_rtp.Recv(Duration(2000), &from), &first));
  EXPECT_EQ(first.pt, 0);
  ASSERT_EQ(first.payload.size(), 160u);
  EXPECT_EQ(ntohs(from.sin_port), ours) << "sent from the offered port";
  std::vector<int16_t> heard(160);
  fossil::sip::G711Decode(fossil::sip::Law::kMu, reinterpret_cast<const uint8_t*>(first.payload.data()), 160,
                          heard.data());
  for (size_t i = 0; i < 160; ++i) ASSERT_NEAR(heard[i], (*prompt)[i], std::abs((*prompt)[i]) / 16 + 16) << i;
  Rtp prev = first;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ParseRtp(answer_rtp.Recv(Duration(2000)), &p));
    EXPECT_EQ(p.seq, uint16_t(prev.seq + 1));
    EXPECT_EQ(p.ts, prev.ts + 160);
    EXPECT_EQ(p.ssrc, first.ssrc);
    prev = p;
  }
  // The callee's own stream comes from elsewhere (his NAT): ours follows it.
  for (uint16_t seq = 1; seq <= 3; ++seq)
    nat_rtp.SendTo(RtpPacket(0, seq, 160u * seq, 0xCA11EE, std::string(160, char(0xFF))), ours);
  ASSERT_TRUE(ParseRtp(nat_rtp.Recv(Duration(2000)), &p)) << "our audio went on to the answer's port";
  EXPECT_EQ(p.ssrc, first.ssrc);
  // A stranger's stream while the callee's flows takes nothing over.
  stranger.SendTo(RtpPacket(0, 9, 0, 0x5757, std::string(160, char(0xFF))), ours);
  nat_rtp.SendTo(RtpPacket(0, 4, 640, 0xCA11EE, std::string(160, char(0xFF))), ours);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(nat_rtp.Recv(Duration(2000)).empty());
  EXPECT_EQ(stranger.Recv(Duration(100)), "");

  callee.Bye();
  EXPECT_FALSE(callee.Next("SIP/2.0 200").empty()) << "the BYE is answered";
  EXPECT_EQ(modem.Reply(), "NO CARRIER");
  // Nothing more is sent once the call has ended.
  while (!nat_rtp.Recv(Duration(100)).empty()) {
  }
  EXPECT_EQ(nat_rtp.Recv(Duration(300)), "");
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_TRUE(callee.Next("BYE", Duration(500)).empty()) << "no BYE for a call the callee ended";
}

TEST_F(SipMedia, EarlyMediaIsHeardNotAnsweredAndTheAnswerMaySendNoSdp) {
  ScriptedCallee callee;
  Modem modem(callee.Binding());
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 30));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  const int ours = callee.OfferedPort();
  Udp early;
  callee.Answer("183 Session Progress", "m=audio " + std::to_string(early.port()) + " RTP/AVP 8\r\n");
  // The callee's tones: taken, and answered with nothing before the 200.
  for (uint16_t seq = 1; seq <= 5; ++seq)
    early.SendTo(RtpPacket(8, seq, 160u * seq, 0xEA51, std::string(160, char(0xD5))), ours);
  EXPECT_EQ(early.Recv(Duration(300)), "") << "no audio of ours in early media";
  callee.Answer("200 OK");
  EXPECT_EQ(modem.Reply(), "CONNECT");
  Rtp p;
  ASSERT_TRUE(ParseRtp(early.Recv(Duration(2000)), &p)) << "the prompt goes where the early media came from";
  EXPECT_EQ(p.pt, 8) << "in the law the 183 chose";
  modem.Send("ATH\r");
  EXPECT_EQ(modem.Reply(), "OK");
  EXPECT_FALSE(callee.Next("BYE").empty());
}

TEST_F(SipMedia, AnswerWithoutUsableAudioEndsAtOnceAsWithoutAPrompt) {
  ScriptedCallee callee;
  Modem modem(callee.Binding());
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 30));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  callee.Answer("200 OK", "m=audio 4000 RTP/AVP 9\r\n");
  EXPECT_EQ(modem.Reply(), "CONNECT");
  EXPECT_FALSE(callee.Next("BYE").empty());
}

TEST_F(SipMedia, ClosingThePortDuringThePromptEndsTheCallWithBye) {
  ScriptedCallee callee;
  Udp rtp;
  {
    Modem modem(callee.Binding());
    ASSERT_TRUE(modem.ok());
    ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 30));
    modem.Send("ATDT123\r");
    ASSERT_FALSE(callee.NextInvite().empty());
    callee.Answer("200 OK", "m=audio " + std::to_string(rtp.port()) + " RTP/AVP 0\r\n");
    EXPECT_EQ(modem.Reply(), "CONNECT");
    ASSERT_FALSE(rtp.Recv(Duration(2000)).empty());
  }
  EXPECT_FALSE(callee.Next("BYE").empty());
}

TEST_F(SipMedia, AudioOfAnotherAddressFamilyIsNoUsableAudio) {
  ScriptedCallee callee;
  Modem modem(callee.Binding());
  ASSERT_TRUE(modem.ok());
  ASSERT_TRUE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 30));
  modem.Send("ATDT123\r");
  ASSERT_FALSE(callee.NextInvite().empty());
  // The session lines name 127.0.0.1; the stream's own line an IPv6 address.
  callee.Answer("200 OK", "m=audio 4000 RTP/AVP 0\r\nc=IN IP6 ::1\r\n");
  EXPECT_EQ(modem.Reply(), "CONNECT");
  EXPECT_FALSE(callee.Next("BYE").empty()) << "ended at once, as without a prompt";
}

TEST_F(SipMedia, RtpRangeWithNoFreePortIsNoDialtone) {
  ScriptedCallee callee;
  Udp taken;
  Modem modem(callee.Binding(";rtp=" + std::to_string(taken.port()) + "-" + std::to_string(taken.port())));
  ASSERT_TRUE(modem.ok());
  EXPECT_EQ(modem.Dial("123"), "NO DIALTONE");
}

TEST_F(SipMedia, PromptOnlyOnASipLine) {
  setenv("FOSSIL_COM3", "sim:BUSY", 1);
  ASSERT_EQ(fossil::Initialize(kPort), fossil::kInitOk);
  EXPECT_FALSE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 3));
  fossil::Deinitialize(kPort);
  EXPECT_FALSE(fossil::SetVoicePrompt(kPort, TonePrompt(1000, 400, 600), 3)) << "a port not open";
}

}  // namespace
