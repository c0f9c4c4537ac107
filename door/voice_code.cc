// The voice code's screen and entry on the answered check call.
#include "door/voice_code.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "door/caller_port.h"
#include "door/colours.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/outcomes.h"
#include "door/run.h"
#include "door/screen_box.h"
#include "door/terminal.h"
#include "door/voice_entry.h"
#include "os/console.h"
#include "port/fossil.h"
#include "media/speech.h"
#include "os/system.h"
#include "os/test_hooks.h"

namespace door {

namespace {

// Where the prompt and its field stand on an ANSI screen.
constexpr int kPromptColumn = 20;
constexpr int kPromptRow = 15;
constexpr int kFieldColumn = 52;
constexpr int kNoteRow = 17;
constexpr const char* kPrompt = "Please type the code you hear:  ";

// The time for the entry; in a build with the test hooks
// CALPRV_TEST_VOICE_ENTRY_MS overrides it.
uint64_t EntryMs() {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kVoiceEntryMs)) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms < 3600000) return ms;
  }
  return kVoiceCodeEntryMs;
}

std::string VoiceName(const Run& run) { return run.Voice.empty() ? std::string(kDefaultVoice) : run.Voice; }

// What the line has said of the reading meanwhile, for the log.
void LogLineNotes(Run& run) {
  for (const std::string& note : run.Modem->TakeNotes()) LogEvent(run, note);
}

// The next key, or -1 once `deadline_ms` has passed with none. The waits
// of every key wait run meanwhile: the carrier, the signals, the time and
// inactivity limits.
int KeyBefore(Run& run, uint64_t deadline_ms) {
  ResetIdleSeconds(run);
  platform::Console::Refresh();
  const int slice = std::min(run.Caller->TickPeriodMs(), 55);
  while (!InputReady(run)) {
    WatchCaller(run);
    LogLineNotes(run);
    const uint64_t now = run.Clock->NowMs();
    if (now >= deadline_ms) return -1;
    const int wait = int(std::min<uint64_t>(uint64_t(slice), deadline_ms - now));
    if (!run.LocalMode) {
      if (MinutesLeft(run) == 0) TimeLimitScreen(run);
      if (IdleSeconds(run) >= run.ConfigRa.InactivityLimit()) InactivityScreen(run);
      run.Caller->WaitForInput(platform::Console::InputFd(), wait);
    } else {
      fossil::WaitForLocalInput(platform::Console::InputFd(), wait);
    }
  }
  if (platform::Console::KeyPressed()) return platform::Console::ReadKey();
  return TakeCallerKey(run);
}

void ShowPrompt(Run& run) {
  const int width = run.VoiceCodeDigits + 1;
  if (run.AnsiMode) {
    GotoXY(run, kPromptColumn, kPromptRow);
    Show(run, Colour(kYellow, kBlack) + kPrompt + Colour(kBlue, kLightGrey) + Spaces(width));
    GotoXY(run, kFieldColumn, kPromptRow);
  } else {
    Show(run, LineEnds(2) + Spaces(kPromptColumn - 1) + kPrompt);
  }
}

// A digit of the entry: the caller sees it, the sysop's screen a star, so
// that the code is never on the sysop's screen.
void EchoDigit(Run& run, char digit) {
  SendRemote(run, std::string_view(&digit, 1));
  platform::Console::Put('*');
  platform::Console::Refresh();
}

// The end of the check call: the line hangs up (BYE), and the reading ends.
void HangUpCheckCall(Run& run) {
  run.Modem->SetDtr(false);
  run.VoiceReadToMs = run.Clock->NowMs();
}

// How long the first packet of the reading may take to leave once the call
// is answered (it leaves at once; this only bounds a line gone wrong).
constexpr uint64_t kReadingStartMs = 5000;

// Waits, as every wait does, until the line has sent the reading's first
// packet or says why it cannot: the reason, or "" once it reads.
std::string ReadingStarted(Run& run) {
  const uint64_t deadline = run.Clock->NowMs() + kReadingStartMs;
  for (;;) {
    const Line::Reading r = run.Modem->VoiceReading();
    if (r.state == Line::Reading::kReading) return "";
    if (r.state == Line::Reading::kNotSent) return r.why.empty() ? "the call has no audio" : r.why;
    WatchCaller(run);
    const uint64_t now = run.Clock->NowMs();
    if (now >= deadline) return "the call's audio could not be sent";
    run.Caller->WaitForInput(-1, int(std::min<uint64_t>(10, deadline - now)));
  }
}

void ForgetCode(Run& run) {
  std::fill(run.VoiceCode.begin(), run.VoiceCode.end(), '\0');
  run.VoiceCode.clear();
}

}  // namespace

void ReadVoiceCodeSettings(Run& run) {
  const VoiceCodeSetting setting = ParseVoiceCodeSetting(platform::GetEnv("CALPRV_VOICE_CODE"));
  if (!setting.error.empty()) FailStartUp(run, setting.error);
  if (setting.digits == 0) return;

  const std::string port_variable = "FOSSIL_COM" + std::to_string(unsigned(run.ModemPort) + 1);
  const std::string binding = platform::GetEnv(port_variable.c_str()).value_or("");
  if (binding.rfind("sip:", 0) != 0)
    FailStartUp(run, "CALPRV_VOICE_CODE needs a sip: check line (" + port_variable + " is not one)");

  std::string voice = platform::GetEnv("CALPRV_VOICE").value_or("");
  if (voice.empty()) voice = kDefaultVoice;
  if (const std::string why = settings::CheckVoiceName(voice); !why.empty()) FailStartUp(run, why);

  std::optional<std::string> code = MakeVoiceCode(size_t(setting.digits));
  if (!code) FailStartUp(run, "CALPRV_VOICE_CODE: the system's random source failed");
  run.VoiceCodeDigits = setting.digits;
  run.Voice = voice;
  run.VoiceCode = std::move(*code);
}

VoicePromptJob::~VoicePromptJob() {
  // A reading under way finishes before its words go.
  std::lock_guard<std::mutex> g(mu_);
  if (reading_.valid()) reading_.wait();
  std::fill(code_.begin(), code_.end(), '\0');
}

fossil::VoicePromptFuture VoicePromptJob::Start() {
  std::lock_guard<std::mutex> g(mu_);
  if (!reading_.valid()) {
    reading_ = std::async(std::launch::async, [this] {
                 platform::RenderedSpeech speech = platform::RenderCodeSpeech(voice_, code_);
                 std::fill(code_.begin(), code_.end(), '\0');
                 std::lock_guard<std::mutex> e(error_mu_);
                 error_ = speech.error;
                 if (!speech.error.empty()) return std::shared_ptr<const std::vector<int16_t>>();
                 return std::make_shared<const std::vector<int16_t>>(std::move(speech.pcm));
               }).share();
  }
  return reading_;
}

bool VoicePromptJob::Started() const {
  std::lock_guard<std::mutex> g(mu_);
  return reading_.valid();
}

std::string VoicePromptJob::Error() const {
  std::lock_guard<std::mutex> g(error_mu_);
  return error_;
}

void PrepareVoicePrompt(Run& run) {
  if (!VoiceCodeOn(run)) return;
  // The speech is made on a thread of its own once the check call rings,
  // never for a call that is busy or fails before: a run without an
  // answered call pays nothing for it.
  auto job = std::make_shared<VoicePromptJob>(VoiceName(run), run.VoiceCode);
  run.VoicePrompt = job;
  std::weak_ptr<VoicePromptJob> weak = job;
  auto maker = [weak]() -> fossil::VoicePromptFuture {
    if (auto j = weak.lock()) return j->Start();
    return {};
  };
  if (!run.Modem->SetVoicePromptMaker(std::move(maker), kVoicePromptSeconds))
    FailStartUp(run, "CALPRV_VOICE_CODE: the check line on port " + run.Config.ComPort.str() + " cannot speak");
}

bool VoiceCodeOn(const Run& run) { return run.VoiceCodeDigits > 0; }

void ShowVoiceCodeScreen(Run& run) {
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  const BoxLayout layout = CyanNoticeBox({
      {},
      {24, "Your telephone is being answered.", kBlue},
      {},
      {20, "A voice on the telephone reads you a code.", kBlue},
      {23, "Listen to it, then type it in here.", kBlue},
      {},
  });
  Show(run, LineEnds(4) + RaisedBox(layout));
  ShowPrompt(run);
}

void ShowWrongCode(Run& run, int tries_left) {
  const std::string note = "That is not the code: " + std::to_string(tries_left) +
                           (tries_left == 1 ? " try left." : " tries left.");
  if (run.AnsiMode) {
    // Written over the note before it: blanks to the longest note's end.
    const size_t field = std::string("That is not the code: " + std::to_string(kVoiceCodeTries) + " tries left.").size();
    GotoXY(run, kPromptColumn, kNoteRow);
    Show(run, Colour(kLightRed, kBlack) + note + Spaces(int(field > note.size() ? field - note.size() : 0)));
  } else {
    Show(run, LineEnds(2) + Spaces(kPromptColumn - 1) + note);
  }
  ShowPrompt(run);
}

void TakeVoiceCode(Run& run) {
  // The line waited for the reading at the answer: a failed one is known.
  if (run.VoicePrompt) {
    if (const std::string why = run.VoicePrompt->Error(); !why.empty()) LogEvent(run, "CALPRV_VOICE: " + why);
  }
  if (const std::string why = ReadingStarted(run); !why.empty()) {
    // Nobody can hear a code that is not read: the call ends now, and the
    // caller fails as an answered call does without the code.
    HangUpCheckCall(run);
    ForgetCode(run);
    LogEvent(run, "Voice code not sent: " + why);
    return;
  }
  LogEvent(run, "Voice code read to " + run.DialNumber);
  run.VoiceReadFromMs = run.Clock->NowMs();
  ShowVoiceCodeScreen(run);
  VoiceCodeEntry entry(run.VoiceCode, run.Clock->NowMs(), EntryMs());
  const size_t digits = size_t(run.VoiceCodeDigits);
  std::string field;
  for (;;) {
    const int key = KeyBefore(run, entry.DeadlineMs());
    VoiceCodeEntry::Result result = VoiceCodeEntry::Result::kTimeUp;
    if (key >= 0) {
      switch (TakeEntryKey(&field, uint8_t(key), digits)) {
        case EntryKey::kIgnored: continue;
        case EntryKey::kTaken: EchoDigit(run, char(key)); continue;
        case EntryKey::kErased: Show(run, "\b \b"); continue;
        case EntryKey::kEnter: break;
      }
      if (field.empty()) continue;
      result = entry.Try(field, run.Clock->NowMs());
      std::fill(field.begin(), field.end(), '\0');
      field.clear();
    }
    switch (result) {
      case VoiceCodeEntry::Result::kAgain:
        ShowWrongCode(run, kVoiceCodeTries - entry.WrongTries());
        continue;
      case VoiceCodeEntry::Result::kRight:
        HangUpCheckCall(run);
        ForgetCode(run);
        LogEvent(run, "Voice code entered correctly");
        ShowThankYou(run);
      case VoiceCodeEntry::Result::kThreeWrong:
        HangUpCheckCall(run);
        ForgetCode(run);
        LogEvent(run, "Wrong voice code entered 3 times");
        return;
      case VoiceCodeEntry::Result::kTimeUp:
        HangUpCheckCall(run);
        ForgetCode(run);
        LogEvent(run, "Voice code not entered");
        return;
    }
  }
}

}  // namespace door
