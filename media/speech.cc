// espeak-ng speaks each piece of the reading on its own; the silences
// between them are made here, so their lengths are exact whatever the voice.
#include "media/speech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <samplerate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "media/voice_files.h"

namespace platform {

namespace {

// Also guards g_out and the starting of the engine. It is not recursive, so a function here that
// takes it must not call another that does.
std::mutex g_mu;                 // espeak-ng is one engine per process
std::vector<float>* g_out = nullptr;
int g_rate = 0;                  // espeak-ng's own rate, 0 until started

// Called by espeak-ng during synthesis with successive blocks of samples; wav is null when there
// is no more sound. Returning 0 lets synthesis go on.
int OnSynth(short* wav, int n, espeak_EVENT*) {
  if (wav && g_out)
    for (int i = 0; i < n; ++i) g_out->push_back(float(wav[i]) / 32768.0f);
  return 0;
}

// Starts espeak-ng once; false when it cannot (no data).
bool StartEngine() {
  // A positive rate doubles as the started flag, so a failed start leaves it 0 and the next call
  // tries again.
  if (g_rate > 0) return true;
  // DONT_EXIT: a missing data directory is reported, not an exit of ours.
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return false;
  espeak_SetSynthCallback(&OnSynth);
  g_rate = rate;
  return true;
}

// `text` spoken, leading and trailing quiet cut off, at espeak-ng's rate.
bool Say(const std::string& text, std::vector<float>* out) {
  // The caller holds g_mu and has started the engine. The callback appends to this local buffer
  // through g_out, which is cleared again before the buffer goes away.
  std::vector<float> piece;
  g_out = &piece;
  const espeak_ERROR e = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                      nullptr, nullptr);
  espeak_Synchronize();
  g_out = nullptr;
  if (e != EE_OK) return false;
  constexpr float kQuiet = 0.004f;
  auto first = std::find_if(piece.begin(), piece.end(), [](float s) { return std::fabs(s) > kQuiet; });
  // base() turns the reverse hit into the position just past the last loud sample. If nothing is
  // loud, first is the end and last the beginning, so the test below reports failure.
  auto last = std::find_if(piece.rbegin(), piece.rend(), [](float s) { return std::fabs(s) > kQuiet; }).base();
  if (first >= last) return false;
  out->insert(out->end(), first, last);
  return true;
}

// Counts at the engine's rate, so the engine must be running: at 22050 Hz, 400 ms are 8820
// samples.
void Silence(int ms, std::vector<float>* out) { out->resize(out->size() + size_t(g_rate) * size_t(ms) / 1000, 0.0f); }

std::string Language(const std::string& voice) {
  // With neither sign present find_first_of gives npos and the whole name is kept; "de+f3" gives
  // "de".
  return voice.substr(0, voice.find_first_of("-+"));
}

}  // namespace

std::string_view CodePhrase(const std::string& voice) {
  const std::string lang = Language(voice);
  if (lang == "de") return "Ihr Code lautet";
  if (lang == "fr") return "Votre code est";
  if (lang == "nl") return "Uw code is";
  if (lang == "es") return "Su código es";
  return "Your code is";
}

std::string CheckSpeechVoiceByEngine(const std::string& voice) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!StartEngine()) return "espeak-ng could not start (is espeak-ng-data installed?)";
  if (voice.empty() || espeak_SetVoiceByName(voice.c_str()) != EE_OK) return "espeak-ng has no voice \"" + voice + "\"";
  return {};
}

std::string SpeechDataDirectory() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Found as the engine finds it when it starts (ESPEAK_DATA_PATH, then
  // $HOME, then where the library was built to look); once started, the
  // engine's own.
  if (g_rate == 0) espeak_ng_InitializePath(nullptr);
  const char* path = nullptr;
  espeak_Info(&path);
  return path ? path : "";
}

std::string CheckSpeechVoice(const std::string& voice) {
  // Takes and releases g_mu by itself, so no lock may be held here, nor at the engine check at the
  // end.
  const std::string data = SpeechDataDirectory();
  // What the engine loads first when it starts.
  for (const char* file : {"phontab", "phonindex", "phondata", "intonations"}) {
    struct stat st {};
    if (stat((data + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
      return "espeak-ng could not start (is espeak-ng-data installed?)";
  }
  // An empty name would be espeak-ng's default voice; it is no name.
  switch (voice.empty() ? VoiceLookup::kNotFound : LookUpVoice(data, voice)) {
    case VoiceLookup::kFound: return {};
    case VoiceLookup::kNotFound: return "espeak-ng has no voice \"" + voice + "\"";
    case VoiceLookup::kAskEngine: break;
  }
  return CheckSpeechVoiceByEngine(voice);
}

RenderedSpeech RenderCodeSpeech(const std::string& voice, std::string_view digits) {
  RenderedSpeech result;
  std::vector<float> wide;
  {
    // The lock spans the whole reading, since the chosen voice is state of the engine and another
    // caller could change it between two digits.
    std::lock_guard<std::mutex> lock(g_mu);
    if (!StartEngine()) {
      result.error = "espeak-ng could not start";
      return result;
    }
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
      result.error = "espeak-ng has no voice \"" + voice + "\"";
      return result;
    }
    if (!Say(std::string(CodePhrase(voice)), &wide)) {
      result.error = "espeak-ng made no speech";
      return result;
    }
    for (size_t i = 0; i < digits.size(); ++i) {
      // The wider gap follows the phrase. Say has trimmed the quiet at both ends of each piece, so
      // these gaps are the whole silence.
      Silence(i == 0 ? kPhraseGapMs : kDigitGapMs, &wide);
      if (!Say(std::string(1, digits[i]), &wide)) {
        result.error = "espeak-ng made no speech";
        return result;
      }
    }
    Silence(kReadingPauseMs, &wide);
  }

  const double ratio = double(kSpeechRate) / double(g_rate);
  // Room for the converted length, rounded down, plus 64 spare frames; output_frames_gen later
  // tells how many were really written.
  std::vector<float> narrow(size_t(double(wide.size()) * ratio) + 64);
  SRC_DATA d{};
  d.data_in = wide.data();
  d.input_frames = long(wide.size());
  d.data_out = narrow.data();
  d.output_frames = long(narrow.size());
  d.src_ratio = ratio;
  if (const int e = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1); e != 0) {
    result.error = std::string("resampling failed: ") + src_strerror(e);
    return result;
  }
  result.pcm.reserve(size_t(d.output_frames_gen));
  for (long i = 0; i < d.output_frames_gen; ++i) {
    // Resampling can overshoot full scale, and without the clamp such a sample would not fit
    // int16_t.
    const double v = std::clamp(double(narrow[size_t(i)]) * 32767.0, -32768.0, 32767.0);
    result.pcm.push_back(int16_t(std::lround(v)));
  }
  return result;
}

// At 8000 Hz with min_silence_ms 300, a frame is 80 samples, 30 quiet frames in a row end a word,
// and a word needs 320 samples to be kept.
std::vector<SpeechWord> SpeechWords(std::span<const int16_t> pcm, int rate, int min_silence_ms, int threshold) {
  std::vector<SpeechWord> words;
  const size_t frame = size_t(std::max(1, rate / 100));
  const size_t min_quiet_frames = size_t(std::max(1, min_silence_ms / 10));
  const size_t min_word = size_t(rate) * 40 / 1000;
  bool in_word = false;
  SpeechWord word;
  size_t quiet = 0;
  auto close = [&](size_t end) {
    word.end = end;
    if (word.end - word.begin >= min_word) words.push_back(word);
    in_word = false;
  };
  for (size_t at = 0; at < pcm.size(); at += frame) {
    const size_t n = std::min(frame, pcm.size() - at);
    long sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::labs(long(pcm[at + i]));
    const bool loud = sum / long(n) > threshold;
    if (loud) {
      if (!in_word) {
        in_word = true;
        word.begin = at;
      }
      quiet = 0;
      // Moves only on loud frames, so the quiet that ends a word is never part of it, while a
      // shorter gap is swallowed when sound resumes.
      word.end = at + n;
    } else if (in_word && ++quiet >= min_quiet_frames) {
      close(word.end);
    }
  }
  // Audio that stops before enough quiet has passed still yields its last word.
  if (in_word) close(word.end);
  return words;
}

}  // namespace platform
