// The voice code: a caller whose telephone answers the check call types the
// code a voice reads into that call (the rules are voice_entry's).
#pragma once

namespace door {

struct Run;

// Start-up, before the check modem is opened: CALPRV_VOICE_CODE and
// CALPRV_VOICE into the run, and the code drawn. Without the variable
// nothing happens; a wrong value, the variable with a check line that is
// not sip:, a voice espeak-ng does not know or a failing random source end
// the start-up with a status and log line that says so.
void ReadVoiceCodeSettings(Run& run);

// Start-up, once the check modem is open: the code's reading rendered and
// handed to the check line, so that it plays from the answer on.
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
