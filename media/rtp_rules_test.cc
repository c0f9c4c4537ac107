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

TEST(SipSymmetricRtp, FollowsTheCalleesOwnStream) {
  const sip::Endpoint answer{"192.0.2.7", 30000}, nat{"203.0.113.5", 61000}, moved{"203.0.113.5", 61002},
      stranger{"198.51.100.66", 4444};
  sip::SymmetricRtp r(answer, 0);
  EXPECT_EQ(r.Destination(), answer) << "the answer's address until something comes";
  EXPECT_FALSE(r.OnPacket(nat, 0x1111, 8, 0)) << "not the negotiated payload type";
  EXPECT_EQ(r.Destination(), answer);
  EXPECT_TRUE(r.OnPacket(nat, 0x1111, 0, 0));
  EXPECT_EQ(r.Destination(), nat) << "the source behind the NAT";
  EXPECT_FALSE(r.OnPacket(stranger, 0x2222, 0, 20'000'000)) << "another stream while ours flows";
  EXPECT_EQ(r.Destination(), nat);
  EXPECT_TRUE(r.OnPacket(moved, 0x1111, 0, 40'000'000)) << "our stream from a new NAT port";
  EXPECT_EQ(r.Destination(), moved);
  // Our stream silent for longer than the hand-over time: the next stream
  // takes over (a gateway bridging to another source).
  const int64_t later = 40'000'000 + sip::SymmetricRtp::kHandOverNs;
  EXPECT_TRUE(r.OnPacket(stranger, 0x2222, 0, later));
  EXPECT_EQ(r.Destination(), stranger);
  EXPECT_FALSE(r.OnPacket(moved, 0x1111, 0, later + 20'000'000));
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
