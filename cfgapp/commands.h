// The configuration program's own commands, from its menus (the framework's
// standard ones, cmQuit and the rest, are in tui/commands.h).
#pragma once

#include <cstdint>

namespace cfgapp {

constexpr uint16_t cmAbout = 100;
constexpr uint16_t cmModem = 102;
constexpr uint16_t cmFailure = 103;
constexpr uint16_t cmInternational = 104;
constexpr uint16_t cmLogging = 105;
constexpr uint16_t cmCheckLine = 110;
constexpr uint16_t cmTestCall = 111;
constexpr uint16_t cmVerifications = 112;
constexpr uint16_t cmBadNumbers = 113;
constexpr uint16_t cmLineLimits = 114;  // the Check line dialog's Limits button

}  // namespace cfgapp
