// The spoken voice code: espeak-ng's speech in a named voice, resampled to
// the telephone's 8 kHz by libsamplerate, and the pure rule that cuts audio
// into words at its silences (which the code's reading is built to satisfy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int kSpeechRate = 8000;
// The silence between two digits of a reading, and after the whole reading
// before it is said again.
constexpr int kDigitGapMs = 400;
constexpr int kReadingPauseMs = 1500;
// After the phrase that opens the reading.
constexpr int kPhraseGapMs = 600;

// Whether espeak-ng has the voice `voice` ("en", "de", "en-us", "en+f3",
// ...). "" when it has; else what is wrong, for the start-up message.
// Answered from espeak-ng's data files without starting the engine (see
// media/voice_files.h); only an MBROLA voice starts it.
std::string CheckSpeechVoice(const std::string& voice);

// The same question asked of the engine itself, which it starts.
std::string CheckSpeechVoiceByEngine(const std::string& voice);

// espeak-ng's data directory (espeak-ng-data).
std::string SpeechDataDirectory();

struct RenderedSpeech {
  std::vector<int16_t> pcm;  // 8 kHz linear
  std::string error;         // "" when pcm holds the reading
};

// One reading of `digits` in `voice`: the opening phrase ("Your code is" in
// English, its own words in a voice that has them), then every digit as a
// word of its own, kDigitGapMs of silence between digits, and
// kReadingPauseMs of silence at the end, so that readings may follow each
// other as they are.
RenderedSpeech RenderCodeSpeech(const std::string& voice, std::string_view digits);

// The opening phrase for `voice` (its language part before any '-' or '+').
std::string_view CodePhrase(const std::string& voice);

// A stretch of sound between silences, in samples.
struct SpeechWord {
  size_t begin = 0;
  size_t end = 0;  // one past the last loud sample
};

// Cuts `pcm` (at `rate` Hz) into words: a word is a stretch whose 10 ms
// frames are louder than `threshold` (mean absolute value), ended by at
// least `min_silence_ms` of frames that are not. Words shorter than 40 ms
// (clicks) are dropped.
std::vector<SpeechWord> SpeechWords(std::span<const int16_t> pcm, int rate, int min_silence_ms, int threshold = 300);

}  // namespace platform
