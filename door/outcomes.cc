// The outcomes of a verification: acceptance, rejection with its failure
// action, the security level write-back and the closing screens.
#include "door/outcomes.h"

#include "door/bad_numbers.h"
#include "door/colours.h"
#include "door/exits.h"
#include "door/host_files.h"
#include "door/introduction.h"
#include "door/log.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "door/sysop_message.h"
#include "door/terminal.h"

namespace door {

namespace {

constexpr BoxColours kRedBox{kRed, kWhite, kBlack};
constexpr BoxColours kGreenBox{kGreen, kWhite, kBlack};

// Bits of LevelChanges, tested separately: 3 changes the level after either outcome, 0 after
// neither.
constexpr uint16_t kLevelAfterFailure = 1;
constexpr uint16_t kLevelAfterSuccess = 2;

// The red box of the warning and failure screens: columns 19 to 58.
BoxLayout RedBox(std::vector<BoxLine> lines) {
  // The inner 38 columns and a border column on each side make the 40 from 19 to 58.
  return {.margin = 18, .margin_fg = kLightGrey, .margin_bg = kBlack, .inner = 38,
          .colours = kRedBox, .lines = std::move(lines)};
}

// The boxes of the closing screens: columns 21 to 56 on white-on-black margins.
BoxLayout ClosingBox(const BoxColours& colours, std::vector<BoxLine> lines) {
  return {.margin = 20, .margin_fg = kWhite, .margin_bg = kBlack, .inner = 34,
          .colours = colours, .lines = std::move(lines)};
}

}  // namespace

std::optional<uint16_t> ParseSecurityLevel(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // Without this, an empty text, or spaces and a '+' alone, would skip the loop and come out as
  // level 0.
  if (i == text.size()) return std::nullopt;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    // Trailing spaces are refused too: " +50" gives 50, "50 " gives nothing.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + uint32_t(text[i] - '0');
    // Checked after each digit, so the value never grows past 655359 before it is refused and
    // cannot wrap round, however long the text.
    if (value > 65535) return std::nullopt;
  }
  return uint16_t(value);
}

// Returns on every path, changed level or not, so that AcceptCaller and RejectCaller can go on to
// end the run.
void ApplySecurityLevel(Run& run, const std::string& level_text) {
  std::optional<uint16_t> level = ParseSecurityLevel(level_text);
  if (!level) {
    LogEvent(run, "Illegal security level value!");
    return;
  }
  // A record not read whole from EXITINFO.BBS never replaces the file, and
  // DOOR32.SYS is never written.
  if (!HostFileWritable(run)) return;
  run.ExitInfo.SetSecurityLevel(*level);
  WriteBackExitInfo(run);
}

void ApplyFailureAction(Run& run) {
  // The cases need no break, as RejectCaller, ShowWarning and ShowFailure do not return.
  switch (run.Config.FailureAction) {
    case 0:
      LogEvent(run, "Configuration specifies no action");
      RejectCaller(run);
    case 1: ShowWarning(run);
    case 2: ShowFailure(run);
    default: return;
  }
}

void AcceptCaller(Run& run) {
  run.Outcome = Verdict::kAccepted;
  LogEvent(run, "User " + UserName(run) + " has been accepted");
  // The level has to be written before ReturnToBbs, which does not come back.
  if (run.Config.LevelChanges & kLevelAfterSuccess) ApplySecurityLevel(run, run.Config.PassLevel.str());
  ReturnToBbs(run);
}

// The common end of all three failure actions: the screens call it last, so the bad number, the
// log line and the level change are each handled in this one place.
void RejectCaller(Run& run) {
  run.Outcome = Verdict::kFailed;
  AddBadNumber(run);
  LogEvent(run, "User " + UserName(run) + " has been rejected");
  if (run.Config.LevelChanges & kLevelAfterFailure) ApplySecurityLevel(run, run.Config.FailLevel.str());
  // FailureAction is read again here: 2 cuts the caller off after the failure screen, 0 and 1 send
  // him back to the BBS.
  if (run.Config.FailureAction == 2) Disconnect(run);
  ReturnToBbs(run);
}

void ShowWarning(Run& run) {
  run.Outcome = Verdict::kFailed;  // also when the caller is gone before the rejection
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  Show(run, LineEnds(5) + RaisedBox(RedBox({
                         {34, "Warning!", kWhite},
                         {},
                         {25, "Your telephone number failed", kWhite},
                         {25, "the Callprover procedure.", kWhite},
                         {},
                         {28, "Notifying the sysop....", kWhite},
                         {},
                     })) +
       LineEnds(1));
  // Leaves the warning on the screen for two seconds before the run ends.
  Delay(run, 2000);
  RejectCaller(run);
}

void ShowFailure(Run& run) {
  // Set before the question and the message, during which the caller may hang up.
  run.Outcome = Verdict::kFailed;
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  // The number in each line is its starting column: 28 characters from column 25 end at 52, six
  // columns clear of either edge of the box.
  Show(run, RaisedBox(RedBox({
           {},
           {25, "Your telephone number failed", kWhite},
           {25, "the Callprover procedure.", kWhite},
           {},
       })) +
       LineEnds(1));

  if (run.Config.LeaveMessage == 1) {
    const std::string question = Colour(kYellow, kBlack) + Spaces(15) +
                                 "Do you want to leave a message for the sysop?  " + Colour(kWhite, kBlack);
    // Any answer but 'N' opens the message; afterwards both ways meet at the farewell box.
    if (AskYesNo(run, question, true) == 'N') {
      LogEvent(run, "User declined to leave message");
      Show(run, "No" + Colour(kLightGrey, kBlack) + LineEnds(3));
    } else {
      Show(run, "Yes" + Colour(kLightGrey, kBlack) + LineEnds(2));
      WriteSysopMessage(run);
    }
  } else {
    Show(run, LineEnds(3));
  }

  // The farewell comes from the same call either way; only its starting column depends on whether
  // the cut-off reaches the caller.
  Show(run, RaisedBox(RedBox({
      {},
      CutOffReachesCaller(run) ? BoxLine{32, Farewell(run, 4), kBlinkingWhite}
                               : BoxLine{27, Farewell(run, 4), kBlinkingWhite},
      {},
  })));
  RejectCaller(run);
}

// Ends the run without a verdict: Outcome stays as it was, no bad number is added and the security
// level is not touched. EnterNumber uses it when there is no number, or when a caller at home
// enters an international one.
void ShowNotCarriedOut(Run& run) {
  SetColour(run, kWhite, kBlack);
  ClearScreen(run);
  Show(run, LineEnds(7) + RaisedBox(ClosingBox(kRedBox, {
                         {},
                         {26, "Callprover  procedure  not", kWhite},
                         {26, "carried out satisfactorily.", kWhite},
                         {},
                         CutOffReachesCaller(run) ? BoxLine{32, Farewell(run, 3), kBlinkingWhite}
                                                  : BoxLine{27, Farewell(run, 3), kBlinkingWhite},
                         {},
                     })) +
       LineEnds(1));
  // Disconnects whatever FailureAction says, as RejectCaller is not involved.
  Disconnect(run);
}

void ShowThankYou(Run& run) {
  // Already accepted during the two seconds' wait below, but the log line and the level change
  // come only with AcceptCaller.
  run.Outcome = Verdict::kAccepted;
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  Show(run, LineEnds(6) + RaisedBox(ClosingBox(kGreenBox, {
                         {},
                         {35, "Thank you.", kWhite},
                         {},
                         {24, "Your number has been validated", kWhite},
                         {24, "and recorded in the log.", kWhite},
                         {},
                         {28, "Returning to the BBS...", kWhite},
                         {},
                     })) +
       LineEnds(1));
  Delay(run, 2000);
  AcceptCaller(run);
}

}  // namespace door
