// Hearing the voice code in a line's recording, as a person would: the
// audio is cut into words at its silences, and each word is named by the
// nearest of eleven templates (the opening phrase and the ten digits, said
// by espeak-ng in the same voice and sent through the same G.711 law),
// by dynamic time warping over their spectra.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voice_test {

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // the first channel
};

// A 16-bit PCM WAV file as baresip writes it; while the call is on its
// header may not give the data's length yet: the data then runs to the end.
bool ReadWav(const std::string& path, Wav* w);

class Listener {
 public:
  // Templates in `voice`, through mu-law (`ulaw`) or A-law.
  Listener(const std::string& voice, bool ulaw);

  // The words of `pcm` (8 kHz) as names: "0".."9" for digits, "P" for the
  // phrase.
  std::vector<std::string> Words(const std::vector<int16_t>& pcm) const;

  // The first whole reading of a code of `digits` digits: the digits that
  // follow a phrase. "" when the recording holds none yet.
  std::string FirstCode(const std::vector<int16_t>& pcm, size_t digits) const;

 private:
  struct Template {
    std::string name;
    std::vector<std::vector<float>> features;
  };
  std::vector<Template> templates_;
};

}  // namespace voice_test
