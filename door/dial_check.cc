// The dial-out check: the keypad screen, the dial command, the animation and
// the verdict on the check modem's reply.
#include "door/dial_check.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "door/caller_port.h"
#include "door/colours.h"
#include "door/dial_limits.h"
#include "door/exits.h"
#include "door/introduction.h"
#include "door/log.h"
#include "door/modem.h"
#include "door/modem_reply.h"
#include "door/outcomes.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "door/terminal.h"
#include "door/voice_code.h"
#include "port/fossil.h"
#include "os/system.h"
#include "os/test_hooks.h"

namespace door {

namespace {

constexpr unsigned kDefaultReplyWaitMs = 120000;
// While no reply byte waits, the bound and the caller's carrier are looked
// at this often.
constexpr int kWaitSliceMs = 100;
constexpr char kLabels[4][3] = {{'1', '2', '3'}, {'4', '5', '6'}, {'7', '8', '9'}, {'*', '0', '#'}};

// The middle row inside a key box: the label in blue, a space either side.
std::string KeyLabel(char label) {
  std::string text(1, ' ');
  text += Colour(kBlue, kLightGrey);
  text += label;
  text += ' ';
  return text;
}

// One row of a key box in colours `c`: `part` 0 for its top edge, 1 for its
// label, 2 for its bottom edge.
std::string KeyBoxRow(char label, int part, const BoxColours& c) {
  switch (part) {
    case 0: return BoxTop(3, c);
    case 1: return BoxSide(3, c, KeyLabel(label));
    default: return BoxBottom(3, c);
  }
}

// One row inside the keypad frame: the three key boxes of a row of keys.
std::string KeyRowInside(int key_row, int part) {
  std::string inside = Spaces(6);  // frame column 7 to the first box at 13
  for (int k = 0; k < 3; ++k) {
    if (k > 0) inside += Colour(kWhite, kLightGrey) + Spaces(3);
    inside += KeyBoxRow(kLabels[key_row][k], part, kGreyBox);
  }
  return inside;
}

// Waits until a byte of a reply waits on the check modem's port. Gives up
// (false) when the deadline passes. The caller's carrier is watched
// meanwhile, as it is while a reply line arrives.
bool WaitForReply(Run& run, uint64_t deadline) {
  for (;;) {
    // The deadline comes first, so that a modem talking without end (RING
    // after RING) cannot hold the door either.
    const uint64_t now = run.Clock->NowMs();
    if (now >= deadline) return false;
    if (run.Modem->ByteWaiting()) return true;
    WatchCaller(run);
    run.Modem->WaitForInput(-1, int(std::min<uint64_t>(kWaitSliceMs, deadline - now)));
  }
}

// Hang up the check modem's call.
void DropModemDtr(Run& run) { run.Modem->SetDtr(false); }

}  // namespace

int KeyColumn(char digit) {
  int k = digit == '0' ? 10 : digit - '1';
  return (k % 3) * 8 + 13;
}

int KeyRow(char digit) {
  int k = digit == '0' ? 10 : digit - '1';
  return (k / 3) * 3 + 9;
}

bool AnimateKeypad(bool ansi, uint16_t baud_rate) { return ansi && (baud_rate == 0 || baud_rate > 2400); }

unsigned DecisiveReplyWaitMs() {
  if (const char* v = platform::TestHookSetting(platform::TestHook::kDialWaitMs)) {
    char* end = nullptr;
    unsigned long ms = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms < 3600000) return unsigned(ms);
  }
  return kDefaultReplyWaitMs;
}

std::string KeypadScreen(const std::string& number) {
  const std::string margin = Colour(kLightGrey, kBlue) + Spaces(5);
  const std::string shadow = Colour(kLightGrey, kBlack) + Spaces(2);
  std::string text = margin + BoxTop(33, kGreyBox) + kLineEnd;
  for (int row = 9; row <= 20; ++row) {
    text += margin + BoxSide(33, kGreyBox, KeyRowInside((row - 9) / 3, (row - 9) % 3)) + shadow;
    switch (row) {
      case 12: text += Colour(kBlinkingWhite, kBlue) + Spaces(8) + "Dialling :"; break;
      case 14: text += Colour(kYellow, kBlue) + Spaces(8) + number; break;
      case 16: text += Colour(kWhite, kBlue) + Spaces(8) + "Please wait....."; break;
      default: break;
    }
    text += kLineEnd;
  }
  text += margin + BoxBottom(33, kGreyBox) + shadow + kLineEnd;
  text += Colour(kLightGrey, kBlue) + Spaces(7) + Colour(kLightGrey, kBlack) + Spaces(35) + kLineEnd;
  return text;
}

void DrawKey(Run& run, char digit, bool pressed) {
  const int x = KeyColumn(digit), y = KeyRow(digit);
  // Pressed, light and shade change places.
  const BoxColours colours = pressed ? BoxColours{kGreyBox.background, kGreyBox.shade, kGreyBox.light} : kGreyBox;
  for (int part = 0; part < 3; ++part) {
    GotoXY(run, x, y + part);
    Show(run, KeyBoxRow(digit, part, colours));
  }
}

void DialCheck(Run& run) {
  const config::ConfigRecord& cfg = run.Config;
  // A call past a budget is not made at all.
  TakeCallBudget(run);

  ShowBanner(run);
  Show(run, KeypadScreen(run.DialNumber));

  // Nothing left over from the initialisation may pass for a reply.
  run.Modem->PurgeOutput();
  run.Modem->PurgeInput();

  SendModem(run, cfg.DialCommand.str() + run.DialNumber + '\r');
  const uint64_t dialled_at = run.Clock->NowMs();
  LogEvent(run, "Dialling " + run.DialNumber);

  if (AnimateKeypad(run.AnsiMode, run.ExitInfo.BaudRate())) {
    for (char digit : run.DialNumber) {
      Delay(run, 100);
      DrawKey(run, digit, true);
      Delay(run, 200);
      DrawKey(run, digit, false);
    }
    GotoXY(run, 67, 17);
  }

  const uint64_t deadline = dialled_at + DecisiveReplyWaitMs();
  for (;;) {
    if (!WaitForReply(run, deadline)) {
      // No verdict can be drawn from silence: hang up and leave the caller
      // as he came.
      DropModemDtr(run);
      EndModemReplies(run);
      FailAndEnd(run, "No response from Callprover modem!", "No response from Callprover modem");
    }
    const std::string reply = ReadModemLine(run);
    const std::vector<ReplyKind> kinds = ClassifyReply(reply, cfg);
    if (!reply.empty()) LogModemReply(run, reply, !kinds.empty());
    // What the line itself says of that reply (a tone heard in the call's
    // early media), right after it.
    for (const std::string& note : run.Modem->TakeNotes()) LogEvent(run, note);
    for (ReplyKind kind : kinds) {
      switch (kind) {
        case ReplyKind::kConnection:
          // The answered call reads the voice code; only the code's failure
          // goes on to fail the caller below.
          if (VoiceCodeOn(run)) TakeVoiceCode(run);
          DropModemDtr(run);
          break;
        case ReplyKind::kFailed:
          LogEvent(run, run.DialNumber + " FAILED!");
          ApplyFailureAction(run);  // returns only for a FailureAction outside 0..2
          break;
        case ReplyKind::kNoDialtone:
          FailAndEnd(run, "No dialtone!  The Callprover modem is not plugged in!", "Cannot dial out from modem 2");
        case ReplyKind::kBusy:
          ShowThankYou(run);
      }
    }
  }
}

}  // namespace door
