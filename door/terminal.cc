#include "door/terminal.h"

#include <algorithm>

#include "door/caller_port.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/session.h"
#include "platform/console.h"
#include "platform/fossil.h"
#include "platform/system.h"

namespace door {
namespace {

constexpr uint8_t kColourLead = 0xAA;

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

const std::string kSpaces20(20, ' ');

std::string Edge(char left, char fill, char right) {
  return kSpaces20 + Colour(15, 7) + left + std::string(37, fill) + Colour(0, 7) + right +
         Colour(7, 0) + "\r";
}

std::string Inner(const std::string& inside) {
  return kSpaces20 + Colour(15, 7) + char(0xB3) + inside + Colour(0, 7) + char(0xB3) +
         Colour(7, 0) + "\r";
}

std::string Top() { return Edge(char(0xDA), char(0xC4), char(0xBF)); }
std::string Blank() { return Inner(std::string(37, ' ')); }
std::string Bottom() {
  return kSpaces20 + Colour(15, 7) + char(0xC0) + Colour(0, 7) + std::string(37, char(0xC4)) +
         char(0xD9) + Colour(7, 0) + "\r\r\r";
}

[[noreturn]] void LimitScreen(const std::string* lines, size_t count, const char* log_text) {
  SetColour(7, 0);
  ClearScreen();
  for (size_t i = 0; i < count; ++i) Show(lines[i]);
  LogEvent(log_text);
  Disconnect();
}

}  // namespace

void TimeLimitScreen() {
  const std::string lines[] = {
      "\r\r\r\r\r",
      Top(),
      Blank(),
      Inner(std::string(15, ' ') + Colour(1, 7) + "Sorry!" + std::string(16, ' ')),
      Blank(),
      Inner(std::string(6, ' ') + Colour(4, 7) + "Your time limit for this" + std::string(7, ' ')),
      Inner(std::string(6, ' ') + Colour(4, 7) + "session has been used up." + std::string(6, ' ')),
      Blank(),
      Inner(std::string(11, ' ') + Colour(143, 7) + "Disconnecting..." + std::string(10, ' ')),
      Blank(),
      Bottom(),
  };
  LimitScreen(lines, std::size(lines), "User ran out of session time");
}

void InactivityScreen() {
  const std::string lines[] = {
      "\r\r\r\r\r",
      Top(),
      Blank(),
      Inner(std::string(8, ' ') + Colour(1, 7) + "Inactivity time-out" + std::string(10, ' ')),
      Blank(),
      Inner(std::string(6, ' ') + Colour(143, 7) + std::string(4, ' ') + "Disconnecting..." +
            std::string(11, ' ')),
      Blank(),
      Bottom(),
  };
  LimitScreen(lines, std::size(lines), "User inactivity time-out");
}

}  // namespace door
