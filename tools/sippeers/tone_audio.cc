/*
 * Makes test audio as 16-bit samples at 8 kHz. Tones are summed from sines at a dBm0 level, speech
 * comes from espeak-ng at its own rate and is resampled, and noise or a G.711 pass can be laid
 * over any of it. Speech holds a mutex because its callback collects into a global. An unknown
 * name or a library that fails throws std::runtime_error.
 */
#include "tools/sippeers/tone_audio.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>

// spandsp's headers need the C library's before them, and its bit helpers
// before its coder.
#include <espeak-ng/speak_lib.h>
#include <samplerate.h>
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/awgn.h>
#include <spandsp/g711.h>

namespace sippeers {
namespace {

constexpr double kRate = 8000.0;
// A full-scale sine is +3.14 dBm0 (G.711).
constexpr double kFullScaleDbm0 = 3.14;

// Gives the peak of one sine, not its RMS: 3.14 dBm0 is the full 32767, and 20 dB less divides
// that by ten, so -16.86 gives 3276.7.
double Amplitude(double dbm0) { return 32767.0 * std::pow(10.0, (dbm0 - kFullScaleDbm0) / 20.0); }

// Clamps before the cast, since converting an out-of-range double to an integer is undefined.
int16_t Clip(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }

// Frequencies of the table are whole Hz; the special information tone's
// are played as the networks do.
double Exact(int hz) {
  switch (hz) {
    case 914: return 913.8;
    case 1371: return 1370.6;
    case 1777: return 1776.7;
    default: return hz;
  }
}

}  // namespace

Pcm Cadence(std::span<const fossil::sip::ToneStep> steps, int cycles, double dbm0, double time_scale) {
  Pcm out;
  const double amp = Amplitude(dbm0);
  // Both phases live outside the loops, so a frequency that carries on into the next step or cycle
  // does so without a click.
  double phase1 = 0, phase2 = 0;
  for (int c = 0; c < cycles; ++c)
    for (const auto& s : steps) {
      // At 8 samples a millisecond a 400 ms step is 3200 samples, or 3520 with a time_scale of
      // 1.1.
      const size_t n = size_t(std::lround(s.ms * time_scale * kRate / 1000.0));
      const double f1 = Exact(s.f1), f2 = Exact(s.f2);
      for (size_t i = 0; i < n; ++i) {
        double v = 0;
        if (s.f1) v += amp * std::sin(phase1);
        if (s.f2) v += amp * std::sin(phase2);
        phase1 = std::fmod(phase1 + 2 * M_PI * f1 / kRate, 2 * M_PI);
        phase2 = std::fmod(phase2 + 2 * M_PI * f2 / kRate, 2 * M_PI);
        out.push_back(Clip(v));
      }
    }
  return out;
}

Pcm Cadence(const fossil::sip::ToneCadence& c, int cycles, double dbm0, double time_scale) {
  return Cadence(c.steps, cycles, dbm0, time_scale);
}

const fossil::sip::ToneCadence& TableTone(std::string_view name) {
  for (const auto& c : fossil::sip::CallProgressTones())
    if (c.name == name) return c;
  throw std::runtime_error("no tone " + std::string(name));
}

Pcm RingBack(std::string_view country, int cycles, double dbm0) {
  using fossil::sip::ToneStep;
  static constexpr ToneStep kUk[] = {{400, 450, 400}, {0, 0, 200}, {400, 450, 400}, {0, 0, 2000}};
  static constexpr ToneStep kNa[] = {{440, 480, 2000}, {0, 0, 4000}};
  static constexpr ToneStep kItu[] = {{425, 0, 1000}, {0, 0, 4000}};
  if (country == "uk") return Cadence(kUk, cycles, dbm0);
  if (country == "na") return Cadence(kNa, cycles, dbm0);
  if (country == "itu") return Cadence(kItu, cycles, dbm0);
  throw std::runtime_error("no ring-back for " + std::string(country));
}

// `ms` must not be negative: the cast would turn it into a huge length.
Pcm Silence(int ms) { return Pcm(size_t(ms) * 8, 0); }

void Append(Pcm* to, const Pcm& more) { to->insert(to->end(), more.begin(), more.end()); }

void AddNoise(Pcm* pcm, double dbm0, int seed) {
  awgn_state_t* n = awgn_init_dbm0(nullptr, seed, float(dbm0));
  if (!n) throw std::runtime_error("awgn_init_dbm0 failed");
  for (int16_t& s : *pcm) s = Clip(double(s) + double(awgn(n)));
  awgn_free(n);
}

Pcm G711RoundTrip(const Pcm& pcm, bool ulaw) {
  Pcm out;
  out.reserve(pcm.size());
  for (int16_t s : pcm) out.push_back(ulaw ? ulaw_to_linear(linear_to_ulaw(s)) : alaw_to_linear(linear_to_alaw(s)));
  return out;
}

namespace {
std::mutex g_speech_mu;
// Points at a local of Speech while that synthesises and is null otherwise, when OnSpeech drops
// what it gets.
std::vector<float>* g_speech_out = nullptr;

// A null `wav` marks the end of the synthesis; returning 0 tells espeak-ng to go on.
int OnSpeech(short* wav, int n, espeak_EVENT*) {
  if (wav && g_speech_out)
    for (int i = 0; i < n; ++i) g_speech_out->push_back(float(wav[i]) / 32768.0f);
  return 0;
}
}  // namespace

Pcm Speech(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_speech_mu);
  // Runs once per process and keeps the sample rate; after a failed start each later call throws
  // too.
  static int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate <= 0) throw std::runtime_error("espeak-ng would not start");
  espeak_SetSynthCallback(&OnSpeech);
  if (espeak_SetVoiceByName("en") != EE_OK) throw std::runtime_error("espeak-ng has no English voice");
  std::vector<float> wide;
  g_speech_out = &wide;
  espeak_ERROR e = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                nullptr, nullptr);
  espeak_Synchronize();
  g_speech_out = nullptr;
  if (e != EE_OK || wide.empty()) throw std::runtime_error("espeak-ng made no speech");

  // One second at a rate of 22050, say, needs 8000 frames; the 16 more leave room for rounding in
  // the resampler.
  std::vector<float> narrow(size_t(double(wide.size()) * kRate / rate) + 16);
  SRC_DATA d{};
  d.data_in = wide.data();
  d.input_frames = long(wide.size());
  d.data_out = narrow.data();
  d.output_frames = long(narrow.size());
  d.src_ratio = kRate / rate;
  if (src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1) != 0) throw std::runtime_error("resampling failed");
  Pcm out;
  out.reserve(size_t(d.output_frames_gen));
  for (long i = 0; i < d.output_frames_gen; ++i) out.push_back(Clip(double(narrow[size_t(i)]) * 32767.0));
  return out;
}

void WriteRaw(const std::string& path, const Pcm& pcm) {
  std::ofstream f(path, std::ios::binary);
  for (int16_t s : pcm) {
    // Split by hand so the file is little-endian on any host: -2 is 0xFFFE and is written as FE
    // FF.
    const char b[2] = {char(uint16_t(s) & 0xFF), char(uint16_t(s) >> 8)};
    f.write(b, 2);
  }
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace sippeers
