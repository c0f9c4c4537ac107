// The configuration program's own commands and help contexts of its menus.
#pragma once

#include <cstdint>

namespace cfgapp {

constexpr uint16_t cmAbout = 100;
constexpr uint16_t cmModem = 102;
constexpr uint16_t cmFailure = 103;
constexpr uint16_t cmInternational = 104;
constexpr uint16_t cmLogging = 105;

}  // namespace cfgapp
