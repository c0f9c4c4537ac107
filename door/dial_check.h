// The dial-out check: the keypad screen, the dial command, the animation and
// the verdict on the check modem's reply (what a reply says is modem_reply's).
#pragma once

#include <cstdint>
#include <string>

namespace door {

struct Run;

// Dials DialNumber on the check modem and acts on its replies; every verdict
// ends the door.
[[noreturn]] void DialCheck(Run& run);

// Screen column and row of a digit's key box, top-left corner.
int KeyColumn(char digit);
int KeyRow(char digit);

// The keypad screen below the banner (rows 8 to 22) for `number`, ending
// with the cursor at column 1 of row 23.
std::string KeypadScreen(const std::string& number);

// A key box of the keypad in its pressed or raised look, three rows placed
// with GotoXY at the box's top-left corner.
void DrawKey(Run& run, char digit, bool pressed);

// Whether the caller's terminal gets the keypad animation.
bool AnimateKeypad(bool ansi, uint16_t baud_rate);

// The longest wait, from the dial command on, for a decisive reply from the
// check modem: longer than any modem's own time-out for a call attempt.
// In a build with the test hooks, CALPRV_TEST_DIAL_WAIT_MS overrides it.
unsigned DecisiveReplyWaitMs();

}  // namespace door
