/*
 * Builds the expected pictures of the verification screens from fixed positions, so that a test
 * can compare them with what a terminal shows. A builder starts from a cleared screen, blue with
 * the banner for the questions and the dialling, black for the result boxes, and draws each box
 * before the text on it. Text carries its own background, so it has to repeat the colour of the
 * box beneath it.
 */
#include "tests/verify/screens.h"

namespace verify_test {

namespace {
constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kGrey = 7, kDark = 8,
              kLightGreen = 10, kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15, kBlinkWhite = 143;

ExpectedScreen BannerScreen() {
  ExpectedScreen s(kGrey, kBlue);
  AddBanner(&s);
  return s;
}

void KeyBox(ExpectedScreen* s, int col, int row, char label, bool pressed) {
  // Pressing a key only swaps its light and dark edges; the label stays in the middle of the 5 by
  // 3 box.
  s->RaisedBox(col, row, 5, 3, kGrey, pressed ? kDark : kWhite, pressed ? kWhite : kDark);
  s->Text(col + 2, row + 1, std::string(1, label), kBlue, kGrey);
}
}  // namespace

ExpectedScreen IntroScreen(const std::string& answer) {
  ExpectedScreen s = BannerScreen();
  for (int row = 8; row <= 20; ++row) s.Spaces(1, row, 1, kGrey, kBlue);
  s.RaisedBox(2, 8, 78, 13, kGrey, kWhite, kDark);
  const struct {
    int row, col;
    const char* text;
  } lines[] = {
      {9, 5, "You will shortly be asked to enter the telephone number from which you"},
      {10, 5, "are calling.  This number will be automatically verified while you stay"},
      {11, 5, "connected to the system.  Please note the following points:"},
      {13, 5, "1.  Your sysop has already configured sequences of numbers which will"},
      {14, 9, "not be permitted."},
      {15, 5, "2.  If the verification fails, you will either be warned or disconnected"},
      {16, 9, "depending on how this software has been configured."},
      {17, 5, "3.  Your details have already been recorded in the system log."},
      {18, 5, "4.  Using false information in an attempt to gain access to a computer"},
      {19, 9, "system is an offence under the Computer Misuse Act."},
  };
  for (const auto& l : lines) s.Text(l.col, l.row, l.text, kBlue, kGrey);
  s.Text(25, 22, "Do you wish to continue?  ", kYellow, kBlue);
  // The question is 26 characters long with its two trailing blanks, so the answer starts at 25 +
  // 26 = 51. An empty answer draws nothing.
  s.Text(51, 22, answer, kWhite, kBlue);
  if (answer == "No") s.Text(57, 24, "Disconnecting...", kLightRed, kBlue);
  return s;
}

ExpectedScreen CountryScreen(const std::string& country, const std::string& answer) {
  ExpectedScreen s = BannerScreen();
  const std::string q = "Are you calling from within " + country + "?  ";
  // Centred in 76 columns, rounding down: with "the United Kingdom" the question has 49
  // characters, so col is 1 + 27 / 2 = 14 and the answer starts at column 63.
  const int col = 1 + (76 - int(q.size())) / 2;
  s.Text(col, 10, q, kLightGreen, kBlue);
  s.Text(col + int(q.size()), 10, answer, kWhite, kBlue);
  // An empty answer leaves the hint out, as the screen is before the caller has answered.
  if (answer == "No") {
    s.Text(7, 13, "Enter the telephone number you are calling from.  Remember to", kLightMagenta, kBlue);
    s.Text(7, 14, "include your country code and area code, e.g. 44-1632-960731", kLightMagenta, kBlue);
  } else if (answer == "Yes") {
    s.Text(14, 13, "Enter the telephone number you are calling from.", kLightMagenta, kBlue);
    s.Text(14, 14, "Remember to include the STD code, e.g. 01632-960731", kLightMagenta, kBlue);
  }
  return s;
}

ExpectedScreen KeypadScreen(const std::string& number, char pressed) {
  ExpectedScreen s = BannerScreen();
  for (int row = 8; row <= 21; ++row) s.Spaces(1, row, 5, kGrey, kBlue);
  s.RaisedBox(6, 8, 35, 14, kGrey, kWhite, kDark);
  const char labels[] = "123456789*0#";
  // Stops at 12, before the string's closing NUL, which would match the default `pressed` of 0.
  for (int k = 0; k < 12; ++k) {
    // Three keys to a row, 8 columns and 3 rows apart: "0" has k = 10, so its box starts at column
    // 13 + 8 = 21 and row 9 + 9 = 18.
    KeyBox(&s, 13 + (k % 3) * 8, 9 + (k / 3) * 3, labels[k], labels[k] == pressed);
  }
  // The box's shadow, two columns to the right and one row down: here along the right side, and
  // further below along row 22.
  for (int row = 9; row <= 21; ++row) s.Spaces(41, row, 2, kGrey, kBlack);
  s.Spaces(43, 12, 8, kBlinkWhite, kBlue);
  s.Text(51, 12, "Dialling :", kBlinkWhite, kBlue);
  s.Text(51, 14, number, kYellow, kBlue);
  s.Text(51, 16, "Please wait.....", kWhite, kBlue);
  s.Spaces(8, 22, 35, kGrey, kBlack);
  return s;
}

ExpectedScreen ThankYouScreen() {
  ExpectedScreen s(kGrey, kBlack);
  s.RaisedBox(21, 7, 36, 10, kGreen, kWhite, kBlack);
  s.Text(35, 9, "Thank you.", kWhite, kGreen);
  s.Text(24, 11, "Your number has been validated", kWhite, kGreen);
  s.Text(24, 12, "and recorded in the log.", kWhite, kGreen);
  s.Text(28, 14, "Returning to the BBS...", kWhite, kGreen);
  return s;
}

ExpectedScreen WarningScreen() {
  ExpectedScreen s(kGrey, kBlack);
  s.RaisedBox(19, 6, 40, 9, kRed, kWhite, kBlack);
  s.Text(34, 7, "Warning!", kWhite, kRed);
  s.Text(25, 9, "Your telephone number failed", kWhite, kRed);
  s.Text(25, 10, "the Callprover procedure.", kWhite, kRed);
  s.Text(28, 12, "Notifying the sysop....", kWhite, kRed);
  return s;
}

ExpectedScreen FailureScreen(bool question) {
  ExpectedScreen s(kGrey, kBlack);
  s.RaisedBox(19, 1, 40, 6, kRed, kWhite, kBlack);
  s.Text(25, 3, "Your telephone number failed", kWhite, kRed);
  s.Text(25, 4, "the Callprover procedure.", kWhite, kRed);
  if (question) {
    s.Text(16, 8, "Do you want to leave a message for the sysop?  ", kYellow, kBlack);
    s.Text(63, 8, "No", kWhite, kBlack);
  }
  // The second box stays at row 11 whether or not the question was asked.
  s.RaisedBox(19, 11, 40, 5, kRed, kWhite, kBlack);
  s.Text(32, 13, "Disconnecting....", kBlinkWhite, kRed);
  return s;
}

ExpectedScreen NotCarriedOutScreen() {
  // White instead of grey makes no difference to Compare, since the cells left undrawn are blank.
  ExpectedScreen s(kWhite, kBlack);
  s.RaisedBox(21, 8, 36, 8, kRed, kWhite, kBlack);
  s.Text(26, 10, "Callprover  procedure  not", kWhite, kRed);
  s.Text(26, 11, "carried out satisfactorily.", kWhite, kRed);
  s.Text(32, 13, "Disconnecting...", kBlinkWhite, kRed);
  return s;
}

ExpectedScreen NotCheckedScreen() {
  ExpectedScreen s(kGrey, kBlack);
  // The shade here is dark grey, where the other result boxes use black.
  s.RaisedBox(15, 5, 50, 7, kCyan, kWhite, kDark);
  s.Text(34, 6, "Thank you.", kBlue, kCyan);
  s.Text(18, 8, "International numbers are not being checked.", kBlue, kCyan);
  s.Text(18, 9, "Your number has been accepted and the sysop", kBlue, kCyan);
  s.Text(18, 10, "has been notified.", kBlue, kCyan);
  return s;
}

}  // namespace verify_test
