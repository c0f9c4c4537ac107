// Number entry and the international rules: the country question, the entry
// loop, DialNumber and the three early ends.
#include "door/number_entry.h"

#include "door/bad_numbers.h"
#include "door/colours.h"
#include "door/dial_limits.h"
#include "door/introduction.h"
#include "door/log.h"
#include "door/outcomes.h"
#include "door/screen_box.h"
#include "door/run.h"
#include "door/terminal.h"

namespace door {

namespace {

// Counts characters as typed, separators included: "44-1632-960731" uses 14 of the 25.
constexpr uint8_t kEntryLimit = 25;

void ShowHint(Run& run, bool abroad) {
  std::string text = Colour(kLightMagenta, kBlue);
  if (abroad) {
    text += Spaces(6) + "Enter the telephone number you are calling from.  Remember to" + kLineEnd + Spaces(6) +
            "include your country code and area code, e.g. 44-1632-960731";
  } else {
    text += Spaces(13) + "Enter the telephone number you are calling from." + kLineEnd + Spaces(13) +
            "Remember to include the STD code, e.g. 01632-960731";
  }
  Show(run, text);
}

// The entry loop: prompt, field, confirmation; returns the confirmed entry.
std::string ReadConfirmedEntry(Run& run) {
  const bool ansi = run.AnsiMode;
  for (;;) {
    if (ansi) {
      GotoXY(run, 14, 17);
    } else {
      Show(run, LineEnds(3) + Spaces(14));
    }
    Show(run, Colour(kYellow, kBlue) + "Your telephone number :  ");
    if (ansi) {
      // The 25-character prompt starts at column 14, so the field covers columns 39 to 65; typing
      // starts at 40 and ends by 64, one blank cell on each side. Painting it on each pass also
      // wipes the entry before.
      Show(run, Colour(kBlue, kLightGrey) + Spaces(27));
      GotoXY(run, 40, 17);
    }
    std::string entry = ReadLine(run, kEntryLimit);
    if (entry.empty()) continue;

    const std::string question =
        Colour(kWhite, kBlue) + LineEnds(2) + Spaces(13) + "Did you enter your number correctly?  ";
    // Only 'Y' leaves the loop; an empty line never gets as far as this question.
    if (AskYesNo(run, question, false) == 'Y') {
      Show(run, Colour(kWhite, kBlue) + "Yes");
      return entry;
    }
    Show(run, Colour(kWhite, kBlue) + "No");
    if (ansi) {
      GotoXY(run, 14, 19);
      // Blanks the question's 38 characters and room for a three-letter answer, as the next pass
      // draws over the same rows.
      Show(run, Colour(kLightGrey, kBlue) + Spaces(41));
    }
  }
}

}  // namespace

std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::string CountryQuestion(std::string_view country) {
  return "Are you calling from within " + std::string(country) + "?  ";
}

// For "France" the question is 37 characters wide, giving (76 - 37) / 2 = 19 spaces; a name of 45
// characters or more gives 0.
int CountryQuestionIndent(std::string_view country) {
  int width = int(CountryQuestion(country).size());
  // The remainder is dropped; a question wider than 76 columns gets none.
  return width < 76 ? (76 - width) / 2 : 0;
}

void EnterNumber(Run& run) {
  ShowBanner(run);

  const std::string country = run.Config.CountryName.str();
  const std::string question = LineEnds(2) + Spaces(CountryQuestionIndent(country)) + Colour(kLightGreen, kBlue) +
                               CountryQuestion(country) + Colour(kWhite, kBlue);
  // Only 'N' makes the caller one from abroad; any other answer counts as at home.
  run.CallerAbroad = AskYesNo(run, question, true) == 'N';
  Show(run, std::string(run.CallerAbroad ? "No" : "Yes") + Colour(kLightGrey, kBlue) + LineEnds(3));

  ShowHint(run, run.CallerAbroad);
  const std::string entry = ReadConfirmedEntry(run);

  run.DialNumber = DigitsOf(entry);
  // The prefix is compared and dialled as its digits alone ("+00-" as "00").
  const std::string prefix = DigitsOf(run.Config.InternationalPrefix.str());

  // Tested before the prefix goes in front, since "010" alone would pass for a number.
  // ShowNotCarriedOut does not return.
  if (run.DialNumber.empty()) {
    LogEvent(run, UserName(run) + " did not enter a number");
    ShowNotCarriedOut(run);
  }

  if (run.CallerAbroad) {
    // Prefix 010 and 441632960731 give 010441632960731.
    run.DialNumber = (prefix + run.DialNumber).substr(0, 255);
    if (run.Config.VerifyInternational == 1) {
      ShowNotChecked(run);
      LogEvent(run, "International number " + run.DialNumber + " not checked");
      Delay(run, 2000);
      // Does not return, so the two checks at the end are not reached for this caller.
      AcceptCaller(run);
    }
  } else if (!prefix.empty() && run.DialNumber.size() >= prefix.size() &&
             run.DialNumber.compare(0, prefix.size(), prefix) == 0) {
    // With prefix 010, 0101632960731 ends here while 01632960731 goes on. An empty prefix has to
    // be ruled out first, because every number begins with it.
    LogEvent(run, "International number - " + run.DialNumber);
    ShowNotCarriedOut(run);
  }

  // Both checks come after the prefix is added, so they work on DialNumber as it will be dialled.
  CheckBadNumbers(run);
  ScreenNumberKind(run);
}

void ShowNotChecked(Run& run) {
  SetColour(run, kLightGrey, kBlack);
  ClearScreen(run);
  const BoxLayout layout = CyanNoticeBox({
      {34, "Thank you.", kBlue},
      {},
      {18, "International numbers are not being checked.", kBlue},
      {18, "Your number has been accepted and the sysop", kBlue},
      {18, "has been notified.", kBlue},
  });
  Show(run, LineEnds(4) + RaisedBox(layout) + LineEnds(2));
}

}  // namespace door
