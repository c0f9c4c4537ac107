// Introduction and consent: the banner, the yes/no reader and the first
// screen of the verification.
#include "door/introduction.h"

#include "door/colours.h"
#include "door/exits.h"
#include "door/log.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "door/terminal.h"
#include "os/system.h"
#include "os/version.h"

namespace door {

// Builds the whole box as one string and leaves the cursor on row 8, where the next screen's box
// starts: one line end skips row 1, the box takes rows 2 to 4, and four line ends lead from 4 to
// 8.
void ShowBanner(Run& run) {
  SetColour(run, kLightGrey, kBlue);
  ClearScreen(run);
  std::string text(1, kLineEnd);
  const std::string margin = Colour(kLightGrey, kBlue) + Spaces(7);
  text += margin + BoxTop(17, kGreyBox) + kLineEnd;
  std::string title(1, ' ');
  title += Colour(kMagenta, kLightGrey);
  title += platform::kProductLine;
  title += ' ';
  text += margin + BoxSide(17, kGreyBox, title) + kLineEnd;
  // The bottom row's own line end is the first of the four that leave rows
  // 5 to 7 empty.
  text += margin + BoxBottom(17, kGreyBox) + LineEnds(4);
  Show(run, text);
  // The box pieces carry their own colours, so the screen's light grey on blue is set again for
  // whatever is shown next.
  SetColour(run, kLightGrey, kBlue);
}

char AskYesNo(Run& run, std::string_view question, bool drop_type_ahead) {
  if (drop_type_ahead) {
    while (InputReady(run)) GetKey(run);
  }
  Show(run, question);
  // Other keys are passed over without a reply, so "xn" answers N. The loop sets no limit of its
  // own: GetKey ends the run on a time-out or a lost carrier.
  for (;;) {
    uint8_t key = GetKey(run);
    if (key >= 'a' && key <= 'z') key = uint8_t(key - 'a' + 'A');
    if (key == 'Y' || key == 'N') return char(key);
  }
}

void ShowIntroduction(Run& run) {
  ShowBanner(run);

  // The number before each text is its screen column, counted from 1: an item at 5 has its words
  // at 5 + 4 = 9, where its second row starts. The empty entry is a blank row.
  // introduction_test.cc repeats the texts and columns, so change both.
  const BoxLayout intro{
      .margin = 1,
      .margin_fg = kLightGrey,
      .margin_bg = kBlue,
      .inner = 76,
      .colours = kGreyBox,
      .lines = {
      {5, "You will shortly be asked to enter the telephone number from which you", kBlue},
      {5, "are calling.  This number will be automatically verified while you stay", kBlue},
      {5, "connected to the system.  Please note the following points:", kBlue},
      {},
      {5, "1.  Your sysop has already configured sequences of numbers which will", kBlue},
      {9, "not be permitted.", kBlue},
      {5, "2.  If the verification fails, you will either be warned or disconnected", kBlue},
      {9, "depending on how this software has been configured.", kBlue},
      {5, "3.  Your details have already been recorded in the system log.", kBlue},
      {5, "4.  Using false information in an attempt to gain access to a computer", kBlue},
      {9, "system is an offence under the Computer Misuse Act.", kBlue},
      },
      .after_fg = kLightGrey,
      .after_bg = kBlue};
  Show(run, RaisedBox(intro));

  const std::string question = std::string(1, kLineEnd) + Spaces(24) + Colour(kYellow, kBlue) +
                               "Do you wish to continue?  " + Colour(kWhite, kBlue);
  if (AskYesNo(run, question, true) == 'Y') {
    Show(run, "Yes");
    Delay(run, 500);
    return;
  }
  Show(run, "No");
  // Set before either end below, as neither returns and the exit code is taken from the run:
  // declined gives 2 under CALPRV_VERDICT_EXIT=1, otherwise 0.
  run.Outcome = Verdict::kDeclined;
  LogEvent(run, UserName(run) + " declined Callprover verification");
  // A host may keep a caller who declines (CALPRV_DECLINE=stay): he is
  // told so and returned to it.
  const bool stays = platform::GetEnv("CALPRV_DECLINE").value_or("") == "stay";
  // Only the exact value "stay" keeps the caller; unset or "STAY" disconnects. The 56 spaces and
  // 23 characters of the returning text end at column 79.
  Show(run, LineEnds(2) + Spaces(56) + Colour(kLightRed, kBlue) + (stays ? "Returning to the BBS..." : Farewell(run, 3)));
  Delay(run, 500);
  if (stays) ReturnToBbs(run);
  Disconnect(run);
}

}  // namespace door
