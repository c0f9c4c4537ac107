// The voice code's speech: time to render one reading (espeak-ng in the
// voice, resampled to 8 kHz), the first one with the engine's start, then
// the median and the slowest of 20, for codes of 4 and 8 digits in English
// and German. The door renders it on a worker while the check call rings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/speech.h"

namespace {

double RenderMs(const std::string& voice, const std::string& digits, size_t* samples) {
  const auto start = std::chrono::steady_clock::now();
  const platform::RenderedSpeech s = platform::RenderCodeSpeech(voice, digits);
  const auto end = std::chrono::steady_clock::now();
  if (!s.error.empty()) {
    std::fprintf(stderr, "%s\n", s.error.c_str());
    std::exit(1);
  }
  *samples = s.pcm.size();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  size_t samples = 0;
  std::printf("first render (engine start, en, 6 digits): %.1f ms\n", RenderMs("en", "904217", &samples));
  for (const std::string voice : {"en", "de"}) {
    for (const std::string digits : {"4711", "90421736"}) {
      std::vector<double> ms;
      for (int i = 0; i < 20; ++i) ms.push_back(RenderMs(voice, digits, &samples));
      std::sort(ms.begin(), ms.end());
      std::printf("%s, %zu digits: median %.1f ms, slowest %.1f ms (a reading of %.2f s)\n", voice.c_str(),
                  digits.size(), ms[ms.size() / 2], ms.back(), double(samples) / platform::kSpeechRate);
    }
  }
}
