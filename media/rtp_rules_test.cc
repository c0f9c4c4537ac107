#include "media/rtp_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/g711.h"

namespace {

namespace sip = fossil::sip;
using sip::kFrameNs;

// The pacer driven by a fake clock: each packet leaves at the first wake-up
// at or after its time.
TEST(SipPacing, PacketsKeepTheirTimesAcrossLateWakeUps) {
  const int64_t start = 1'000'000'000;
  sip::FramePacer pacer(start);
  EXPECT_EQ(pacer.DueNow(start - 1), 0);
  ASSERT_EQ(pacer.DueNow(start), 1) << "the first packet at once";
  EXPECT_EQ(pacer.Sent(), 0u);
  EXPECT_EQ(pacer.Due(), start + kFrameNs);
  // Woken 3 ms late: one packet, and the next is still due on the grid.
  EXPECT_EQ(pacer.DueNow(start + kFrameNs + 3'000'000), 1);
  EXPECT_EQ(pacer.Sent(), 160u);
  EXPECT_EQ(pacer.Due(), start + 2 * kFrameNs) << "no drift from a late wake-up";
  EXPECT_EQ(pacer.DueNow(start + 2 * kFrameNs - 1), 0);
  // Held up 70 ms: the missed packets go at once.
  const int64_t late = start + 2 * kFrameNs + 70'000'000;
  ASSERT_EQ(pacer.DueNow(late), 4);
  for (uint32_t ts : {320u, 480u, 640u, 800u}) EXPECT_EQ(pacer.Sent(), ts);
  EXPECT_EQ(pacer.Due(), start + 6 * kFrameNs);
}

TEST(SipPacing, WakesAheadByTheWakeUpsLatency) {
  sip::FramePacer pacer(0);
  ASSERT_EQ(pacer.DueNow(0), 1);
  pacer.Sent();
  EXPECT_EQ(pacer.WakeAt(), kFrameNs) << "no lead before any wake-up was measured";
  // Wake-ups that come 200 us late: the lead grows towards it, never past.
  for (int i = 0; i < 60; ++i) pacer.Woke(pacer.WakeAt(), pacer.WakeAt() + 200'000);
  EXPECT_GT(pacer.Lead(), 190'000);
  EXPECT_LE(pacer.Lead(), 200'000);
  EXPECT_EQ(pacer.WakeAt(), kFrameNs - pacer.Lead());
  // Within the lead the packet is due, and its timestamp is still its own.
  EXPECT_EQ(pacer.DueNow(kFrameNs - pacer.Lead() - 1), 0);
  ASSERT_EQ(pacer.DueNow(kFrameNs - pacer.Lead()), 1);
  EXPECT_EQ(pacer.Sent(), 160u);
  EXPECT_EQ(pacer.Due(), 2 * kFrameNs);
  // A stalled wake-up counts only up to the bound; early ones shrink it.
  pacer.Woke(0, 50'000'000);
  EXPECT_LE(pacer.Lead(), sip::FramePacer::kMaxLeadNs);
  for (int i = 0; i < 200; ++i) pacer.Woke(1000, 1000);
  EXPECT_LT(pacer.Lead(), 1000);
}

TEST(SipPacing, ALongStallStartsTheTimelineAgain) {
  const int64_t start = 0;
  sip::FramePacer pacer(start);
  ASSERT_EQ(pacer.DueNow(0), 1);
  pacer.Sent();
  // One second lost: one packet now, its timestamp one second on.
  const int64_t now = kFrameNs + 1'000'000'000 + 5'000'000;
  ASSERT_EQ(pacer.DueNow(now), 1);
  EXPECT_EQ(pacer.Sent(), 160u + 50 * 160u);
  EXPECT_EQ(pacer.Due(), now + kFrameNs);
  EXPECT_EQ(pacer.DueNow(now + kFrameNs), 1);
  EXPECT_EQ(pacer.Sent(), 160u + 51 * 160u);
}

std::vector<int16_t> Frames(sip::PromptPlayer& p, size_t frames) {
  std::vector<int16_t> out(frames * sip::kFrameSamples);
  for (size_t f = 0; f < frames; ++f) p.Next(out.data() + f * sip::kFrameSamples);
  return out;
}

TEST(SipPrompt, LoopedWholeWhileAReadingEndsInTimeThenSilence) {
  // A reading of 0.75 s (6000 samples, not a whole number of packets)
  // within 2 s: two whole readings, then silence, never a part of a third.
  auto pcm = std::make_shared<std::vector<int16_t>>(6000);
  for (size_t i = 0; i < pcm->size(); ++i) (*pcm)[i] = int16_t(i % 1000 + 1);
  sip::PromptPlayer p(pcm, 2);
  EXPECT_EQ(p.Readings(), 2u);
  std::vector<int16_t> out = Frames(p, 150);  // 3 s
  for (size_t i = 0; i < 12000; ++i) ASSERT_EQ(out[i], (*pcm)[i % 6000]) << i;
  for (size_t i = 12000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(SipPrompt, ExactFitNoPromptAndTooLong) {
  auto pcm = std::make_shared<std::vector<int16_t>>(8000, int16_t(7));
  sip::PromptPlayer exact(pcm, 3);
  EXPECT_EQ(exact.Readings(), 3u) << "a reading ending right at the limit counts";
  std::vector<int16_t> out = Frames(exact, 200);
  EXPECT_EQ(out[23999], 7);
  EXPECT_EQ(out[24000], 0);

  sip::PromptPlayer none(nullptr, 60);
  for (int16_t s : Frames(none, 5)) EXPECT_EQ(s, 0);
  sip::PromptPlayer empty(std::make_shared<std::vector<int16_t>>(), 60);
  for (int16_t s : Frames(empty, 5)) EXPECT_EQ(s, 0);
  sip::PromptPlayer too_long(std::make_shared<std::vector<int16_t>>(8001, int16_t(7)), 1);
  EXPECT_EQ(too_long.Readings(), 0u);
  for (int16_t s : Frames(too_long, 60)) EXPECT_EQ(s, 0);
}

// One packet as CalleeSource takes it, and whether it should count.
struct Pkt {
  sip::Endpoint from;
  uint32_t ssrc;
  uint16_t seq;
  bool counts;
};

const sip::Endpoint kAnswer{"192.0.2.7", 30000}, kNat{"192.0.2.7", 61000}, kFar{"203.0.113.5", 4000},
    kSpray{"198.51.100.66", 4444}, kSpray2{"192.0.2.7", 4446};

// Feeds `pkts` in order; the destination afterwards.
sip::Endpoint Feed(sip::CalleeSource& src, const std::vector<Pkt>& pkts) {
  for (size_t i = 0; i < pkts.size(); ++i) {
    const Pkt& p = pkts[i];
    EXPECT_EQ(src.OnPacket(p.from, p.ssrc, p.seq), p.counts)
        << "packet " << i << " from " << p.from.address << ":" << p.from.port << " seq " << p.seq;
  }
  return src.Destination();
}

// A run of `n` packets of one stream, seq from `first`.
std::vector<Pkt> Stream(const sip::Endpoint& from, uint32_t ssrc, uint16_t first, int n, bool counts) {
  std::vector<Pkt> out;
  for (int i = 0; i < n; ++i) out.push_back({from, ssrc, uint16_t(first + i), counts});
  return out;
}

std::vector<Pkt> operator+(std::vector<Pkt> a, const std::vector<Pkt>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SipCalleeSource, OnlyTheAnswersAddressCountsByDefault) {
  sip::CalleeSource src(kAnswer, false);
  EXPECT_EQ(src.Destination(), kAnswer);
  // A stranger's stream, however long and orderly, and one copying the
  // callee's SSRC, is neither heard nor sent to; the callee is.
  const auto dest = Feed(src, Stream(kSpray, 0x1111, 1, 20, false) + Stream(kNat, 0xCA11EE, 7, 20, false) +
                                  Stream(kAnswer, 0xCA11EE, 100, 3, true) + Stream(kSpray, 0xCA11EE, 103, 5, false) +
                                  Stream(kAnswer, 0xCA11EE, 103, 2, true));
  EXPECT_EQ(dest, kAnswer);
  EXPECT_TRUE(src.Heard());
  sip::CalleeSource silent(kAnswer, false);
  Feed(silent, Stream(kSpray, 1, 1, 50, false));
  EXPECT_FALSE(silent.Heard()) << "nothing from the answer's address: the callee is not heard";
}

TEST(SipCalleeSource, LearningTakesAnUnbrokenRunFromOneSource) {
  const int n = sip::CalleeSource::kLearnRun;
  struct Case {
    const char* what;
    std::vector<Pkt> pkts;
    sip::Endpoint dest;
    bool heard;
  } const cases[] = {
      {"a NAT's port: learnt after the run, counted from then on",
       Stream(kNat, 0xCA11EE, 10, n, false) + Stream(kNat, 0xCA11EE, uint16_t(10 + n), 3, true), kNat, true},
      {"the sequence wraps", Stream(kNat, 0xCA11EE, 65534, n, false) + Stream(kNat, 0xCA11EE, uint16_t(65534 + n), 1, true),
       kNat, true},
      {"another host is not learnt: the answer named a public address",
       Stream(kFar, 0xCA11EE, 10, 3 * n, false), kAnswer, false},
      {"one short of the run is not enough", Stream(kNat, 0xCA11EE, 10, n - 1, false), kAnswer, false},
      {"a gap breaks the run",
       Stream(kNat, 0xCA11EE, 10, n - 1, false) + Stream(kNat, 0xCA11EE, uint16_t(10 + n), n - 1, false), kAnswer, false},
      {"a new SSRC breaks the run",
       Stream(kNat, 0xCA11EE, 10, n - 1, false) + Stream(kNat, 0xBAD, uint16_t(9 + n), n - 1, false), kAnswer, false},
      {"a repeated packet breaks the run",
       Stream(kNat, 0xCA11EE, 10, n - 1, false) + Stream(kNat, 0xCA11EE, uint16_t(8 + n), n - 1, false), kAnswer, false},
      {"packets of random SSRC are never a run",
       [] {
         std::vector<Pkt> v;
         for (int i = 0; i < 200; ++i) v.push_back({kSpray, uint32_t(i * 7919), uint16_t(i * 31), false});
         return v;
       }(),
       kAnswer, false},
      {"the answer's own address ends the learning",
       Stream(kAnswer, 0xCA11EE, 1, 1, true) + Stream(kNat, 0xCA11EE, 2, 2 * n, false) + Stream(kAnswer, 0xCA11EE, 2, 1, true),
       kAnswer, true},
      {"once learnt, the answer's address no longer counts and no stranger takes over",
       Stream(kNat, 0xCA11EE, 10, n, false) + Stream(kSpray, 0xCA11EE, uint16_t(10 + n), 3 * n, false) +
           Stream(kAnswer, 0xCA11EE, 50, 1, false) + Stream(kNat, 0xCA11EE, uint16_t(10 + n), 1, true),
       kNat, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sip::CalleeSource src(kAnswer, true);
    EXPECT_EQ(Feed(src, c.pkts), c.dest);
    EXPECT_EQ(src.Heard(), c.heard);
  }
}

TEST(SipCalleeSource, AnyHostIsLearntWhenTheAnswerNamesAPrivateAddress) {
  const int n = sip::CalleeSource::kLearnRun;
  for (const char* priv : {"10.0.0.5", "172.16.8.1", "172.31.255.1", "192.168.1.20", "100.64.0.9", "169.254.3.3",
                           "fd00::5", "fe80::1"}) {
    SCOPED_TRACE(priv);
    sip::CalleeSource src({priv, 30000}, true);
    EXPECT_EQ(Feed(src, Stream(kFar, 0xCA11EE, 10, n, false) + Stream(kFar, 0xCA11EE, uint16_t(10 + n), 1, true)), kFar);
  }
  for (const char* pub : {"172.32.0.1", "192.169.0.1", "100.128.0.1", "2001:db8::1"}) {
    SCOPED_TRACE(pub);
    sip::CalleeSource src({pub, 30000}, true);
    EXPECT_EQ(Feed(src, Stream(kFar, 0xCA11EE, 10, 2 * n, false)), (sip::Endpoint{pub, 30000}));
  }
}

TEST(SipCalleeSource, AFloodOfOneOffSourcesDoesNotPushOutAStreamBuildingUp) {
  sip::CalleeSource src(kAnswer, true);
  std::vector<Pkt> pkts;
  for (int i = 0; i < sip::CalleeSource::kLearnRun; ++i) {
    pkts.push_back({kNat, 0xCA11EE, uint16_t(500 + i), false});
    // Once the stream has begun (two in sequence), more one-off sources
    // than are tracked between two of its packets.
    if (i == 0) continue;
    for (int k = 0; k < int(sip::CalleeSource::kCandidates) * 2; ++k)
      pkts.push_back({sip::Endpoint{"192.0.2.7", 20000 + i * 100 + k}, uint32_t(k), uint16_t(k), false});
  }
  pkts.push_back({kNat, 0xCA11EE, uint16_t(500 + sip::CalleeSource::kLearnRun), true});
  EXPECT_EQ(Feed(src, pkts), kNat);
}

TEST(SipCalleeSource, TwoInterleavedStreamsTheFirstToCompleteItsRunWins) {
  // The callee's stream from its NAT and a spoofer's copy of its SSRC, one
  // packet each in turn: each source is judged on its own sequence.
  sip::CalleeSource src(kAnswer, true);
  std::vector<Pkt> pkts;
  for (int i = 0; i < sip::CalleeSource::kLearnRun; ++i) {
    pkts.push_back({kNat, 0xCA11EE, uint16_t(10 + i), false});
    pkts.push_back({kSpray2, 0xCA11EE, uint16_t(4000 + 2 * i), false});  // not in sequence
  }
  pkts.push_back({kSpray2, 0xCA11EE, 4999, false});
  EXPECT_EQ(Feed(src, pkts), kNat);
}

TEST(SipAudioAddress, WhatOurSocketMaySendTo) {
  const sip::LocalAudio v4{false, false}, v4_loop{false, true}, v6{true, false}, v6_loop{true, true};
  struct Case {
    const char* address;
    bool ipv6;
    sip::LocalAudio local;
    bool usable;
  } const cases[] = {
      {"192.0.2.7", false, v4, true},
      {"10.1.2.3", false, v4, true},
      {"0.0.0.0", false, v4, false},          // unspecified
      {"224.0.0.1", false, v4, false},        // multicast
      {"239.255.255.250", false, v4, false},  // multicast
      {"255.255.255.255", false, v4, false},  // broadcast
      {"127.0.0.1", false, v4, false},        // this machine, named by a provider elsewhere
      {"127.8.9.10", false, v4, false},
      {"127.0.0.1", false, v4_loop, true},
      {"192.0.2.7", false, v4_loop, false},  // our socket is bound to loopback
      {"192.0.2.7", false, v6, false},       // another family
      {"2001:db8::7", true, v4, false},
      {"2001:db8::7", true, v6, true},
      {"::", true, v6, false},
      {"ff02::1", true, v6, false},
      {"::1", true, v6, false},
      {"::1", true, v6_loop, true},
      {"::ffff:127.0.0.1", true, v6, false},
      {"::ffff:0.0.0.0", true, v6, false},
      {"::ffff:192.0.2.7", true, v6, true},
      {"not-an-address", false, v4, false},
  };
  for (const Case& c : cases) {
    sip::MediaChoice m;
    m.address = c.address;
    m.ipv6 = c.ipv6;
    m.port = 30000;
    EXPECT_EQ(sip::UsableAudioAddress(m, c.local), c.usable)
        << c.address << (c.local.ipv6 ? " from IPv6" : " from IPv4") << (c.local.loopback ? " loopback" : "");
  }
}

TEST(SipPromptPlayer, FirstReadingDoneAfterItsLastSample) {
  sip::PromptPlayer p(std::make_shared<std::vector<int16_t>>(400, int16_t(5)), 10);
  int16_t frame[sip::kFrameSamples];
  p.Next(frame);
  p.Next(frame);
  EXPECT_FALSE(p.FirstReadingDone()) << "320 of 400 samples";
  p.Next(frame);
  EXPECT_TRUE(p.FirstReadingDone());
  sip::PromptPlayer none(std::make_shared<std::vector<int16_t>>(8001, int16_t(5)), 1);
  none.Next(frame);
  EXPECT_FALSE(none.FirstReadingDone()) << "no reading fits";
}

TEST(SipG711, BothLawsRoundTrip) {
  for (sip::Law law : {sip::Law::kMu, sip::Law::kA}) {
    // Every code decodes to a value that encodes to the same code (A-law
    // and mu-law each have one code of their two zeros that maps back to
    // the other).
    int changed = 0;
    for (int code = 0; code < 256; ++code) {
      uint8_t in = uint8_t(code), back;
      int16_t pcm;
      sip::G711Decode(law, &in, 1, &pcm);
      sip::G711Encode(law, &pcm, 1, &back);
      if (back != in) ++changed;
    }
    EXPECT_LE(changed, 1) << (law == sip::Law::kMu ? "mu" : "A");
    // A 1 kHz tone keeps its shape: the error stays within the law's step
    // for that level (under 3% of full scale plus a little at the peaks).
    std::vector<int16_t> tone(800), back(800);
    std::vector<uint8_t> coded(800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(16000 * std::sin(2 * M_PI * 1000 * double(i) / 8000));
    sip::G711Encode(law, tone.data(), tone.size(), coded.data());
    sip::G711Decode(law, coded.data(), coded.size(), back.data());
    for (size_t i = 0; i < tone.size(); ++i) {
      const int err = std::abs(int(tone[i]) - int(back[i]));
      EXPECT_LE(err, std::abs(int(tone[i])) / 16 + 16) << i;
    }
    EXPECT_NE(coded[2], coded[6]) << "the two halves of the wave differ in sign";
  }
  // The laws differ on the wire.
  int16_t s = 1000;
  uint8_t mu, a;
  sip::G711Encode(sip::Law::kMu, &s, 1, &mu);
  sip::G711Encode(sip::Law::kA, &s, 1, &a);
  EXPECT_NE(mu, a);
}

}  // namespace
