#include "door/terminal.h"

#include <algorithm>
#include <cstdlib>

#include "door/caller_port.h"
#include "door/colours.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "os/console.h"
#include "os/test_hooks.h"
#include "port/fossil.h"

namespace door {
namespace {

bool IsForegroundByte(uint8_t b) { return (b >= 48 && b <= 63) || (b >= 176 && b <= 191); }
bool IsBackgroundByte(uint8_t b) { return b >= 48 && b <= 55; }

// Shows one byte that is neither a colour code nor a control Show acts on.
void ShowByte(Run& run, uint8_t b) {
  SendRemote(run, std::string_view(reinterpret_cast<const char*>(&b), 1));
  platform::Console::Put(b);
}

}  // namespace

std::string Colour(int fg, int bg) {
  return std::string{char(kColourLead), char(48 + fg), char(48 + bg)};
}

void Show(Run& run, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = uint8_t(text[i]);
    if (b == kColourLead) {
      // A colour code needs both of its bytes, in range; anything else is
      // shown as it stands rather than read past the end of the text.
      if (i + 2 < text.size() && IsForegroundByte(uint8_t(text[i + 1])) &&
          IsBackgroundByte(uint8_t(text[i + 2]))) {
        SetColour(run, uint8_t(text[i + 1]) - 48, uint8_t(text[i + 2]) - 48);
        i += 2;
        continue;
      }
      ShowByte(run, b);
      continue;
    }
    switch (b) {
      case 7:
        SendRemote(run, "\a");  // no sound locally
        break;
      case 12:
        ClearScreen(run);
        break;
      case 13:
        SendRemote(run, "\r\n");
        platform::Console::NewLine();
        break;
      default:
        ShowByte(run, b);
        break;
    }
  }
  platform::Console::Refresh();
}

void ShowPlain(Run& run, std::string_view text) {
  for (char c : text) {
    const auto b = uint8_t(c);
    if (b < 32 || b == 127) {
      // A control from outside never reaches the caller's terminal as one
      // (ESC [5n there would type its answer into his input): he sees it
      // as the log shows it, the local screen as its glyph.
      SendRemote(run, VisibleText(std::string_view(&c, 1)));
      platform::Console::Put(b);
    } else {
      ShowByte(run, b);
    }
  }
  platform::Console::Refresh();
}

void SetColour(Run& run, int fg, int bg) {
  if (!run.AnsiMode) return;
  static const char* const kForeground[8] = {"30;", "34;", "32;", "36;", "31;", "35;", "33;", "37;"};
  static const char* const kBackground[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
  uint16_t f = uint16_t(fg);
  uint16_t b = uint16_t(bg);
  SendRemote(run, "\x1b");
  SendRemote(run, "[");
  if ((!(f & 128) && run.BlinkOn) || (!(f & 8) && run.BoldOn)) {
    SendRemote(run, "0;");
    run.BlinkOn = false;
    run.BoldOn = false;
  }
  if ((f & 128) && !run.BlinkOn) {
    SendRemote(run, "5;");
    run.BlinkOn = true;
  }
  if ((f & 8) && !run.BoldOn) {
    SendRemote(run, "1;");
    run.BoldOn = true;
  }
  SendRemote(run, kForeground[f & 7]);
  if (b <= 7) SendRemote(run, kBackground[b]);
  SendRemote(run, "m");
  platform::Console::SetColour((f & 15) | (f >= 16 ? 16 : 0), b & 7);
}

void ClearScreen(Run& run) {
  // ESC[2J homes the cursor on ANSI-BBS terminals only; an xterm leaves it
  // where it was, so the home is sent as well.
  if (run.AnsiMode) SendRemote(run, "\x1b[2J\x1b[H");
  else SendRemote(run, "\x0c");
  platform::Console::Clear();
  platform::Console::Refresh();
}

void GotoXY(Run& run, int x, int y) {
  if (!run.AnsiMode) return;
  SendRemote(run, "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H");
  platform::Console::GotoXY(x, y);
  platform::Console::Refresh();
}

bool InputReady(Run& run) {
  bool remote = !run.LocalMode && CallerKeyWaiting(run);
  bool local = platform::Console::KeyPressed();
  return remote || local;
}

namespace {

// The checks of the key wait: signals, the carrier, the time limit and
// the inactivity limit (only keys reset it).
void CheckLimits(Run& run) {
  WatchCaller(run);
  if (!run.LocalMode) {
    if (MinutesLeft(run) == 0) TimeLimitScreen(run);
    if (IdleSeconds(run) >= run.ConfigRa.InactivityLimit()) InactivityScreen(run);
  }
  run.LimitsCheckedMs = run.Clock->NowMs();
  run.KeysUnchecked = 0;
}

// Counts one key returned, or one pass of the wait that found none, in the
// current tick's window; once the window's share is spent, sleeps out the
// window: the rest of a flood waits in the line (and slows its sender)
// instead of taking the door's CPU.
void Pace(Run& run, bool key, int slice) {
  const uint64_t now = run.Clock->NowMs();
  if (now - run.PaceFromMs >= uint64_t(slice)) {
    run.PaceFromMs = now;
    run.PaceKeys = run.PacePasses = 0;
  }
  unsigned& n = key ? run.PaceKeys : run.PacePasses;
  if (++n <= (key ? kKeysPerTick : kPassesPerTick)) return;
  run.Clock->SleepMs(unsigned(run.PaceFromMs + uint64_t(slice) - now));
  run.PaceFromMs = run.Clock->NowMs();
  run.PaceKeys = run.PacePasses = 0;
}

}  // namespace

uint8_t GetKey(Run& run) {
  ResetIdleSeconds(run);
  platform::Console::Refresh();
  const int slice = std::min(run.Caller->TickPeriodMs(), 55);
  if (InputReady(run)) {
    // A key that waits is returned before any check, unless keys have come
    // without a pause for a tick (or kKeysWithoutCheck of them): however
    // fast they come, the limits and the carrier are still checked.
    const uint64_t since = run.Clock->NowMs() - run.LimitsCheckedMs;
    if (run.KeysUnchecked >= kKeysWithoutCheck || (run.KeysUnchecked > 0 && since >= uint64_t(slice))) {
      CheckLimits(run);
    }
  }
  while (!InputReady(run)) {
    Pace(run, false, slice);
    CheckLimits(run);
    // Sleeps until a key comes from either side or one tick has passed,
    // so every check above still runs once a tick.
    if (!run.LocalMode) run.Caller->WaitForInput(platform::Console::InputFd(), slice);
    else fossil::WaitForLocalInput(platform::Console::InputFd(), slice);
  }
  Pace(run, true, slice);
  ++run.KeysUnchecked;
  if (platform::Console::KeyPressed()) return platform::Console::ReadKey();
  return TakeCallerKey(run);
}

std::string ReadLine(Run& run, uint8_t max) {
  std::string s;
  uint8_t k;
  do {
    k = GetKey(run);
    if (k >= 32 && k <= 122 && s.size() < max) {
      Show(run, std::string(1, char(k)));
      s.push_back(char(k));
    } else if ((k == 8 || k == 127) && !s.empty()) {  // DEL, as most terminals send Backspace
      Show(run, "\b \b");
      s.pop_back();
    }
  } while (k != 13);
  return s;
}

unsigned PauseLengthMs(unsigned ms) {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kPauseScale)) {
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    if (end != v && *end == '\0' && scale >= 0 && scale <= 1) return unsigned(ms * scale);
  }
  return ms;
}

void Pause(Run& run, unsigned ms) { run.Clock->SleepMs(PauseLengthMs(ms)); }

void Delay(Run& run, unsigned ms) {
  platform::Console::Refresh();
  uint64_t end = run.Clock->NowMs() + PauseLengthMs(ms);
  for (;;) {
    CheckSignals(run);
    uint64_t now = run.Clock->NowMs();
    if (now >= end) return;
    run.Clock->SleepMs(unsigned(std::min<uint64_t>(end - now, 50)));
  }
}

namespace {

// The box of both limit screens: columns 21 to 59 behind plain margins.
BoxLayout LimitBox(std::vector<BoxLine> lines) {
  return {.margin = 20, .margin_fg = -1, .inner = 37, .colours = {kLightGrey, kWhite, kBlack},
          .lines = std::move(lines), .after_fg = kLightGrey, .after_bg = kBlack, .plain_padding = true};
}

[[noreturn]] void LimitScreen(Run& run, const BoxLayout& box, const char* log_text) {
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  Show(run, LineEnds(5) + RaisedBox(box) + LineEnds(2));
  LogEvent(run, log_text);
  Disconnect(run);
}

}  // namespace

void TimeLimitScreen(Run& run) {
  LimitScreen(run, LimitBox({
                  {},
                  {37, "Sorry!", kBlue},
                  {},
                  {28, "Your time limit for this", kRed},
                  {28, "session has been used up.", kRed},
                  {},
                  {33, "Disconnecting...", kBlinkingWhite},
                  {},
              }),
              "User ran out of session time");
}

void InactivityScreen(Run& run) {
  LimitScreen(run, LimitBox({
                  {},
                  {30, "Inactivity time-out", kBlue},
                  {},
                  {28, "    Disconnecting...", kBlinkingWhite},  // blinking from four columns before the text
                  {},
              }),
              "User inactivity time-out");
}

}  // namespace door
