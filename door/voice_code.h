// The voice code: a caller whose telephone answers the check call types the
// code a voice reads into that call (the rules are voice_entry's).
#pragma once

#include <future>
#include <mutex>
#include <string>

#include "port/fossil.h"

namespace door {

struct Run;

// The reading of the voice code, made once, on a thread of its own, when
// the check line first asks for it (the call rings).
class VoicePromptJob {
 public:
  VoicePromptJob(std::string voice, std::string code) : voice_(std::move(voice)), code_(std::move(code)) {}
  ~VoicePromptJob();
  VoicePromptJob(const VoicePromptJob&) = delete;
  VoicePromptJob& operator=(const VoicePromptJob&) = delete;
  // Starts the reading (the first time) and returns it to come.
  fossil::VoicePromptFuture Start();
  bool Started() const;
  // What went wrong in a reading made; "" otherwise.
  std::string Error() const;

 private:
  const std::string voice_;
  std::string code_;  // cleared once read
  mutable std::mutex mu_;
  fossil::VoicePromptFuture reading_;
  mutable std::mutex error_mu_;
  std::string error_;
};

// Start-up, before the check modem is opened: CALPRV_VOICE_CODE and
// CALPRV_VOICE into the run, and the code drawn. Without the variable
// nothing happens; a wrong value, the variable with a check line that is
// not sip:, a voice espeak-ng does not know or a failing random source end
// the start-up with a status and log line that says so.
void ReadVoiceCodeSettings(Run& run);

// Start-up, once the check modem is open: the check line given the maker
// of the code's reading (VoicePromptJob in run.VoicePrompt), so that the
// reading is made while the call rings and plays from the answer on.
void PrepareVoicePrompt(Run& run);

// Whether an answered check call asks for the voice code.
bool VoiceCodeOn(const Run& run);

// The answered check call with the voice code on: the screen, the entry and
// the end of the call. A right code accepts the caller as a busy line does
// (never returns); three wrong codes or none in time return, once the call
// is hung up and its log line written, for the dial check to fail the
// caller as for an answered call. The caller's time limit, inactivity limit
// and carrier end the entry as every key wait.
void TakeVoiceCode(Run& run);

// The screen of the voice code, the cursor left in its entry field.
void ShowVoiceCodeScreen(Run& run);
// After a wrong code: what is wrong, and the field empty again.
void ShowWrongCode(Run& run, int tries_left);

}  // namespace door
