/*
 * Names the spoken digits in a recording by comparing each word with templates made by the same
 * speech synthesiser. The constructor renders one known reading, passes it through the chosen
 * G.711 law, cuts it into words and keeps their spectral features. Words cuts a recording in the
 * same way and gives each piece the name of its nearest template, and FirstCode searches those
 * names for a phrase followed by enough digits. ReadWav only loads samples: the caller must check
 * that the rate is 8000, as the band frequencies are computed for it.
 */
#include "tests/sip/voice_heard.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>

#include "media/g711.h"
#include "media/speech.h"

namespace voice_test {

namespace {

constexpr int kRate = 8000;
constexpr size_t kFrame = 200;  // 25 ms
constexpr size_t kHop = 80;     // 10 ms
constexpr int kBands = 20;
// Below this mean level a 10 ms frame is silence: well under the quiet
// onsets of words ("zwei"), well above G.711 silence and line noise.
constexpr int kQuiet = 60;

// Log energies of kBands bands from 100 Hz to 3.6 kHz, one vector per hop.
std::vector<std::vector<float>> Features(std::span<const int16_t> x) {
  std::vector<std::vector<float>> out;
  constexpr double kPi = 3.14159265358979323846;
  // Frames overlap, and a tail shorter than a frame is dropped: 360 samples give frames at 0, 80
  // and 160, and fewer than 200 give none.
  for (size_t at = 0; at + kFrame <= x.size(); at += kHop) {
    std::vector<float> f(kBands, 0.0f);
    for (int b = 0; b < kBands; ++b) {
      // Each band is about 1.196 times as wide as the one below. The first, 100 to 119.6 Hz, gets
      // a single 40 Hz probe and the top one 15, so the energy is averaged over n.
      const double lo = 100.0 * std::pow(36.0, double(b) / kBands);
      const double hi = 100.0 * std::pow(36.0, double(b + 1) / kBands);
      double e = 0;
      int n = 0;
      for (double hz = lo; hz < hi; hz += 40.0, ++n) {
        double re = 0, im = 0;
        for (size_t i = 0; i < kFrame; ++i) {
          const double w = 0.54 - 0.46 * std::cos(2 * kPi * double(i) / (kFrame - 1));
          const double ph = 2 * kPi * hz * double(i) / kRate;
          re += w * x[at + i] * std::cos(ph);
          im += w * x[at + i] * std::sin(ph);
        }
        e += re * re + im * im;
      }
      // Adding 1 makes pure digital silence 0 instead of minus infinity.
      f[size_t(b)] = float(std::log10(1.0 + e / std::max(n, 1)));
    }
    out.push_back(std::move(f));
  }
  return out;
}

double Distance(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(d);
}

// Dynamic time warping, normalised by the two lengths.
double Dtw(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.empty() || b.empty()) return std::numeric_limits<double>::infinity();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> prev(b.size() + 1, inf), cur(b.size() + 1, inf);
  // The only free start: with the other borders infinite, a path must begin at the first frame of
  // both words.
  prev[0] = 0;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = inf;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = Distance(a[i - 1], b[j - 1]) + std::min({prev[j], cur[j - 1], prev[j - 1]});
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev. Without the division, longer words would cost
  // more merely for having more steps.
  return prev[b.size()] / double(a.size() + b.size());
}

std::vector<int16_t> ThroughLaw(std::vector<int16_t> pcm, bool ulaw) {
  const fossil::sip::Law law = ulaw ? fossil::sip::Law::kMu : fossil::sip::Law::kA;
  std::vector<uint8_t> coded(pcm.size());
  fossil::sip::G711Encode(law, pcm.data(), pcm.size(), coded.data());
  fossil::sip::G711Decode(law, coded.data(), coded.size(), pcm.data());
  return pcm;
}

}  // namespace

bool ReadWav(const std::string& path, Wav* w) {
  std::ifstream f(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
  auto u16 = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 12;
  int bits = 0;
  w->samples.clear();
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    size_t len = u32(at + 4);
    // The 24 bytes are the chunk's 8-byte header and the 16 bytes of format fields read here.
    // Until they are seen, bits stays 0 and a data chunk is refused.
    if (id == "fmt " && at + 24 <= b.size()) {
      w->channels = int(u16(at + 10));
      w->rate = int(u32(at + 12));
      bits = int(u16(at + 22));
    } else if (id == "data") {
      if (bits != 16 || w->channels < 1) return false;
      // A recording still being written may have a length of zero or one past its end, so the rest
      // of the file is taken.
      size_t end = (len == 0 || at + 8 + len > b.size()) ? b.size() : at + 8 + len;
      // Keeps the first channel only and drops an incomplete last sample frame.
      for (size_t i = at + 8; i + 2 * size_t(w->channels) <= end; i += 2 * size_t(w->channels))
        w->samples.push_back(int16_t(u16(i)));
      return true;
    }
    // RIFF pads odd chunks to an even length: 5 bytes of content advance by 14.
    at += 8 + len + (len & 1);
  }
  return false;
}

Listener::Listener(const std::string& voice, bool ulaw) {
  // One reading of all ten digits gives the phrase and each digit's word.
  const platform::RenderedSpeech s = platform::RenderCodeSpeech(voice, "0123456789");
  if (!s.error.empty()) throw std::runtime_error(s.error);
  const std::vector<int16_t> heard = ThroughLaw(s.pcm, ulaw);
  const auto words = platform::SpeechWords(heard, kRate, 300, kQuiet);
  // The phrase and ten digits: word 0 becomes "P", word 1 "0" and word 10 "9".
  if (words.size() != 11) throw std::runtime_error("the templates did not cut into 11 words");
  for (size_t i = 0; i < words.size(); ++i) {
    std::span<const int16_t> w(heard.data() + words[i].begin, words[i].end - words[i].begin);
    templates_.push_back({i == 0 ? "P" : std::string(1, char('0' + i - 1)), Features(w)});
  }
}

std::vector<std::string> Listener::Words(const std::vector<int16_t>& pcm) const {
  std::vector<std::string> names;
  for (const platform::SpeechWord& w : platform::SpeechWords(pcm, kRate, 250, kQuiet)) {
    const auto f = Features(std::span<const int16_t>(pcm.data() + w.begin, w.end - w.begin));
    double best = std::numeric_limits<double>::infinity();
    // Stays "?" only if every distance is infinite, as for a word too short for one frame.
    std::string name = "?";
    for (const Template& t : templates_) {
      const double d = Dtw(f, t.features);
      if (d < best) {
        best = d;
        name = t.name;
      }
    }
    names.push_back(name);
  }
  return names;
}

// With 4 digits, P 4 7 1 1 P returns "4711", while P 4 7 1 1 alone returns an empty string, so a
// caller polling a growing recording tries again.
std::string Listener::FirstCode(const std::vector<int16_t>& pcm, size_t digits) const {
  const std::vector<std::string> words = Words(pcm);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "P") continue;
    std::string code;
    for (size_t j = i + 1; j < words.size() && code.size() < digits && words[j] != "P"; ++j) code += words[j];
    // The reading must have ended (the next phrase or the pause) to be whole.
    if (code.size() == digits && i + 1 + digits < words.size()) return code;
  }
  return {};
}

}  // namespace voice_test
