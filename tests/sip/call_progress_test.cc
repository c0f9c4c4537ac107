// The call-progress detector on generated audio (its own table's cadences
// at several levels and speeds, with noise, through G.711), on tones made
// by sox, and on what must never be taken for a tone: ring-back, speech,
// silence.
#include "media/call_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/rig/temp_dir.h"
#include "tools/sippeers/tone_audio.h"

namespace {

using fossil::sip::CallProgressDetector;
using fossil::sip::Tone;
using sippeers::Pcm;

constexpr size_t kFrame = 160;  // one 20 ms packet

struct Heard {
  Tone tone = Tone::kNone;
  std::string name;
  double at_ms = -1;  // when it was decided, from the first sample
};

// Fed packet by packet, as the media session hands it on.
Heard Listen(const Pcm& pcm) {
  CallProgressDetector d;
  Heard h;
  for (size_t i = 0; i < pcm.size(); i += kFrame) {
    const size_t n = std::min(kFrame, pcm.size() - i);
    if (d.Feed(std::span<const int16_t>(pcm.data() + i, n)) != Tone::kNone) {
      h.tone = d.Heard();
      h.name = std::string(d.HeardCadence()->name);
      h.at_ms = double(i + n) / 8.0;
      break;
    }
  }
  return h;
}

double CycleMs(const fossil::sip::ToneCadence& c) {
  double ms = 0;
  for (const auto& s : c.steps) ms += s.ms;
  return ms;
}

constexpr int kLeadInMs = 300;

TEST(CallProgress, EveryCadenceOfTheTableAtEachLevelAndSpeed) {
  for (const auto& c : fossil::sip::CallProgressTones()) {
    for (double dbm0 : {-10.0, -20.0, -30.0}) {
      for (double scale : {0.9, 1.0, 1.1}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dbm0) + " dBm0, speed " +
                     std::to_string(scale));
        Pcm pcm = sippeers::Silence(kLeadInMs);
        sippeers::Append(&pcm, sippeers::Cadence(c, c.cycles + 1, dbm0, scale));
        sippeers::Append(&pcm, sippeers::Silence(1000));
        Heard h = Listen(pcm);
        EXPECT_EQ(h.tone, c.tone) << "heard " << h.name;
        if (c.cycles > 1) {
          // Two full cycles, and no more than a block or two after them.
          const double cycles_ms = CycleMs(c) * scale * c.cycles;
          EXPECT_GE(h.at_ms - kLeadInMs, cycles_ms * 0.8);
          EXPECT_LE(h.at_ms - kLeadInMs, cycles_ms + 50);
        }
      }
    }
  }
}

TEST(CallProgress, OneCycleOfARepeatingToneIsNotEnough) {
  for (const auto& c : fossil::sip::CallProgressTones()) {
    if (c.cycles < 2) continue;
    SCOPED_TRACE(c.name);
    Pcm pcm = sippeers::Silence(kLeadInMs);
    sippeers::Append(&pcm, sippeers::Cadence(c, 1, -15));
    sippeers::Append(&pcm, sippeers::Silence(3000));
    EXPECT_EQ(Listen(pcm).tone, Tone::kNone);
  }
}

TEST(CallProgress, NoiseAndG711RoundTrip) {
  struct Case {
    const char* tone;
    double dbm0;
    double noise_dbm0;
    int law;  // 0 linear, 1 mu-law, 2 A-law
  } cases[] = {
      {"UK busy", -20, -40, 0},
      {"North American busy", -30, -45, 1},
      {"ITU-T E.180 busy", -30, -45, 2},
      {"North American reorder", -25, -42, 1},
      {"ITU-T E.180 congestion", -20, -38, 2},
      {"UK congestion", -30, -45, 2},
      {"special information tone", -25, -42, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.tone) + " law " + std::to_string(k.law));
    const auto& c = sippeers::TableTone(k.tone);
    Pcm pcm = sippeers::Silence(kLeadInMs);
    sippeers::Append(&pcm, sippeers::Cadence(c, c.cycles + 1, k.dbm0));
    sippeers::AddNoise(&pcm, k.noise_dbm0);
    if (k.law) pcm = sippeers::G711RoundTrip(pcm, k.law == 1);
    EXPECT_EQ(Listen(pcm).tone, c.tone);
  }
}

TEST(CallProgress, RingBackSpeechAndSilenceAreNoTone) {
  for (const char* country : {"uk", "na", "itu"})
    for (double dbm0 : {-10.0, -30.0}) {
      SCOPED_TRACE(std::string("ring-back ") + country);
      Pcm ring = sippeers::RingBack(country, 4, dbm0);
      EXPECT_EQ(Listen(ring).tone, Tone::kNone);
      EXPECT_EQ(Listen(sippeers::G711RoundTrip(ring, true)).tone, Tone::kNone);
    }
  Pcm speech = sippeers::Speech(
      "The number you have called is not in service. Please check the number and try again. "
      "This is a recorded announcement. Nine one three, one three seven oh.");
  Pcm twice = speech;
  sippeers::Append(&twice, sippeers::Silence(500));
  sippeers::Append(&twice, speech);
  EXPECT_GT(speech.size(), 8000u * 3);
  EXPECT_EQ(Listen(twice).tone, Tone::kNone);
  EXPECT_EQ(Listen(sippeers::G711RoundTrip(twice, false)).tone, Tone::kNone);
  EXPECT_EQ(Listen(sippeers::Silence(10000)).tone, Tone::kNone);
  Pcm hiss = sippeers::Silence(10000);
  sippeers::AddNoise(&hiss, -30);
  EXPECT_EQ(Listen(hiss).tone, Tone::kNone);
}

TEST(CallProgress, SequencesAsNetworksPlayThem) {
  // Ring-back, then the callee turns out busy.
  Pcm ring_then_busy = sippeers::RingBack("uk", 2, -15);
  sippeers::Append(&ring_then_busy, sippeers::Cadence(sippeers::TableTone("UK busy"), 3, -15));
  EXPECT_EQ(Listen(ring_then_busy).tone, Tone::kBusy);

  // The special information tone, then silence or its announcement.
  const auto& sit = sippeers::TableTone("special information tone");
  Pcm sit_then_silence = sippeers::Cadence(sit, 1, -20);
  sippeers::Append(&sit_then_silence, sippeers::Silence(5000));
  EXPECT_EQ(Listen(sit_then_silence).tone, Tone::kSit);
  Pcm sit_then_speech = sippeers::Cadence(sit, 1, -20);
  sippeers::Append(&sit_then_speech, sippeers::Speech("The number you have dialled is not in service."));
  EXPECT_EQ(Listen(sit_then_speech).tone, Tone::kSit);
  // The North American lengths: 274 ms and 380 ms, a few ms apart.
  static constexpr fossil::sip::ToneStep kSitApart[] = {
      {914, 0, 274}, {0, 0, 10}, {1371, 0, 274}, {0, 0, 10}, {1777, 0, 380}, {0, 0, 2000}};
  EXPECT_EQ(Listen(sippeers::Cadence(kSitApart, 1, -25)).tone, Tone::kSit);

  // A busy tone whose stream starts in the middle of a tone is heard from
  // its next full cycles.
  Pcm busy = sippeers::Cadence(sippeers::TableTone("North American busy"), 4, -20);
  Pcm mid(busy.begin() + 8 * 200, busy.end());
  EXPECT_EQ(Listen(mid).tone, Tone::kBusy);

  // A busy tone with a lost packet in it is still a busy tone.
  CallProgressDetector d;
  Pcm uk = sippeers::Cadence(sippeers::TableTone("UK busy"), 3, -20);
  d.Feed(std::span<const int16_t>(uk.data(), 8 * 100));
  d.Skip(kFrame);
  EXPECT_EQ(d.Feed(std::span<const int16_t>(uk.data() + 8 * 120, uk.size() - 8 * 120)), Tone::kBusy);
}

// Tones made by sox rather than by the test's own generator.
Pcm Sox(const std::string& dir, const std::string& name, const std::string& effects) {
  const std::string path = dir + "/" + name + ".raw";
  const std::string cmd = "sox -q -n -r 8000 -b 16 -e signed-integer -c 1 -L " + path + " " + effects;
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Pcm pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(uint8_t(bytes[2 * i]) | (uint16_t(uint8_t(bytes[2 * i + 1])) << 8));
  return pcm;
}

TEST(CallProgress, TonesMadeBySox) {
  rig::TempDir dir;
  EXPECT_EQ(Listen(Sox(dir.path(), "na_busy",
                       "synth 0.5 sine 480 sine 620 channels 1 gain -n -24 pad 0 0.5 repeat 3"))
                .tone,
            Tone::kBusy);
  EXPECT_EQ(Listen(Sox(dir.path(), "uk_busy", "synth 0.375 sine 400 gain -n -20 pad 0 0.375 repeat 3")).tone,
            Tone::kBusy);
  EXPECT_EQ(Listen(Sox(dir.path(), "itu_congestion", "synth 0.25 sine 425 gain -n -30 pad 0 0.25 repeat 5")).tone,
            Tone::kCongestion);
  Pcm sit = Sox(dir.path(), "sit1", "synth 0.274 sine 913.8 gain -n -22");
  sippeers::Append(&sit, Sox(dir.path(), "sit2", "synth 0.274 sine 1370.6 gain -n -22"));
  sippeers::Append(&sit, Sox(dir.path(), "sit3", "synth 0.38 sine 1776.7 gain -n -22 pad 0 2"));
  EXPECT_EQ(Listen(sit).tone, Tone::kSit);
}

}  // namespace
