/*
 * Draws a numeric code from random bytes, edits the typed digits one key at a time, and judges
 * each finished entry against a deadline and a count of wrong tries. The three parts share no
 * state: the caller passes the code to VoiceCodeEntry and the field to Try.
 */
#include "door/voice_entry.h"

#include <array>

#include "os/random.h"

namespace door {

std::string CodeDigits(std::span<const uint8_t> random, size_t digits) {
  std::string code;
  for (uint8_t b : random) {
    if (code.size() == digits) break;
    // 256 is no multiple of 10: with 250 to 255 kept, 0 to 5 would each come from 26 byte values,
    // 6 to 9 from 25.
    if (b < 250) code += char('0' + b % 10);
  }
  return code;
}

std::optional<std::string> MakeVoiceCode(size_t digits) {
  std::string code;
  // 32 bytes give 8 digits but for a chance far below one in a million;
  // the loop covers that chance.
  for (int round = 0; round < 16 && code.size() < digits; ++round) {
    std::array<uint8_t, 32> bytes{};
    if (!platform::RandomBytes(bytes)) return std::nullopt;
    code += CodeDigits(bytes, digits - code.size());
    bytes.fill(0);
  }
  if (code.size() != digits) return std::nullopt;
  return code;
}

EntryKey TakeEntryKey(std::string* field, uint8_t key, size_t max) {
  if (key == 13) return EntryKey::kEnter;
  // On an empty field both keys fall through to kIgnored.
  if ((key == 8 || key == 127) && !field->empty()) {
    field->pop_back();
    return EntryKey::kErased;
  }
  if (key >= '0' && key <= '9' && field->size() < max) {
    field->push_back(char(key));
    return EntryKey::kTaken;
  }
  return EntryKey::kIgnored;
}

VoiceCodeEntry::VoiceCodeEntry(std::string code, uint64_t start_ms, uint64_t entry_ms)
    : code_(std::move(code)), deadline_ms_(start_ms + entry_ms) {}

VoiceCodeEntry::Result VoiceCodeEntry::Try(std::string_view typed, uint64_t now_ms) {
  // The deadline itself is already too late.
  if (now_ms >= deadline_ms_) return Result::kTimeUp;
  if (wrong_ >= kVoiceCodeTries) return Result::kThreeWrong;
  if (typed.empty()) return Result::kAgain;
  // Every byte is compared, whatever the first difference.
  unsigned diff = typed.size() == code_.size() ? 0u : 1u;
  // The length difference is already in diff, so 471 stays wrong for 4711.
  for (size_t i = 0; i < typed.size() && i < code_.size(); ++i) diff |= unsigned(typed[i] ^ code_[i]);
  if (diff == 0) return Result::kRight;
  return ++wrong_ >= kVoiceCodeTries ? Result::kThreeWrong : Result::kAgain;
}

}  // namespace door
