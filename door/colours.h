// The PC's sixteen text colours, as the door's colour codes and SetColour take
// them: 0 to 15 for the foreground, 0 to 7 for the background, kBlink added to
// a foreground to make it blink.
#pragma once

namespace door {

constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kGreen = 2;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kMagenta = 5;
constexpr int kBrown = 6;
constexpr int kLightGrey = 7;
constexpr int kDarkGrey = 8;
constexpr int kLightBlue = 9;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

constexpr int kBlink = 128;
constexpr int kBlinkingWhite = kBlink + kWhite;

}  // namespace door
