#include "media/speech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

constexpr size_t Ms(size_t samples) { return samples * 1000 / kSpeechRate; }

// The reading as the line hears it: the phrase, then one word per digit
// with at least 0.3 s of silence before each, then a pause that lets the
// next reading follow on.
TEST(CodeSpeech, EveryDigitIsAWordOfItsOwnBehindItsSilence) {
  for (const std::string voice : {"en", "de"}) {
    for (const std::string digits : {"4711", "00000000", "81"}) {
      SCOPED_TRACE(voice + " " + digits);
      const RenderedSpeech s = RenderCodeSpeech(voice, digits);
      ASSERT_EQ(s.error, "");
      // Cut at gaps shorter than the digits' own: the phrase's words stay one.
      const std::vector<SpeechWord> words = SpeechWords(s.pcm, kSpeechRate, 300);
      ASSERT_EQ(words.size(), digits.size() + 1);
      for (size_t i = 1; i < words.size(); ++i) {
        EXPECT_GE(Ms(words[i].begin - words[i - 1].end), 300u) << "before digit " << i;
        EXPECT_LT(Ms(words[i].end - words[i].begin), 1200u) << "digit " << i << " is one short word";
      }
      EXPECT_GE(Ms(s.pcm.size() - words.back().end), size_t(kReadingPauseMs) - 20);
      // Loud enough to be heard through G.711, never clipped flat.
      int peak = 0;
      for (int16_t v : s.pcm) peak = std::max(peak, std::abs(int(v)));
      EXPECT_GT(peak, 3000);
    }
  }
}

TEST(CodeSpeech, AVoiceEspeakNgDoesNotKnowIsNamed) {
  EXPECT_EQ(CheckSpeechVoice("en"), "");
  EXPECT_EQ(CheckSpeechVoice("de"), "");
  EXPECT_EQ(CheckSpeechVoice("xx-nosuchvoice"), "espeak-ng has no voice \"xx-nosuchvoice\"");
  EXPECT_NE(CheckSpeechVoice(""), "");
  EXPECT_NE(RenderCodeSpeech("xx-nosuchvoice", "1234").error, "");
}

// The start-up check reads the data files; the engine's own choice is the
// reference for every name, odd ones among them.
TEST(CodeSpeech, TheCheckWithoutTheEngineAnswersAsTheEngine) {
  for (const std::string voice :
       {"en", "de", "fr", "es", "nl", "fi", "en-us", "EN-US", "en-gb", "en-GB-scotland", "cmn", "yue", "eu",
        "en+f3", "de+f3", "en+m1", "en+nosuchvariant", "andy", "Andy", "f3", "whisper", "gmw", "zle", "mb-en1",
        "english-mb-en1", "xx-nosuchvoice", "en-", "e", "+f3", "+", "-", "_", "mb", "lang", "voices", "phontab",
        "en_dict", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "english", "German", "../x", "en/../../etc",
        "./en", "en us"}) {
    SCOPED_TRACE("\"" + voice + "\"");
    EXPECT_EQ(CheckSpeechVoice(voice), CheckSpeechVoiceByEngine(voice));
  }
}

// The engine opens a path given as a name wherever it leads; the check
// takes no such name.
TEST(CodeSpeech, ANameThatIsAPathIsNoVoice) {
  for (const std::string voice : {"gmw/en", "gmw/../../../../../../../etc/hostname", "../lang/gmw/en", "/etc/passwd", "..", "."})
    EXPECT_EQ(CheckSpeechVoice(voice), "espeak-ng has no voice \"" + voice + "\"") << voice;
}

TEST(CodeSpeech, ThePhraseFollowsTheVoicesLanguage) {
  EXPECT_EQ(CodePhrase("en"), "Your code is");
  EXPECT_EQ(CodePhrase("en-us"), "Your code is");
  EXPECT_EQ(CodePhrase("de"), "Ihr Code lautet");
  EXPECT_EQ(CodePhrase("de+f3"), "Ihr Code lautet");
  EXPECT_EQ(CodePhrase("fi"), "Your code is");
}

TEST(SpeechWords, CutsAtSilencesAndDropsClicks) {
  auto tone = [](std::vector<int16_t>& v, size_t ms, int16_t level) {
    for (size_t i = 0; i < ms * 8; ++i) v.push_back(i % 2 ? level : int16_t(-level));
  };
  std::vector<int16_t> pcm;
  tone(pcm, 100, 0);
  tone(pcm, 200, 5000);   // word 1
  tone(pcm, 100, 0);      // too short a gap: same word
  tone(pcm, 100, 5000);
  tone(pcm, 400, 0);
  tone(pcm, 20, 5000);    // a click
  tone(pcm, 400, 0);
  tone(pcm, 150, 5000);   // word 2, running to the end
  const std::vector<SpeechWord> words = SpeechWords(pcm, 8000, 300);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].begin, 800u);
  EXPECT_EQ(words[0].end, 800u + 400 * 8);
  EXPECT_EQ(words[1].end, pcm.size());
  EXPECT_TRUE(SpeechWords({}, 8000, 300).empty());
}

}  // namespace
}  // namespace platform
