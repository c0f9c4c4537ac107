#include "door/terminal.h"

#include <algorithm>

#include "door/caller_port.h"
#include "door/colours.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/screen_box.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {
namespace {

// What the caller's terminal has been switched to and not reset since.
bool g_blink_on = false;
bool g_bold_on = false;

bool IsForegroundByte(uint8_t b) { return (b >= 48 && b <= 63) || (b >= 176 && b <= 191); }
bool IsBackgroundByte(uint8_t b) { return b >= 48 && b <= 55; }

// Shows one byte that is neither a colour code nor a control Show acts on.
void ShowByte(uint8_t b) {
  SendRemote(std::string_view(reinterpret_cast<const char*>(&b), 1));
  platform::Console::Put(b);
}

}  // namespace

std::string Colour(int fg, int bg) {
  return std::string{char(kColourLead), char(48 + fg), char(48 + bg)};
}

void Show(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = uint8_t(text[i]);
    if (b == kColourLead) {
      // A colour code needs both of its bytes, in range; anything else is
      // shown as it stands rather than read past the end of the text.
      if (i + 2 < text.size() && IsForegroundByte(uint8_t(text[i + 1])) &&
          IsBackgroundByte(uint8_t(text[i + 2]))) {
        SetColour(uint8_t(text[i + 1]) - 48, uint8_t(text[i + 2]) - 48);
        i += 2;
        continue;
      }
      ShowByte(b);
      continue;
    }
    switch (b) {
      case 7:
        SendRemote("\a");  // no sound locally
        break;
      case 12:
        ClearScreen();
        break;
      case 13:
        SendRemote("\r\n");
        platform::Console::NewLine();
        break;
      default:
        ShowByte(b);
        break;
    }
  }
  platform::Console::Refresh();
}

void ShowPlain(std::string_view text) {
  for (char c : text) ShowByte(uint8_t(c));
  platform::Console::Refresh();
}

void SetColour(int fg, int bg) {
  if (!S().AnsiMode) return;
  static const char* const kForeground[8] = {"30;", "34;", "32;", "36;", "31;", "35;", "33;", "37;"};
  static const char* const kBackground[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
  uint16_t f = uint16_t(fg);
  uint16_t b = uint16_t(bg);
  SendRemote("\x1b");
  SendRemote("[");
  if ((!(f & 128) && g_blink_on) || (!(f & 8) && g_bold_on)) {
    SendRemote("0;");
    g_blink_on = false;
    g_bold_on = false;
  }
  if ((f & 128) && !g_blink_on) {
    SendRemote("5;");
    g_blink_on = true;
  }
  if ((f & 8) && !g_bold_on) {
    SendRemote("1;");
    g_bold_on = true;
  }
  SendRemote(kForeground[f & 7]);
  if (b <= 7) SendRemote(kBackground[b]);
  SendRemote("m");
  platform::Console::SetColour((f & 15) | (f >= 16 ? 16 : 0), b & 7);
}

void ClearScreen() {
  // ESC[2J homes the cursor on ANSI-BBS terminals only; an xterm leaves it
  // where it was, so the home is sent as well.
  if (S().AnsiMode) SendRemote("\x1b[2J\x1b[H");
  else SendRemote("\x0c");
  platform::Console::Clear();
  platform::Console::Refresh();
}

void GotoXY(int x, int y) {
  if (!S().AnsiMode) return;
  SendRemote("\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H");
  platform::Console::GotoXY(x, y);
  platform::Console::Refresh();
}

bool InputReady() {
  bool remote = !S().LocalMode && CallerKeyWaiting();
  bool local = platform::Console::KeyPressed();
  return remote || local;
}

uint8_t GetKey() {
  const Session& s = S();
  ResetIdleSeconds();
  platform::Console::Refresh();
  const int slice = std::min(fossil::TickPeriodMs(), 55);
  while (!InputReady()) {
    WatchCaller();
    if (!s.LocalMode) {
      if (MinutesLeft() == 0) TimeLimitScreen();
      if (IdleSeconds() >= s.ConfigRa.InactivityLimit()) InactivityScreen();
      // Sleeps until a key comes from either side or one tick has passed,
      // so every check above still runs once a tick.
      fossil::WaitForInput(s.CallerPort, platform::Console::InputFd(), slice);
    } else {
      fossil::WaitForLocalInput(platform::Console::InputFd(), slice);
    }
  }
  if (platform::Console::KeyPressed()) return platform::Console::ReadKey();
  return TakeCallerKey();
}

std::string ReadLine(uint8_t max) {
  std::string s;
  uint8_t k;
  do {
    k = GetKey();
    if (k >= 32 && k <= 122 && s.size() < max) {
      Show(std::string(1, char(k)));
      s.push_back(char(k));
    } else if (k == 8 && !s.empty()) {
      Show("\b \b");
      s.pop_back();
    }
  } while (k != 13);
  return s;
}

void Delay(unsigned ms) {
  platform::Console::Refresh();
  uint64_t end = platform::MonotonicMs() + ms;
  for (;;) {
    CheckSignals();
    uint64_t now = platform::MonotonicMs();
    if (now >= end) return;
    platform::SleepMs(unsigned(std::min<uint64_t>(end - now, 50)));
  }
}

namespace {

// The box of both limit screens: columns 21 to 59 behind plain margins.
BoxLayout LimitBox(std::vector<BoxLine> lines) {
  return {.margin = 20, .margin_fg = -1, .inner = 37, .colours = {kLightGrey, kWhite, kBlack},
          .lines = std::move(lines), .after_fg = kLightGrey, .after_bg = kBlack, .plain_padding = true};
}

[[noreturn]] void LimitScreen(const BoxLayout& box, const char* log_text) {
  SetColour(kLightGrey, kBlack);
  ClearScreen();
  Show(LineEnds(5) + RaisedBox(box) + LineEnds(2));
  LogEvent(log_text);
  Disconnect();
}

}  // namespace

void TimeLimitScreen() {
  LimitScreen(LimitBox({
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

void InactivityScreen() {
  LimitScreen(LimitBox({
                  {},
                  {30, "Inactivity time-out", kBlue},
                  {},
                  {28, "    Disconnecting...", kBlinkingWhite},  // blinking from four columns before the text
                  {},
              }),
              "User inactivity time-out");
}

}  // namespace door
