// The voice code's rules, apart from any line or screen: the setting
// CALPRV_VOICE_CODE, the code's digits drawn from random bytes, the keys of
// its entry and the three tries within the time allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/setting_check.h"

namespace door {

using settings::kVoiceCodeMaxDigits;
using settings::kVoiceCodeMinDigits;
constexpr int kVoiceCodeTries = 3;
// From the answer of the call, for the whole entry.
constexpr uint64_t kVoiceCodeEntryMs = 90000;
// How long the line goes on reading the code.
constexpr int kVoicePromptSeconds = 60;
using settings::kDefaultVoice;

// CALPRV_VOICE_CODE as read at start-up (the rule is the settings room's).
using settings::ParseVoiceCodeSetting;
using settings::VoiceCodeSetting;

// The code's digits taken from `random` in order: each byte below 250
// gives its value modulo 10 (so every digit is as likely), the rest are
// passed over. Shorter than `digits` when the bytes run out.
std::string CodeDigits(std::span<const uint8_t> random, size_t digits);

// A fresh code of `digits` digits from the system's random source; nothing
// when the source fails.
std::optional<std::string> MakeVoiceCode(size_t digits);

// One key of the entry field: digits are taken (and echoed) while the field
// holds fewer than `max`, backspace takes the last one back, CR ends the
// entry; anything else is ignored.
enum class EntryKey { kIgnored, kTaken, kErased, kEnter };
EntryKey TakeEntryKey(std::string* field, uint8_t key, size_t max);

// The tries at the code within `entry_ms` of `start_ms`.
class VoiceCodeEntry {
 public:
  enum class Result {
    kAgain,      // wrong, tries left: ask again
    kRight,
    kThreeWrong,
    kTimeUp,     // no right code within the time; what is typed now counts no more
  };

  VoiceCodeEntry(std::string code, uint64_t start_ms, uint64_t entry_ms = kVoiceCodeEntryMs);

  // The entry `typed` at `now_ms`. An empty entry is no try.
  Result Try(std::string_view typed, uint64_t now_ms);
  uint64_t DeadlineMs() const { return deadline_ms_; }
  int WrongTries() const { return wrong_; }

 private:
  std::string code_;
  uint64_t deadline_ms_;
  int wrong_ = 0;
};

}  // namespace door
